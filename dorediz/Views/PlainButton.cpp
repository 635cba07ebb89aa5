/*
 * Widens a push button's size hints to the measured icon and text plus padding on both sides,
 * keeping the style's height and any larger width it asks for.
 */
#include "dorediz/Views/PlainButton.h"

#include <QFontMetrics>

#include <algorithm>

namespace dorediz::views {

namespace {

// The style's room between an icon and the text beside it.
constexpr int iconGap = 4;

}  // namespace

PlainButton::PlainButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

int PlainButton::contentWidth() const {
    const int words = text().isEmpty() ? 0 : QFontMetrics(font()).horizontalAdvance(text());
    // The gap counts only beside text: a 16 px icon with 40 px of words gives 16 + 4 + 40 = 60.
    const int picture = icon().isNull() ? 0 : iconSize().width() + (words > 0 ? iconGap : 0);
    return words + picture;
}

QSize PlainButton::sizeHint() const {
    const QSize hint = QPushButton::sizeHint();
    return {std::max(hint.width(), contentWidth() + 2 * sidePadding), hint.height()};
}

QSize PlainButton::minimumSizeHint() const {
    const QSize hint = QPushButton::minimumSizeHint();
    return {std::max(hint.width(), contentWidth() + 2 * sidePadding), hint.height()};
}

}  // namespace dorediz::views
