#pragma once

// What the first-run screens show, as pure functions of the models' values: which page the
// main window holds, the install screen's texts, the sign-in screen's state and the provider
// buttons' look.

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>
#include <string>

#include "dorediz/Account/AuthProvider.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Upkeep/InstallLocation.h"

namespace dorediz::onboarding {

enum class RootPage { install, splash, signIn, onboarding, shell };

// The install place first, whatever the account; then the account; a signed-in user sees the
// tour at every stage but done.
RootPage rootPage(upkeep::InstallLocation location, model::AccountState::Kind account, model::OnboardingStage stage);

struct InstallTexts {
    QString title;
    std::array<QString, 3> steps;
    static constexpr const char* line = "The camera service can only be added from an installed dorediz.";
    static constexpr const char* button = "Show in File Manager";
};
InstallTexts installTexts(upkeep::InstallLocation location);

struct SignInState {
    bool buttonsEnabled = true;
    // The status row, with its spinner, only while there is a message.
    std::optional<QString> status;
};
SignInState signInState(model::AccountState::Kind account, const std::optional<std::string>& message);
// The line under the sign-in screen: where the agent runs, and that the camera stays here.
QString signInFootnote(bool localAgent);

struct SignInButtonLook {
    QString title;
    QColor ink;
    QColor hairline;
    QColor fill;
};
SignInButtonLook signInButtonLook(account::AuthProvider provider, bool hovering);

struct MarkSquare {
    QRectF rect;
    QColor colour;
};
// The four squares from the top-left corner, the grid from the shorter side.
std::array<MarkSquare, 4> microsoftSquares(QSizeF size);

}  // namespace dorediz::onboarding
