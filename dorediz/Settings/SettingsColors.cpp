#include "dorediz/Settings/SettingsColors.h"

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::settings {

using views::Theme;

QColor SettingsColors::muted(bool increaseContrast) {
    return Theme::shade(Theme::Shade::mutedGrey, increaseContrast);
}

QColor SettingsColors::idleNavigation(bool increaseContrast) {
    return Theme::shade(Theme::Shade::softGrey, increaseContrast);
}

QColor SettingsColors::hairline(bool increaseContrast) {
    return Theme::shade(Theme::Shade::dividerWhite, increaseContrast);
}

const QColor& SettingsColors::destructive() {
    static const QColor c = QColor::fromRgbF(1.0f, 0.35f, 0.33f);
    return c;
}

bool SettingsColors::increaseContrast() {
    return views::Accessibility::shared().increaseContrast();
}

QString SettingsColors::css(const QColor& c) {
    return QString("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

}  // namespace dorediz::settings
