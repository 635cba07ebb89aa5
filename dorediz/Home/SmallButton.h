#pragma once

#include <QString>

class QPushButton;
class QWidget;

namespace dorediz::home {

// Home's small default-style button: 11 px text kept clear of its border, the pointing hand.
QPushButton* smallButton(const QString& title, QWidget* parent);

}  // namespace dorediz::home
