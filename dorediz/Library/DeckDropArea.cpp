#include "dorediz/Library/DeckDropArea.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include "dorediz/Library/CueListView.h"

namespace dorediz::library {

DeckDropArea::DeckDropArea(std::function<void(bool)> onTargeted, std::function<void(const QMimeData&)> onDrop,
                           QWidget* parent)
    : QWidget(parent), onTargeted_(std::move(onTargeted)), onDrop_(std::move(onDrop)) {
    setAcceptDrops(true);
}

void DeckDropArea::dragEnterEvent(QDragEnterEvent* event) {
    event->acceptProposedAction();
    onTargeted_(CueListView::droppedFile(*event->mimeData()).has_value());
}

void DeckDropArea::dragMoveEvent(QDragMoveEvent* event) {
    event->acceptProposedAction();
}

void DeckDropArea::dragLeaveEvent(QDragLeaveEvent*) {
    onTargeted_(false);
}

void DeckDropArea::dropEvent(QDropEvent* event) {
    onTargeted_(false);
    event->acceptProposedAction();
    event->accept();
    onDrop_(*event->mimeData());
}

}  // namespace dorediz::library
