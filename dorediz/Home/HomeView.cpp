#include "dorediz/Home/HomeView.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Calls/Views/NextCallList.h"
#include "dorediz/Conversation/ComposerAttachments.h"
#include "dorediz/Conversation/ConversationComposer.h"
#include "dorediz/Drive/Views/FileSourceMenu.h"
#include "dorediz/Drive/Views/GoogleDriveStatusView.h"
#include "dorediz/Home/HomeLibrary.h"
#include "dorediz/Camera/CameraReopen.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Studio/StudioState.h"
#include "dorediz/Upkeep/UpdaterModel.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/SendGlyph.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/FilePicker.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/StatusDot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::home {

using conversation::ComposerAttachments;
using model::AccountState;
using model::AppPage;
using platform::Task;
using views::Theme;
using Shade = views::Theme::Shade;

std::optional<TopBarStatus> topBarStatus(bool cameraActive, const std::optional<std::string>& cameraPickedIn) {
    if (cameraActive) {
        return std::nullopt;
    }
    if (cameraPickedIn) {
        return TopBarStatus{true, "Dorediz Camera works in " + *cameraPickedIn};
    }
    return TopBarStatus{false, "No call app has picked Dorediz Camera yet"};
}

namespace {

bool contrast() {
    return views::Accessibility::shared().increaseContrast();
}

// The assistant check's identity.
std::optional<std::string> checkIdentity(const AccountState& account) {
    const bool signedIn = account.kind == AccountState::Kind::signedIn;
    return signedIn && account.user ? std::optional<std::string>(account.user->uid) : std::nullopt;
}

void paintText(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    paintText(label, colour);
    return label;
}

// A rounded panel with a 1 px outline: the notice card and the composer card.
class Card final : public QWidget {
  public:
    Card(QColor fill, qreal radius, QWidget* parent) : QWidget(parent), fill_(std::move(fill)), radius_(radius) {}
    void setStroke(const QColor& stroke) {
        if (stroke != stroke_) {
            stroke_ = stroke;
            update();
        }
    }
    QColor stroke() const { return stroke_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape =
            views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_);
        painter.fillPath(shape, fill_);
        painter.strokePath(shape, QPen(stroke_, 1));
    }

  private:
    QColor fill_;
    qreal radius_;
    QColor stroke_;
};

// Gone from view now, deleted once the event that asked for it (often its own button's
// click) has returned.
void retire(QWidget* widget) {
    if (widget) {
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
    }
}

// `widget` as wide as the column allows up to its maximum width, centred.
QWidget* centred(QWidget* widget, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(widget, 100);
    row->addStretch(1);
    return holder;
}

QColor restingOutline() {
    return QColor::fromRgbF(1, 1, 1, contrast() ? 0.40f : 0.14f);
}

// A notice's close: a bold "xmark" whose whole 24 × 24 square takes the click.
class CloseButton final : public QAbstractButton {
  public:
    CloseButton(const QString& help, QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(24, 24);
        setCursor(Qt::PointingHandCursor);
        setToolTip(help);
        setAccessibleName("Close");
        views::repaintOnAccessibilityChange(this);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Theme::shade(Shade::mutedGrey));
        pen.setWidthF(1.8);
        painter.setPen(pen);
        views::Symbols::paint(painter, "xmark", QRectF(6, 6, 12, 12));
    }
};

}  // namespace

HomeView::HomeView(model::AppModel& model, QWidget* parent) : HomeView(model, Environment(), parent) {}

HomeView::HomeView(model::AppModel& model, Environment environment, QWidget* parent)
    : QWidget(parent),
      model_(model),
      environment_(std::move(environment)),
      agent_(dynamic_cast<session::AgentSession*>(&model.agent())),
      onboarding_(environment_.onboarding ? environment_.onboarding
                                          : dynamic_cast<onboarding::OnboardingModel*>(&model.onboarding())),
      nextCall_(dynamic_cast<calls::NextCallModel*>(onboarding_ ? &onboarding_->nextCall() : &model.nextCall())),
      reopen_(dynamic_cast<camera::CameraReopen*>(&model.cameraReopen())),
      updater_(dynamic_cast<upkeep::UpdaterModel*>(model.services().updater.get())),
      connections_(std::make_unique<model::ConnectionsModel>(environment_.connections)) {
    setObjectName("homePage");
    if (!environment_.picker) {
        ownPicker_ = std::make_unique<views::DialogFilePicker>();
        environment_.picker = ownPicker_.get();
    }
    if (environment_.tempLocation.empty()) {
        environment_.tempLocation = platform::AppTemp::location();
    }
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::window());
    setPalette(palette);
    pageLayout_ = new QVBoxLayout(this);
    pageLayout_->setContentsMargins(0, 0, 0, 0);
    pageLayout_->setSpacing(0);

    // The composer's one-line height, before the field measures itself.
    field.height.set(std::ceil(QFontMetricsF(views::ComposerTextView::font()).lineSpacing()) + 14);
    fieldWatch_.push_back(field.draft.subscribe([this](const QString&) { refreshSend(); }));
    fieldWatch_.push_back(pendingFiles.subscribe([this](const auto&) {
        refreshChips();
        refreshSend();
    }));
    fieldWatch_.push_back(refusal.subscribe([this](const std::optional<QString>& text) {
        if (refusalLine_) {
            refusalLine_->setText(text.value_or(QString()));
            refusalLine_->setVisible(text.has_value());
        }
    }));
    fieldWatch_.push_back(field.focused.subscribe([this](bool) { restroke(); }));
    fieldWatch_.push_back(field.dropTargeted.subscribe([this](bool) { restroke(); }));
    fieldWatch_.push_back(field.height.subscribe([this](qreal height) {
        if (field_) {
            field_->setFixedHeight(int(std::ceil(height)));
        }
    }));

    if (nextCall_) {
        pageWatch_.push_back(nextCall_->isOpen.subscribe([this](bool) { choosePage(); }));
    } else {
        choosePage();
    }
}

HomeView::~HomeView() {
    lifetime_.end();
    contentWatch_.clear();
    pageWatch_.clear();
    fieldWatch_.clear();
}

// ---- Page choice

void HomeView::choosePage() {
    const bool preparing = nextCall_ && nextCall_->isOpen();
    if (preparing) {
        if (preparation_) {
            return;
        }
        dropContent();
        if (environment_.prepareCall) {
            preparation_ = environment_.prepareCall(model_, *nextCall_);
        } else {
            preparation_ = new QWidget;
        }
        preparation_->setObjectName("prepareCallPage");
        pageLayout_->addWidget(preparation_, 1);
        preparation_->show();
        return;
    }
    if (content_) {
        return;
    }
    retire(preparation_);
    preparation_ = nullptr;
    buildContent();
}

void HomeView::dropContent() {
    if (!content_) {
        return;
    }
    contentWatch_.clear();
    // Cancels the assistant check: a load still running ends without ticking.
    ++checkGeneration_;
    checkUid_.reset();
    retire(content_);
    content_ = nullptr;
    topTitle_ = nullptr;
    statusDot_ = nullptr;
    statusLine_ = nullptr;
    noticeHolder_ = nullptr;
    noticeCard_ = nullptr;
    notice_.reset();
    heroTitle_ = nullptr;
    card_ = nullptr;
    chipsRow_ = nullptr;
    chips_.clear();
    attachMenu_ = nullptr;
    field_ = nullptr;
    send_ = nullptr;
    driveStatus_ = nullptr;
    starters_ = nullptr;
    refusalLine_ = nullptr;
    nextCalls_ = nullptr;
    checklistHolder_ = nullptr;
    checklist_ = nullptr;
    library_ = nullptr;
}

void HomeView::buildContent() {
    content_ = new QWidget(this);
    content_->setObjectName("homeContent");
    auto* page = new QVBoxLayout(content_);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(makeTopBar(content_));

    auto* scroll = new QScrollArea(content_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* sheet = new QWidget;
    sheet->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(sheet);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(sheet);
    column->setMaximumWidth(columnWidth + 96);
    auto* sections = new QVBoxLayout(column);
    sections->setContentsMargins(48, 12, 48, 48);
    sections->setSpacing(24);
    centring->addStretch(1);
    centring->addWidget(column, 100);
    centring->addStretch(1);
    scroll->setWidget(sheet);
    page->addWidget(scroll, 1);

    auto* noticeBox = new QWidget(column);
    noticeHolder_ = new QVBoxLayout(noticeBox);
    noticeHolder_->setContentsMargins(0, 0, 0, 0);
    sections->addWidget(noticeBox);
    sections->addWidget(makeHero(column));
    if (nextCall_ && agent_) {
        nextCalls_ = new calls::NextCallList(model_, *nextCall_, column);
        sections->addWidget(nextCalls_);
    }
    auto* checklistBox = new QWidget(column);
    checklistHolder_ = new QVBoxLayout(checklistBox);
    checklistHolder_->setContentsMargins(0, 0, 0, 0);
    sections->addWidget(checklistBox);
    if (agent_) {
        library_ = new HomeLibrary(*agent_, [this](AppPage page) { model_.show(page); }, environment_.picker,
                                   nullptr, column);
        // Its own column holds the decks over the cues, 24 apart.
        sections->addWidget(library_);
    }
    sections->addStretch(1);
    pageLayout_->addWidget(content_, 1);
    content_->show();

    // What the content follows while it is shown.
    auto notice = [this](const auto&) { refreshNotice(); };
    contentWatch_.push_back(model_.cameraNeedsRestart.subscribe(notice));
    contentWatch_.push_back(model_.activity.subscribe([this](const auto&) {
        refreshNotice();
        refreshTopBar();
    }));
    contentWatch_.push_back(model_.extensionManager().cameraWaiting.subscribe(notice));
    if (reopen_) {
        contentWatch_.push_back(reopen_->afterUpdate.subscribe(notice));
    }
    if (updater_) {
        // The update itself has no equality: only whether one is ready, and which, matters.
        contentWatch_.push_back(updater_->ready.subscribeMapped<std::optional<std::string>>(
            [](const std::optional<upkeep::ReadyUpdate>& ready) {
                return ready ? std::optional<std::string>(ready->version) : std::nullopt;
            },
            notice));
        contentWatch_.push_back(updater_->cameraNoticeClosed.subscribe(notice));
    }
    if (onboarding_) {
        contentWatch_.push_back(onboarding_->cameraPickedIn.subscribe([this](const auto&) {
            refreshTopBar();
            refreshNotice();
        }));
        contentWatch_.push_back(onboarding_->gettingStarted.subscribe(notice));
        contentWatch_.push_back(onboarding_->showsGettingStarted.subscribe([this](bool) { refreshChecklist(); }));
    }
    if (agent_) {
        const auto& entries = agent_->published.entries();
        lastEntryID_ = entries.empty() ? std::nullopt : std::optional<std::string>(entries.back().id);
        contentWatch_.push_back(agent_->published.entries.subscribe([this](const auto&) { entriesChanged(); }));
        if (model::GoogleDriveImport* drive = agent_->driveImport()) {
            contentWatch_.push_back(drive->attached.subscribe(
                [this](const std::vector<std::filesystem::path>& files) { takeDriveFiles(files); }));
        }
    }
    // The check is keyed by the signed-in uid: a new identity cancels it and starts it again.
    checkUid_ = checkIdentity(model_.account());
    contentWatch_.push_back(model_.account.subscribe([this](const AccountState& account) {
        if (checkIdentity(account) != checkUid_) {
            restartCheck();
        }
    }));
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, content_, [this] {
        refreshTopBar();
        restroke();
        refreshSend();
    });
    refreshTopBar();
    refreshNotice();
    refreshChips();
    refreshSend();
    restroke();
    restartCheck();
}

// ---- Top bar

QWidget* HomeView::makeTopBar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setObjectName("homeTopBar");
    bar->setFixedHeight(44);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(8);
    topTitle_ = textLabel("Home", views::Fonts::system(13, QFont::DemiBold), Theme::ink(), bar);
    row->addWidget(topTitle_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    statusDot_ = new views::StatusDot(Theme::shade(Shade::dimGrey), bar);
    row->addWidget(statusDot_, 0, Qt::AlignVCenter);
    statusLine_ = textLabel({}, views::Fonts::system(12), Theme::shade(Shade::softGrey), bar);
    row->addWidget(statusLine_, 0, Qt::AlignVCenter);
    if (environment_.titleBar) {
        environment_.titleBar(*bar);
    }
    return bar;
}

void HomeView::refreshTopBar() {
    if (!statusLine_) {
        return;
    }
    const auto status = topBarStatus(model_.activity().active,
                                     onboarding_ ? onboarding_->cameraPickedIn() : std::optional<std::string>());
    statusDot_->setVisible(status.has_value());
    statusLine_->setVisible(status.has_value());
    if (status) {
        static_cast<views::StatusDot*>(statusDot_)->setColour(status->brandDot ? Theme::brand() : Theme::shade(Shade::dimGrey));
        statusLine_->setText(QString::fromStdString(status->text));
        paintText(statusLine_, Theme::shade(Shade::softGrey));
    }
}

QColor HomeView::statusDotColour() const {
    return statusDot_ ? static_cast<views::StatusDot*>(statusDot_)->colour() : QColor();
}

// ---- Notice

NoticeInputs HomeView::noticeInputs() const {
    NoticeInputs in;
    in.cameraNeedsRestart = model_.cameraNeedsRestart();
    if (reopen_) {
        std::vector<std::string> names;
        for (const camera::CameraReopen::App& app : reopen_->afterUpdate()) {
            in.reopen.push_back({app.name, app.restartPage});
            names.push_back(app.name);
        }
        if (!names.empty()) {
            in.reopenJoined = studio::StudioState::joinNames(
                names, environment_.listLocale ? environment_.listLocale->c_str() : nullptr);
        }
    }
    in.cameraActive = model_.activity().active;
    if (in.cameraActive) {
        in.cameraUsageLabel = model_.cameraUsageLabel();
    }
    if (updater_) {
        if (const auto& ready = updater_->ready()) {
            in.ready = NoticeInputs::Ready{ready->version, ready->kind, ready->replacesCamera};
        }
        in.cameraNoticeClosed = updater_->cameraNoticeClosed();
        in.cameraWaiting = updater_->cameraWaiting();
    }
    if (onboarding_) {
        if (const auto app = onboarding_->uncheckedCallApp()) {
            in.uncheckedCallApp = NoticeInputs::CallAppToCheck{app->app, app->name};
        }
    }
    return in;
}

void HomeView::act(Notice::Action action) {
    using Action = Notice::Action;
    switch (action) {
        case Action::closeReopen:
            if (reopen_) {
                reopen_->close();
            }
            break;
        case Action::openStudio: model_.show(AppPage::studio); break;
        case Action::later:
            if (updater_) {
                updater_->later();
            }
            break;
        case Action::installNow:
            if (updater_) {
                updater_->installNow();
            }
            break;
        case Action::swapCamera:
            if (updater_) {
                updater_->swapCameraNow();
            }
            break;
        case Action::closeCameraNotice:
            if (updater_) {
                updater_->cameraNoticeClosed.set(true);
            }
            break;
        case Action::checkCallApp:
            if (onboarding_ && notice_ && notice_->callApp) {
                onboarding_->startCallCheck(*notice_->callApp, "notice");
            }
            break;
        case Action::closeCallApp:
            // Read again: the app may have been checked since the card was drawn.
            if (onboarding_) {
                if (const auto app = onboarding_->uncheckedCallApp()) {
                    onboarding_->settleCheck(app->app);
                }
            }
            break;
    }
    refreshNotice();
}

void HomeView::refreshNotice() {
    if (!noticeHolder_) {
        return;
    }
    std::optional<Notice> chosen = pickNotice(noticeInputs());
    const bool same = chosen.has_value() == notice_.has_value() &&
                      (!chosen || (chosen->kind == notice_->kind && chosen->title == notice_->title &&
                                   chosen->body == notice_->body && chosen->controls == notice_->controls));
    notice_ = std::move(chosen);
    if (same && (noticeCard_ || !notice_)) {
        return;
    }
    retire(noticeCard_);
    noticeCard_ = nullptr;
    if (!notice_) {
        return;
    }
    auto* card = new Card(Theme::raised(), 12, noticeHolder_->parentWidget());
    card->setObjectName("noticeCard");
    QColor live = Theme::brand();
    live.setAlphaF(0.40f);
    card->setStroke(notice_->live ? live : restingOutline());
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    if (notice_->kind == Notice::Kind::onCall) {
        row->addWidget(new views::StatusDot(Theme::brand(), card), 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(textLabel(QString::fromStdString(notice_->title), views::Fonts::system(13, QFont::DemiBold),
                               Theme::ink(), card));
    QLabel* body = textLabel(QString::fromStdString(notice_->body), views::Fonts::system(12),
                             Theme::shade(Shade::softGrey), card);
    body->setObjectName("noticeBody");
    body->setWordWrap(true);
    body->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(body);
    row->addLayout(texts, 1);
    for (const Notice::Control& control : notice_->controls) {
        QAbstractButton* button = nullptr;
        if (control.title.empty()) {
            button = new CloseButton(QString::fromStdString(control.help), card);
        } else {
            auto* push = new QPushButton(QString::fromStdString(control.title), card);
            push->setFont(views::Fonts::system(12));
            button = push;
        }
        const Notice::Action action = control.action;
        connect(button, &QAbstractButton::clicked, this, [this, action] { act(action); });
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    noticeHolder_->addWidget(card);
    card->show();
    noticeCard_ = card;
}

// ---- Hero

QWidget* HomeView::makeHero(QWidget* parent) {
    auto* hero = new QWidget(parent);
    hero->setObjectName("homeHero");
    auto* column = new QVBoxLayout(hero);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(16);
    heroTitle_ = textLabel("What do you want on camera?", views::Fonts::system(28, QFont::DemiBold), Theme::ink(), hero);
    column->addWidget(heroTitle_, 0, Qt::AlignHCenter);

    auto* card = new Card(Theme::bar(), 14, hero);
    card->setObjectName("composerCard");
    card->setMaximumWidth(composerWidth);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    card_ = card;
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    chipsRow_ = new QWidget(card);
    auto* chipsLine = new QHBoxLayout(chipsRow_);
    chipsLine->setContentsMargins(8, 12, 0, 0);
    chipsLine->setSpacing(8);
    chipsLine->addStretch(1);
    cardColumn->addWidget(chipsRow_);
    auto* input = new QHBoxLayout;
    input->setContentsMargins(12, 8, 12, 8);
    input->setSpacing(8);
    if (agent_ && agent_->driveImport()) {
        attachMenu_ = drive::FileSourceMenu::composer(*agent_->driveImport(), [this] { pickFiles(); }, card);
        input->addWidget(attachMenu_, 0, Qt::AlignBottom);
    }
    field_ = new views::ComposerTextView(field, placeholder, conversation::ConversationComposer::maxLines, card);
    field_->onSend = [this] { submit(); };
    field_->onEscape = [] {};
    field_->onDropFiles = [this](const std::vector<QUrl>& urls) { attach(urls, ComposerAttachments::drop); };
    field_->onPasteFiles = [this](const std::vector<QUrl>& urls) { attach(urls, ComposerAttachments::paste); };
    field_->setFixedHeight(int(std::ceil(field.height())));
    input->addWidget(field_, 1, Qt::AlignBottom);
    send_ = new conversation::RoundSymbolButton("arrow.up", card);
    send_->setSide(30, 13);
    send_->setToolTip("Send (Return)");
    send_->setAccessibleName("Send message");
    connect(send_, &QAbstractButton::clicked, this, [this] { submit(); });
    input->addWidget(send_, 0, Qt::AlignBottom);
    cardColumn->addLayout(input);
    column->addWidget(centred(card, hero));

    if (agent_ && agent_->driveImport()) {
        driveStatus_ = new drive::GoogleDriveStatusView(*agent_->driveImport(), model::GoogleDriveImport::Purpose::attach,
                                                        field.draft(), hero);
        driveStatus_->setMaximumWidth(composerWidth);
        column->addWidget(centred(driveStatus_, hero));
        contentWatch_.push_back(field.draft.subscribe([this](const QString& draft) {
            if (driveStatus_) {
                driveStatus_->setDraft(draft);
            }
        }));
    }
    starters_ = new views::StarterBar(agent_, hoveredStarter, [this](const agent::Starter& s) { pick(s); },
                                      environment_.clock ? *environment_.clock : platform::Clock::system(), hero);
    starters_->setMaximumWidth(composerWidth);
    column->addWidget(centred(starters_, hero));
    refusalLine_ = textLabel(refusal().value_or(QString()), views::Fonts::system(12), Theme::shade(Shade::mutedGrey), hero);
    refusalLine_->setObjectName("refusalLine");
    refusalLine_->setWordWrap(true);
    refusalLine_->setAlignment(Qt::AlignHCenter);
    refusalLine_->setMaximumWidth(composerWidth);
    refusalLine_->setVisible(refusal().has_value());
    column->addWidget(centred(refusalLine_, hero));
    return hero;
}

QColor HomeView::cardStroke() const {
    if (field.dropTargeted()) {
        return Theme::brand();
    }
    if (field.focused()) {
        QColor half = Theme::brand();
        half.setAlphaF(0.5f);
        return half;
    }
    return restingOutline();
}

void HomeView::restroke() {
    if (card_) {
        static_cast<Card*>(card_)->setStroke(cardStroke());
    }
}

void HomeView::refreshChips() {
    if (!chipsRow_) {
        return;
    }
    for (conversation::ContextChip* chip : chips_) {
        retire(chip);
    }
    chips_.clear();
    auto* line = static_cast<QHBoxLayout*>(chipsRow_->layout());
    int at = 0;
    for (const QUrl& url : pendingFiles()) {
        auto* chip = new conversation::ContextChip(url.fileName(), std::string("paperclip"), QString(),
                                                   "Remove attachment", [this, url] {
                                                       std::vector<QUrl> files = pendingFiles();
                                                       std::erase(files, url);
                                                       pendingFiles.set(std::move(files));
                                                   },
                                                   chipsRow_);
        chip->closeButton()->setToolTip(QString());
        line->insertWidget(at++, chip);
        chip->show();
        chips_.push_back(chip);
    }
    chipsRow_->setVisible(!chips_.empty());
}

void HomeView::refreshSend() {
    if (!send_) {
        return;
    }
    const bool sendable = canSend();
    send_->setEnabled(sendable);
    const views::SendGlyph::Look look = views::SendGlyph::lookFor(sendable, contrast());
    send_->setColours(look.circle, look.glyph);
}

void HomeView::refreshChecklist() {
    if (!checklistHolder_) {
        return;
    }
    const bool shows = onboarding_ && agent_ && onboarding_->showsGettingStarted();
    if (shows && !checklist_) {
        GettingStartedList::Parts parts = environment_.gettingStarted;
        checklist_ = new GettingStartedList(model_, *onboarding_, *agent_, [this] { askForAgenda(); },
                                            [this] { pickDeckFile(); }, std::move(parts),
                                            checklistHolder_->parentWidget());
        checklistHolder_->addWidget(checklist_);
        checklist_->show();
    } else if (!shows && checklist_) {
        retire(checklist_);
        checklist_ = nullptr;
    }
    checklistHolder_->parentWidget()->setVisible(checklist_ != nullptr);
}

// ---- Composer actions

bool HomeView::canSend() const {
    return ComposerAttachments::canSend(field.draft(), pendingFiles());
}

void HomeView::submit() {
    if (!canSend() || !agent_) {
        return;
    }
    const std::string text = field.draft().toStdString();
    const std::vector<QUrl> files = pendingFiles();
    agent_->selectCue(std::nullopt);
    // Emptied before the page changes, so a Home made again starts empty.
    field.draft.set(QString());
    pendingFiles.set({});
    refusal.set(std::nullopt);
    agent_->send(text, files, false, std::nullopt);
    model_.show(AppPage::studio);
}

void HomeView::attach(const std::vector<QUrl>& urls, std::string_view via) {
    ComposerAttachments::attach(urls, via, pendingFiles, refusal,
                                [this](const Telemetry::Event& event) { model_.sendEvent(event); });
}

void HomeView::pickFiles() {
    if (const auto urls = ComposerAttachments::pickFiles(*environment_.picker, window())) {
        attach(*urls, ComposerAttachments::picker);
    }
}

void HomeView::pick(const agent::Starter& starter) {
    if (agent_) {
        agent_->setPickedStarterPrompt(starter.prompt);
    }
    field.draft.set(QString::fromStdString(starter.prompt));
    pendingFiles.set(ComposerAttachments::withStarterSample(pendingFiles(), starter, environment_.tempLocation));
    hoveredStarter.set(std::nullopt);
    field.requestFocus();
}

void HomeView::askForAgenda() {
    field.draft.set(QString::fromUtf8(agendaDraft));
    field.requestFocus();
}

void HomeView::pickDeckFile() {
    if (library_) {
        library_->pickDeckFile();
    }
}

void HomeView::takeDriveFiles(const std::vector<std::filesystem::path>& files) {
    if (files.empty() || !agent_ || !agent_->driveImport()) {
        return;
    }
    // Emptied first: the files arrive once, however often the list is announced.
    agent_->driveImport()->attached.set({});
    attach(ComposerAttachments::fileURLs(files), ComposerAttachments::drive);
    field.requestFocus();
}

// ---- Conversation watch

void HomeView::entriesChanged() {
    const auto& entries = agent_->published.entries();
    std::optional<std::string> last = entries.empty() ? std::nullopt : std::optional<std::string>(entries.back().id);
    if (last == lastEntryID_) {
        return;
    }
    lastEntryID_ = std::move(last);
    // Read again at the change: only a user message brings the Studio.
    const auto& now = agent_->published.entries();
    if (!now.empty() && now.back().kind == agent::ConversationEntry::Kind::user) {
        model_.show(AppPage::studio);
    }
}

// ---- Assistant check

void HomeView::restartCheck() {
    ++checkGeneration_;
    checkUid_ = checkIdentity(model_.account());
    if (content_) {
        keep(checkAssistant());
    }
}

Task<void> HomeView::checkAssistant() {
    const int generation = checkGeneration_;
    const auto guard = lifetime_.guard();
    if (model_.account().kind != AccountState::Kind::signedIn || !onboarding_) {
        co_return;
    }
    if (!onboarding_->showsGettingStarted() || onboarding_->gettingStarted().count(agent::GettingStartedStep::assistant)) {
        co_return;
    }
    auto load = connections_->load(model::ConnectionsModel::sessionToken(model_.accountService()));
    co_await std::move(load);
    if (!guard || generation != checkGeneration_) {
        co_return;
    }
    const model::ConnectionsModel::State& state = connections_->state();
    if (state.kind == model::ConnectionsModel::State::Kind::loaded && !state.connections.empty() &&
        !onboarding_->gettingStarted().count(agent::GettingStartedStep::assistant)) {
        onboarding_->tick(agent::GettingStartedStep::assistant);
    }
}

void HomeView::keep(Task<void> task) {
    std::erase_if(tasks_, [](const Task<void>& t) { return t.isReady(); });
    if (!task.isReady()) {
        tasks_.push_back(std::move(task));
    }
}

}  // namespace dorediz::home
