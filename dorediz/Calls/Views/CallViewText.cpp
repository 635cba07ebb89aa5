#include "dorediz/Calls/Views/CallViewText.h"

#include <QLabel>

#include "dorediz/Views/Fonts.h"

namespace dorediz::calls {

QLabel* callLabel(const QString& text, int size, QFont::Weight weight, const QColor& colour, bool wraps) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(views::Fonts::system(size, weight));
    label->setWordWrap(wraps);
    setTextColour(label, colour);
    return label;
}

void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace dorediz::calls
