/*
 * Makes a plain push button with a small system font and hand cursor; without a parent, the caller
 * owns it.
 */
#include "dorediz/Home/SmallButton.h"

#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/PlainButton.h"

namespace dorediz::home {

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new views::PlainButton(title, parent);
    button->setFont(views::Fonts::system(11));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace dorediz::home
