#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;

namespace dorediz::calls {

// The next-call views' plain-text labels: the system font at a size and weight, in a colour,
// wrapping onto as many lines as they need when `wraps`.
QLabel* callLabel(const QString& text, int size, QFont::Weight weight, const QColor& colour, bool wraps = false);
void setTextColour(QLabel* label, const QColor& colour);
// The same on one line, cut with an ellipsis to the width it is given; it never asks for more.
QLabel* oneLineLabel(const QString& text, int size, QFont::Weight weight, const QColor& colour);

}  // namespace dorediz::calls
