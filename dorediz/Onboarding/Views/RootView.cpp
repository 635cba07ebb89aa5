/*
 * Keeps one page of the main window in place and swaps it when the account or the tour's stage
 * calls for another. The constructor subscribes to both; a change runs evaluate(), which compares
 * the wanted page, install location and user ID with the remembered ones and has make() build a
 * page when they differ. useDarkScheme() stands apart and sets the style and palette of the whole
 * application.
 */
#include "dorediz/Onboarding/Views/RootView.h"

#include <QApplication>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>

#include "dorediz/Onboarding/Views/LaunchScreens.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::onboarding {

using views::Theme;

namespace {

// Fusion etches disabled text with a light copy one pixel down and right; on the dark look
// that makes a disabled menu item read bolder than an enabled one. Disabled text is drawn
// once, in its own grey.
class UnetchedStyle final : public QProxyStyle {
  public:
    UnetchedStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_EtchDisabledText) {
            return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

}  // namespace

RootView::RootView(model::AppModel& model, OnboardingModel& onboarding, Parts parts, QWidget* parent)
    : QStackedWidget(parent), model_(model), onboarding_(onboarding), parts_(std::move(parts)) {
    setObjectName("root");
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::window());
    setPalette(palette);
    if (!parts_.installLocation) {
        parts_.installLocation = [] { return upkeep::InstallPlace::current(); };
    }
    const auto again = [this](const auto&) { evaluate(); };
    watching_.push_back(model_.account.subscribe(again));
    watching_.push_back(onboarding_.currentStage.subscribe(again));
}

RootView::~RootView() {
    // Subscriptions go first, so that a change published while the pages are torn down does not
    // run evaluate() on a window that is half gone.
    watching_.clear();
    // The pages observe the models: gone before the owner lets the models go.
    while (count() > 0) {
        QWidget* page = widget(0);
        removeWidget(page);
        delete page;
    }
}

void RootView::evaluate() {
    const upkeep::InstallLocation location = parts_.installLocation();
    const model::AccountState& account = model_.account();
    const RootPage next = rootPage(location, account.kind, onboarding_.currentStage());
    std::optional<std::string> user;
    if (next == RootPage::onboarding && account.user) {
        user = account.user->uid;
    }
    // page_ starts as splash, so without made_ a first answer of splash would count as already
    // shown and no page would be built. A tour that moves between stages under the same uid keeps
    // its OnboardingView; another uid gets a new one. The location counts for the install screen
    // alone.
    const bool same = made_ && next == page_ && (next != RootPage::install || location_ == location) &&
                      (next != RootPage::onboarding || userID_ == user);
    if (same) {
        return;
    }
    made_ = true;
    page_ = next;
    location_ = location;
    userID_ = user;
    QWidget* old = currentWidget();
    QWidget* made = make(next, location);
    addWidget(made);
    setCurrentWidget(made);
    // This may run from a click inside the old page, so the page is deleted at a later turn of the
    // event loop, not while its own code is on the stack.
    if (old) {
        removeWidget(old);
        old->deleteLater();
    }
}

QWidget* RootView::make(RootPage page, upkeep::InstallLocation location) {
    switch (page) {
        case RootPage::install: return new InstallScreen(location, parts_.reveal);
        case RootPage::splash: return new SplashView;
        case RootPage::signIn: return new SignInView(model_, parts_.links);
        case RootPage::onboarding:
            // Without a user in the account the tour starts with an empty one and userID_ stays
            // unset, so a user who arrives later makes evaluate() build the tour anew.
            return new OnboardingView(model_, onboarding_, model_.account().user.value_or(account::DoredizUser{}),
                                      parts_.onboarding);
        case RootPage::shell:
            if (parts_.shell) {
                return parts_.shell();
            }
            break;
    }
    // Reached for the shell page when no factory was given. It has no parent yet: addWidget() in
    // evaluate() makes the stack its owner.
    auto* empty = new QWidget;
    empty->setObjectName("shell");
    return empty;
}

void RootView::useDarkScheme() {
    QApplication::setStyle(new UnetchedStyle);
    QPalette dark;
    // setColor() without a group sets the active, inactive and disabled colours at once, so the
    // disabled greys at the end must come after these lines or be overwritten.
    dark.setColor(QPalette::Window, Theme::window());
    dark.setColor(QPalette::WindowText, Theme::ink());
    dark.setColor(QPalette::Base, Theme::well());
    dark.setColor(QPalette::AlternateBase, Theme::bar());
    dark.setColor(QPalette::Text, Theme::ink());
    dark.setColor(QPalette::Button, Theme::raised());
    dark.setColor(QPalette::ButtonText, Theme::ink());
    dark.setColor(QPalette::ToolTipBase, Theme::bar());
    dark.setColor(QPalette::ToolTipText, Theme::ink());
    dark.setColor(QPalette::Highlight, Theme::brand());
    dark.setColor(QPalette::HighlightedText, Theme::well());
    dark.setColor(QPalette::Link, Theme::brand());
    dark.setColor(QPalette::PlaceholderText, Theme::shade(Theme::Shade::mutedGrey, false));
    // What cannot be used reads dimmer than what can.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        dark.setColor(QPalette::Disabled, role, Theme::shade(Theme::Shade::mutedGrey, false));
    }
    QApplication::setPalette(dark);
}

}  // namespace dorediz::onboarding
