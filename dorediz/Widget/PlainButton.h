#pragma once

// The flat buttons of the folded row's pieces: text or a symbol, no frame, a pointing hand.

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>

#include <string_view>

namespace dorediz::widget {

struct PlainButton {
    static QPushButton* text(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);
    // A symbol of `symbolSize` in a `side` × `side` square that takes clicks everywhere.
    static QPushButton* symbol(std::string_view symbol, int symbolSize, int side, const QColor& colour,
                               QWidget* parent);
};

}  // namespace dorediz::widget
