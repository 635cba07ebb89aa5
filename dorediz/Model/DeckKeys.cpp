#include "dorediz/Model/DeckKeys.h"

#include <Qt>

namespace dorediz::model {

std::optional<SlideMove> DeckKeys::deckKey(int qtKey) {
    switch (qtKey) {
        // The backward key above Return ("Delete" on some keyboards) is Backspace.
        case Qt::Key_P:
        case Qt::Key_Backspace:
        case Qt::Key_PageUp:
        case Qt::Key_Left:
        case Qt::Key_Up: return SlideMove::previous;
        case Qt::Key_Return:
        case Qt::Key_N:
        case Qt::Key_Space:
        case Qt::Key_Enter:  // keypad Enter
        case Qt::Key_PageDown:
        case Qt::Key_Right:
        case Qt::Key_Down: return SlideMove::next;
        case Qt::Key_Home: return SlideMove::first;
        case Qt::Key_End: return SlideMove::last;
        default: return std::nullopt;
    }
}

std::optional<SlideMove> DeckKeys::studioKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_PageUp:
        case Qt::Key_Left: return SlideMove::previous;
        case Qt::Key_PageDown:
        case Qt::Key_Right: return SlideMove::next;
        default: return std::nullopt;
    }
}

}  // namespace dorediz::model
