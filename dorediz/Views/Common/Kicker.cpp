/*
 * Styles a label once, at construction, after the text has been converted to upper case.
 */
#include "dorediz/Views/Common/Kicker.h"

#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {

Kicker::Kicker(const QString& text, QWidget* parent) : QLabel(shown(text), parent) {
    QFont font = Fonts::system(12, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    setFont(font);
    // Any markup in the text is shown as typed.
    setTextFormat(Qt::PlainText);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Theme::brand());
    setPalette(p);
}

}  // namespace dorediz::views
