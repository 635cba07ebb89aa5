#include "dorediz/Settings/SettingsButton.h"

#include <QComboBox>
#include <QPainter>
#include <QPushButton>

#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::settings {
namespace {

QString sheet(const char* type, const QColor& text) {
    const bool contrast = SettingsColors::increaseContrast();
    QColor faded = text;
    faded.setAlphaF(0.38f);
    return QString("%1 { background: %2; color: %3; border: 1px solid %4; border-radius: 6px;"
                   " padding: 3px 10px; }"
                   "%1:hover { background: %5; }"
                   "%1:disabled { color: %6; }")
        .arg(type, SettingsColors::css(views::Theme::raised()), SettingsColors::css(text),
             SettingsColors::css(SettingsColors::hairline(contrast)),
             SettingsColors::css(views::Theme::raised().lighter(118)), SettingsColors::css(faded));
}

// The style sheet leaves the pop-up without its arrow: the kit's chevron is drawn instead.
class Picker final : public QComboBox {
  protected:
    void paintEvent(QPaintEvent* event) override {
        QComboBox::paintEvent(event);
        QPainter painter(this);
        painter.setPen(views::Theme::ink());
        views::Symbols::paint(painter, "chevron.down", QRectF(width() - 20, (height() - 10) / 2.0, 10, 10));
    }
};

}  // namespace

QPushButton* settingsButton(const QString& title, ButtonRole role) {
    auto* button = new QPushButton(title);
    button->setFont(views::Fonts::system(12));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    button->setStyleSheet(
        sheet("QPushButton", role == ButtonRole::destructive ? SettingsColors::destructive() : views::Theme::ink()));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QComboBox* settingsPicker() {
    auto* picker = new Picker;
    picker->setFont(views::Fonts::system(12));
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    picker->setStyleSheet(sheet("QComboBox", views::Theme::ink()) +
                          QString("QComboBox { padding-right: 22px; }"
                                  "QComboBox::drop-down { border: none; width: 18px; }"
                                  "QComboBox QAbstractItemView { background: %1; color: %2; selection-background-color: %3; }")
                              .arg(SettingsColors::css(views::Theme::raised()), SettingsColors::css(views::Theme::ink()),
                                   SettingsColors::css(views::Theme::bar())));
    return picker;
}

}  // namespace dorediz::settings
