/*
 * Draws the banner values from CameraBannerState and carries their clicks out. Each subscribed
 * change runs rebuild, which reads the manager and the model afresh, makes the list of banners and
 * replaces the views only if the list differs from shown_. A click goes from a BannerView through
 * its callback to act, which asks the model, the manager or the environment to do the work. act
 * never redraws; the banners follow when the subscribed state changes.
 */
#include "dorediz/Shell/CameraBanners.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "dorediz/Settings/SettingsButton.h"
#include "dorediz/Shell/TitleBarArea.h"
#include "dorediz/Upkeep/SystemExtensionManager.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::shell {

using Kind = BannerAction::Kind;
using views::Theme;

namespace {

QLabel* label(const std::string& text, const QFont& font, const QColor& colour) {
    auto* line = new QLabel(QString::fromStdString(text));
    // Reasons and status lines come from elsewhere; left to guess, QLabel could take one with tags
    // in it for rich text.
    line->setTextFormat(Qt::PlainText);
    line->setFont(font);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, colour);
    line->setPalette(palette);
    // The banner under it drags the window.
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    return line;
}

}  // namespace

BannerView::BannerView(const Banner& banner, std::function<void(Kind)> act, QWidget* parent)
    : QWidget(parent), banner_(banner) {
    setObjectName("banner");
    setMinimumHeight(44);
    TitleBarArea::behind(*this);
    // Read once, as the view is made: a later change in contrast needs new views, which is why the
    // constructor of CameraBanners clears shown_ for it.
    const bool contrast = views::Accessibility::shared().increaseContrast();
    const QColor soft = Theme::shade(Theme::Shade::softGrey, contrast);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(label(banner.headline, views::Fonts::system(13, QFont::DemiBold), Theme::ink()));
    if (!banner.detail.empty()) {
        QLabel* detail = label(banner.detail, views::Fonts::system(12), soft);
        detail->setWordWrap(true);
        texts->addWidget(detail);
    }
    // The stretch gives the texts all the spare width and so pushes the actions to the right edge.
    row->addLayout(texts, 1);
    for (const BannerAction& action : banner.actions) {
        const QString title = QString::fromStdString(action.title);
        if (action.plainText) {
            row->addWidget(label(action.title, views::Fonts::system(12), soft));
            continue;
        }
        // The app's plain buttons are the settings rows' ones.
        QAbstractButton* button = action.brand ? static_cast<QAbstractButton*>(new views::BrandButton(title))
                                               : settings::settingsButton(title);
        // The name is how button() finds it again: restart, the sixth kind counted from 0, becomes
        // "action5". Two actions of one kind in a banner would share a name.
        button->setObjectName(QStringLiteral("action%1").arg(static_cast<int>(action.kind)));
        button->setEnabled(action.enabled);
        const Kind kind = action.kind;
        // The callback and the kind are captured by value, as the constructor's arguments are gone
        // by the time of a click.
        QObject::connect(button, &QAbstractButton::clicked, this, [act, kind] { act(kind); });
        row->addWidget(button);
    }
}

// Null when the banner has no such action, and also for a plain-text one, which is an unnamed
// label.
QAbstractButton* BannerView::button(Kind kind) const {
    return findChild<QAbstractButton*>(QStringLiteral("action%1").arg(static_cast<int>(kind)));
}

void BannerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::raised());
}

CameraBanners::CameraBanners(model::AppModel& model, upkeep::SystemExtensionManager* manager,
                             Environment environment, QWidget* parent)
    : QWidget(parent), model_(model), manager_(manager), environment_(std::move(environment)) {
    setObjectName("cameraBanners");
    // Empty functions are filled in here, so rebuild and act can call them without a check.
    if (!environment_.location) {
        environment_.location = [] { return upkeep::InstallPlace::current(); };
    }
    if (!environment_.reveal) {
        environment_.reveal = [] { upkeep::InstallPlace::reveal(upkeep::InstallPlace::revealTarget()); };
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Generic, so that one lambda serves properties of different types; the value passed is
    // ignored because rebuild reads them all.
    auto rebuilt = [this](const auto&) { rebuild(); };
    if (manager_) {
        subscriptions_.push_back(manager_->health.subscribe(rebuilt));
        subscriptions_.push_back(manager_->statusLine.subscribe(rebuilt));
        subscriptions_.push_back(manager_->isRechecking.subscribe(rebuilt));
        subscriptions_.push_back(manager_->activationRequested.subscribe(rebuilt));
    }
    subscriptions_.push_back(model_.cuesStopped.subscribe(rebuilt));
    subscriptions_.push_back(model_.diagnosticsState.subscribe(rebuilt));
    // A change in the increase-contrast flag redraws the details in their new colour.
    QObject::connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] {
        // The banner values don't hold colours, so without this rebuild would find the list
        // unchanged and keep the old views.
        shown_.clear();
        rebuild();
    });
}

// subscriptions_ is declared last and so destroyed first, while the lists that rebuild uses still
// exist.
CameraBanners::~CameraBanners() = default;

void CameraBanners::rebuild() {
    std::vector<Banner> banners;
    if (manager_) {
        ExtensionFacts facts;
        facts.health = manager_->health();
        if (CameraBannerState::showsExtensionBanner(facts.health)) {
            facts.status = manager_->status();
            facts.requestedThisLaunch = manager_->hasRequestedActivationThisLaunch();
            facts.rechecking = manager_->isRechecking();
            if (facts.health == model::ExtensionHealth::notInApplications) {
                // Asked for only here, since the other healths' texts don't use the location.
                facts.location = environment_.location();
            }
            // The dereference rests on the check above: extensionBanner makes the same test on the
            // same health.
            banners.push_back(*CameraBannerState::extensionBanner(facts));
        }
    }
    if (const std::optional<model::CuesStopped>& stopped = model_.cuesStopped()) {
        banners.push_back(CameraBannerState::cuesStoppedBanner(*stopped, model_.diagnosticsState()));
    }
    // Leaves the views alone when nothing visible changed, for instance when a status line changes
    // that the current banner doesn't show.
    if (banners == shown_ && views_.size() == banners.size()) {
        return;
    }
    shown_ = banners;
    // Removed later: the click that changed them may still be running in one of their buttons.
    for (BannerView* view : views_) {
        // Hidden at once, so the old view takes no room in the layout beside its replacement until
        // the event loop deletes it.
        view->hide();
        view->deleteLater();
    }
    views_.clear();
    for (const Banner& banner : banners) {
        auto* view = new BannerView(banner, [this](Kind kind) { act(kind); });
        // The layout makes this widget the view's parent, and so its owner. Views are added in
        // list order, the camera service's on top.
        layout()->addWidget(view);
        views_.push_back(view);
    }
    // With no banner the whole widget hides, and the page below gets its room.
    setVisible(!views_.empty());
}

void CameraBanners::act(Kind kind) {
    switch (kind) {
        case Kind::addCamera:
            // No system dialog asks to allow a camera service here: nothing to rehearse first.
            model_.onboarding().addCamera();
            break;
        case Kind::checkAgain:
            // These two kinds come from the extension banner, which is made only with a manager;
            // the checks keep act valid without one.
            if (manager_) {
                manager_->submitProbe(model::ExtensionManager::ProbeIntent::retry);
            }
            break;
        case Kind::tryAgain:
            if (manager_) {
                manager_->install();
            }
            break;
        case Kind::showInFiles:
            environment_.reveal();
            break;
        case Kind::sendDiagnostics:
            model_.requestDiagnostics("manual");
            break;
        case Kind::restart:
            model_.restartCues();
            break;
        // Shown as text, so no click brings it here; the case keeps the switch complete.
        case Kind::diagnosticsSent:
            break;
    }
}

}  // namespace dorediz::shell
