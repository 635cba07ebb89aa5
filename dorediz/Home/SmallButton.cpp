#include "dorediz/Home/SmallButton.h"

#include <QPushButton>

#include "dorediz/Views/Fonts.h"

namespace dorediz::home {

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFont(views::Fonts::system(11));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace dorediz::home
