#include "dorediz/Onboarding/Views/FirstRunState.h"

#include <algorithm>

#include "dorediz/Upkeep/InstallSentences.h"

namespace dorediz::onboarding {

using upkeep::InstallLocation;

RootPage rootPage(InstallLocation location, model::AccountState::Kind account, model::OnboardingStage stage) {
    if (location != InstallLocation::applications) {
        return RootPage::install;
    }
    switch (account) {
        case model::AccountState::Kind::restoring: return RootPage::splash;
        case model::AccountState::Kind::signedOut: return RootPage::signIn;
        case model::AccountState::Kind::signedIn: break;
    }
    return stage == model::OnboardingStage::done ? RootPage::shell : RootPage::onboarding;
}

InstallTexts installTexts(InstallLocation location) {
    using upkeep::InstallSentences;
    InstallTexts texts;
    texts.title = QString::fromStdString(InstallSentences::headline(location));
    texts.steps[0] = QString::fromStdString(InstallSentences::moveStep(location));
    texts.steps[1] = QString::fromUtf8(InstallSentences::quitStep);
    texts.steps[2] = QString::fromUtf8(InstallSentences::openStep);
    return texts;
}

SignInState signInState(model::AccountState::Kind account, const std::optional<std::string>& message) {
    SignInState state;
    state.buttonsEnabled = account != model::AccountState::Kind::restoring;
    if (message) {
        state.status = QString::fromStdString(*message);
    }
    return state;
}

QString signInFootnote(bool localAgent) {
    return localAgent ? QString("The local agent answers by simple rules. Your camera stays on this computer.")
                      : QString::fromUtf8("The agent runs on dorediz\u2019s servers. Your camera stays on this computer.");
}

SignInButtonLook signInButtonLook(account::AuthProvider provider, bool hovering) {
    SignInButtonLook look;
    switch (provider) {
        case account::AuthProvider::google: look.title = "Continue with Google"; break;
        case account::AuthProvider::microsoft: look.title = "Continue with Microsoft"; break;
        case account::AuthProvider::claude: look.title = "Continue with Claude"; break;
    }
    if (provider == account::AuthProvider::claude) {
        look.ink = QColor(20, 20, 19);
        look.hairline = QColor(135, 134, 127);
        look.fill = hovering ? QColor(245, 244, 237) : QColor(Qt::white);
    } else {
        look.ink = QColor(31, 31, 31);
        look.hairline = QColor(116, 119, 117);
        look.fill = QColor(Qt::white);
    }
    return look;
}

std::array<MarkSquare, 4> microsoftSquares(QSizeF size) {
    const double u = std::max(0.0, std::min(size.width(), size.height())) / 21.0;
    const double side = 10 * u;
    return {{
        {QRectF(0, 0, side, side), QColor(242, 80, 34)},
        {QRectF(11 * u, 0, side, side), QColor(127, 186, 0)},
        {QRectF(0, 11 * u, side, side), QColor(0, 164, 239)},
        {QRectF(11 * u, 11 * u, side, side), QColor(255, 185, 0)},
    }};
}

}  // namespace dorediz::onboarding
