#include "dorediz/Studio/ContentView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Calls/Views/NextCallGuideCard.h"
#include "dorediz/Calls/Views/NextCallStagePill.h"
#include "dorediz/Changes/ChangeNoticeView.h"
#include "dorediz/Conversation/ConversationView.h"
#include "dorediz/Library/CueListView.h"
#include "dorediz/Library/Filmstrip.h"
#include "dorediz/Camera/CameraReopen.h"
#include "dorediz/Camera/ConsumerNames.h"
#include "dorediz/Stage/StageSelection.h"
#include "dorediz/OverlayView/OverlayCanvasModel.h"
#include "dorediz/Stage/Views/SelectionStageInput.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Session/SessionStageAgent.h"
#include "dorediz/Settings/RecordingSign.h"
#include "dorediz/Studio/StageArea.h"
#include "dorediz/Support/FeedbackModel.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/ListenSwitch.h"
#include "dorediz/Views/Common/SwitchToggle.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/StageToolStyle.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::studio {

using views::Theme;

namespace {

// A fill of one colour: the columns' backgrounds, the dividers and the call bar.
class Fill final : public QWidget {
  public:
    explicit Fill(std::function<QColor()> colour, QWidget* parent = nullptr)
        : QWidget(parent), colour_(std::move(colour)) {
        views::repaintOnAccessibilityChange(this);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), colour_());
    }

  private:
    std::function<QColor()> colour_;
};

QColor dividerWhite() {
    return Theme::shade(Theme::Shade::dividerWhite);
}

QWidget* divider(Qt::Orientation orientation) {
    auto* line = new Fill(&dividerWhite);
    line->setObjectName("divider");
    if (orientation == Qt::Vertical) {
        line->setFixedWidth(1);
    } else {
        line->setFixedHeight(1);
    }
    return line;
}

// A 7 × 7 dot, brand or dim.
class Dot final : public QWidget {
  public:
    Dot() { setFixedSize(7, 7); }
    void setLit(bool lit) {
        lit_ = lit;
        update();
    }
    bool lit() const { return lit_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(lit_ ? Theme::brand() : Theme::shade(Theme::Shade::dimGrey));
        painter.drawEllipse(QRectF(rect()));
    }

  private:
    bool lit_ = false;
};

void colour(QWidget* widget, const QColor& c) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, c);
    palette.setColor(QPalette::ButtonText, c);
    widget->setPalette(palette);
}

QLabel* smallLabel(int weight, const QColor& c) {
    auto* label = new QLabel;
    label->setFont(views::Fonts::system(12, static_cast<QFont::Weight>(weight)));
    colour(label, c);
    return label;
}

// `value`: the accessible value it starts with, set before anything makes its accessible node.
QToolButton* toolButton(const QString& text, std::string_view symbol, const QString& value = {}) {
    auto* button = new QToolButton;
    if (!value.isNull()) {
        button->setProperty("accessibleValue", value);
    }
    button->setText(text);
    button->setFont(views::Fonts::system(12));
    button->setIcon(views::Symbols::icon(symbol, 12, Theme::ink()));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    return button;
}

void setElided(QLabel* label, const std::string& text, int width) {
    const QString full = QString::fromStdString(text);
    label->setToolTip(full.size() > 80 ? full.left(2000) : QString());
    label->setText(label->fontMetrics().elidedText(full, Qt::ElideRight, width));
}

// A tool button with an "accessibleValue" property, as assistive technology reads it: a
// button whose value is that property ("On" or "Off" for the camera strip).
class ValuedToolAccessible final : public QAccessibleWidget {
  public:
    explicit ValuedToolAccessible(QWidget* button) : QAccessibleWidget(button, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return widget()->property("accessibleValue").toString();
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            static_cast<QToolButton*>(widget())->click();
        }
    }
};

QAccessibleInterface* valuedTools(const QString&, QObject* object) {
    auto* button = qobject_cast<QToolButton*>(object);
    if (button && button->property("accessibleValue").isValid()) {
        return new ValuedToolAccessible(button);
    }
    return nullptr;
}

// GNOME Settings' camera panel, started from an argument vector.
QString privacySettingsProgram() {
    return QStandardPaths::findExecutable("gnome-control-center");
}
void openCameraPrivacySettings() {
    const QString program = privacySettingsProgram();
    if (!program.isEmpty()) {
        account::startDetachedWithLog(program, {QStringLiteral("camera")}, "settings");
    }
}

StudioState::PreviewKind previewKind(upkeep::PreviewEngine::State::Kind kind) {
    using Kind = upkeep::PreviewEngine::State::Kind;
    switch (kind) {
        case Kind::idle: return StudioState::PreviewKind::idle;
        case Kind::starting: return StudioState::PreviewKind::starting;
        case Kind::running: return StudioState::PreviewKind::running;
        case Kind::stalled: return StudioState::PreviewKind::stalled;
        case Kind::permissionDenied: return StudioState::PreviewKind::permissionDenied;
        case Kind::failed: return StudioState::PreviewKind::failed;
    }
    return StudioState::PreviewKind::idle;
}

}  // namespace

ContentView::ContentView(model::AppModel& model, QWidget* parent) : ContentView(model, Environment{}, parent) {}

ContentView::ContentView(model::AppModel& model, Environment environment, QWidget* parent)
    : QWidget(parent), model_(model), environment_(std::move(environment)),
      agent_(dynamic_cast<session::AgentSession*>(&model.agent())),
      preview_(dynamic_cast<upkeep::PreviewEngine*>(&model.preview())),
      reopenModel_(dynamic_cast<camera::CameraReopen*>(&model.cameraReopen())),
      next_(dynamic_cast<calls::NextCallModel*>(&model.nextCall())),
      feedback_(dynamic_cast<support::FeedbackModel*>(&model.feedback())) {
    setObjectName("studioPage");
    static const bool valued = (QAccessible::installFactory(&valuedTools), true);
    (void)valued;
    // Without GNOME Settings there is nothing to open: the placeholder says where to look.
    if (!environment_.openPrivacySettings && !privacySettingsProgram().isEmpty()) {
        environment_.openPrivacySettings = &openCameraPrivacySettings;
    }
    // Reading the onboarding model makes it when it does not exist yet.
    (void)model_.onboarding();
    overlayview::OverlayCanvasModel::Environment canvas;
    canvas.url = environment_.canvasURL;
    canvas.clock = environment_.canvasClock;
    canvas_ = std::make_unique<overlayview::OverlayCanvasModel>(std::move(canvas));
    if (agent_) {
        stageAgent_ = std::make_unique<session::SessionStageAgent>(*agent_);
        selection_ = std::make_unique<model::StageSelection>(*stageAgent_);
        stageInput_ = std::make_shared<overlayview::SelectionStageInput>(*selection_);
    }
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::window());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    column->addLayout(row, 1);
    column->addWidget(divider(Qt::Horizontal));
    column->addWidget(buildCallBar());

    auto titleStrip = [this] {
        auto* strip = new QWidget;
        strip->setFixedHeight(28);
        if (environment_.titleBar) {
            environment_.titleBar(*strip);
        }
        return strip;
    };

    // The library column: clipped to its width, so it slides out as it narrows.
    libraryFrame_ = new Fill([] { return Theme::bar(); });
    libraryFrame_->setObjectName("libraryColumn");
    libraryFrame_->setFixedWidth(StudioState::libraryWidth);
    {
        auto* inner = new QVBoxLayout(libraryFrame_);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(0);
        inner->addWidget(titleStrip());
        if (agent_) {
            auto* list = new library::CueListView(*agent_);
            list->setMinimumWidth(0);
            inner->addWidget(list, 1);
        } else {
            inner->addStretch(1);
        }
    }
    libraryDivider_ = divider(Qt::Vertical);

    // The stage column.
    auto* stageColumn = new Fill([] { return Theme::well(); });
    stageColumn->setObjectName("stageColumn");
    {
        auto* inner = new QVBoxLayout(stageColumn);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(0);
        inner->addWidget(buildStageStrip());
        auto* notice = agent_ ? new changes::ChangeNoticeView(*agent_) : nullptr;
        stage_ = new StageArea(model_.drawing(), selection_.get(), stageAgent_.get(), notice, environment_.motionClock);
        if (next_) {
            stage_->setPill(new calls::NextCallStagePill(*next_));
        }
        QObject::connect(stage_->placeholder()->turnPreviewOn(), &QPushButton::clicked, this,
                         [this] { model_.setPreviewEnabled(true); });
        QObject::connect(stage_->placeholder()->openPrivacySettings(), &QPushButton::clicked, this,
                         [this] {
                             if (environment_.openPrivacySettings) {
                                 environment_.openPrivacySettings();
                             }
                         });
        inner->addWidget(stage_, 1);
        inner->addWidget(buildStageTools());
        filmstripDivider_ = divider(Qt::Horizontal);
        inner->addWidget(filmstripDivider_);
        filmstripArea_ = new QWidget;
        filmstripArea_->setObjectName("filmstripArea");
        auto* strip = new QVBoxLayout(filmstripArea_);
        strip->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(filmstripArea_);
    }
    conversationDivider_ = divider(Qt::Vertical);

    // The conversation column.
    conversationFrame_ = new Fill([] { return Theme::bar(); });
    conversationFrame_->setObjectName("conversationColumn");
    conversationFrame_->setFixedWidth(StudioState::conversationWidth);
    {
        auto* inner = new QVBoxLayout(conversationFrame_);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(0);
        inner->addWidget(titleStrip());
        if (next_ && agent_) {
            inner->addWidget(new calls::NextCallGuideCard(*next_, *agent_, model_, next_->callReminder()));
        }
        if (agent_) {
            conversation_ = new conversation::ConversationView(*agent_, feedback_, false);
            conversation_->setMinimumWidth(0);
            inner->addWidget(conversation_, 1);
        } else {
            inner->addStretch(1);
        }
    }
    row->addWidget(libraryFrame_);
    row->addWidget(libraryDivider_);
    row->addWidget(stageColumn, 1);
    row->addWidget(conversationDivider_);
    row->addWidget(conversationFrame_);

    columns_ = new QVariantAnimation(this);
    columns_->setDuration(StudioState::drawingMilliseconds);
    columns_->setEasingCurve(views::Motion::easeInOut());
    columns_->setStartValue(0.0);
    columns_->setEndValue(1.0);
    QObject::connect(columns_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        auto mix = [t](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * t)); };
        libraryFrame_->setFixedWidth(mix(libraryFrom_, state_.libraryColumn));
        conversationFrame_->setFixedWidth(mix(conversationFrom_, state_.conversationColumn));
    });

    QObject::connect(columns_, &QVariantAnimation::finished, this, [this] { applyColumns(false); });

    auto changed = [this](const auto&) { refresh(); };
    auto& drawing = model_.drawing();
    subscriptions_.push_back(model_.activity.subscribe([this](const core::ActivityState& activity) {
        cameraActivityChanged(activity.active);
        refresh();
    }));
    subscriptions_.push_back(model_.config.subscribe(changed));
    subscriptions_.push_back(model_.cameras.subscribe(changed));
    subscriptions_.push_back(model_.previewPauseReason.subscribe(changed));
    subscriptions_.push_back(model_.account.subscribe(changed));
    subscriptions_.push_back(model_.accountMessage.subscribe(changed));
    subscriptions_.push_back(model_.widgetShowing.subscribe(changed));
    subscriptions_.push_back(drawing.active.subscribe(changed));
    subscriptions_.push_back(drawing.strokeCount.subscribe(changed));
    subscriptions_.push_back(model_.listening().status.subscribe(changed));
    if (agent_) {
        // After the notice view's own watches, so it has taken the news when the stage looks.
        const auto notice = [this](const auto&) { stage_->noticeChanged(); };
        subscriptions_.push_back(agent_->published.notice.subscribe(notice));
        subscriptions_.push_back(agent_->published.availableSnapshots.subscribe(notice));
    }
    subscriptions_.push_back(model_.agent().openDeckID.subscribe(changed));
    subscriptions_.push_back(canvas_->frameSize.subscribe(changed));
    if (agent_) {
        subscriptions_.push_back(agent_->published.cues.subscribe(changed));
        subscriptions_.push_back(agent_->published.onCamera.subscribe(changed));
        subscriptions_.push_back(agent_->published.slide.subscribe(changed));
        subscriptions_.push_back(agent_->published.decks.subscribe(changed));
        subscriptions_.push_back(agent_->published.setAside.subscribe(changed));
    }
    if (preview_) {
        subscriptions_.push_back(preview_->frameSize.subscribe(changed));
        subscriptions_.push_back(preview_->state.subscribe(changed));
    }
    if (reopenModel_) {
        subscriptions_.push_back(reopenModel_->afterUpdate.subscribe(changed));
    }
    if (next_) {
        subscriptions_.push_back(next_->guide.subscribe(changed));
    }
    QObject::connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { refresh(); });
    refresh();
}

ContentView::~ContentView() {
    subscriptions_.clear();
    if (selection_) {
        selection_->stop();
    }
    // The views over the canvas and the selection go before them.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        delete child;
    }
}

surfaces::FrameSurfaceView* ContentView::surface() const {
    return stage_->surface();
}
overlayview::OverlayInteractionView* ContentView::interaction() const {
    return stage_->interaction();
}
stage::StageSelectionOverlay* ContentView::selectionOverlay() const {
    return stage_->overlay();
}
StagePlaceholder* ContentView::placeholder() const {
    return stage_->placeholder();
}
QWidget* ContentView::drawToolbar() const {
    return stage_->drawToolbar();
}
QWidget* ContentView::stagePill() const {
    return stage_->pill();
}

QLabel* ContentView::setAsideNote() const {
    return stage_->setAsideNote();
}
views::TileBadge* ContentView::testPatternBadge() const {
    return stage_->testPatternBadge();
}
QWidget* ContentView::changeNotice() const {
    return stage_->notice();
}
QRect ContentView::stageBox() const {
    return stage_->box();
}

StudioState::Inputs ContentView::inputs() const {
    StudioState::Inputs in;
    const core::ActivityState& activity = model_.activity();
    in.live = activity.active;
    in.stale = activity.stale;
    in.consumerSummary = camera::ConsumerNames::summary(activity, nullptr);
    in.feedIssue = camera::ConsumerNames::feedIssue(activity);
    if (in.live) {
        in.cameraUsageLabel = model_.cameraUsageLabel();
    }
    const core::ControlConfig& config = model_.config();
    in.overlayEnabled = config.overlayEnabled;
    in.cameraLayout = config.cameraLayout;
    auto& drawing = model_.drawing();
    in.drawing = drawing.isActive();
    in.strokeCount = drawing.strokeCount();
    if (next_ && next_->guide()) {
        in.guideOpen = !next_->guide()->closed;
    }
    if (agent_) {
        in.deckOpen = agent_->openDeck().has_value();
        in.slideOnCamera = agent_->slideOnCamera().has_value();
        const std::set<std::string>& onCamera = agent_->published.onCamera();
        for (const agent::CueRecord& cue : agent_->published.cues()) {
            if (cue.isLive() && onCamera.contains(cue.id)) {
                in.liveCueOnCamera = true;
                break;
            }
        }
        const std::set<std::string>& setAside = agent_->published.setAside();
        std::vector<std::string> quoted;
        for (const agent::CueRecord& cue : agent_->published.cues()) {
            if (setAside.contains(cue.id)) {
                quoted.push_back("\u201C" + cue.name + "\u201D");
            }
        }
        if (!quoted.empty()) {
            in.setAsideNames = StudioState::joinNames(
                quoted, environment_.listLocale ? environment_.listLocale->c_str() : nullptr);
            in.severalSetAside = quoted.size() > 1;
        }
    }
    if (const auto& size = canvas_->frameSize()) {
        in.canvasFrame = StudioState::Size{size->width(), size->height()};
    }
    if (preview_) {
        if (const auto& size = preview_->frameSize()) {
            in.previewFrame = StudioState::Size{double(size->width), double(size->height)};
        }
        in.previewKind = previewKind(preview_->state().kind);
        in.previewMessage = preview_->state().message;
        in.privacySettingsOpen = bool(environment_.openPrivacySettings);
    }
    if (const auto& reason = model_.previewPauseReason()) {
        in.pauseReason = *reason;
    }
    for (const model::CameraInfo& camera : model_.cameras()) {
        in.cameras.push_back({camera.id(), camera.candidate.name});
    }
    if (const auto selected = model_.selectedCamera()) {
        in.selectedCamera = StudioState::Camera{selected->id(), selected->candidate.name};
    }
    in.accountMessage = model_.accountMessage();
    in.accountRestoring = model_.account().kind == model::AccountState::Kind::restoring;
    const auto& status = model_.listening().status();
    in.listening = static_cast<StudioState::ListeningKind>(status.kind);
    in.listeningHealth = status.health;
    if (reopenModel_ && !reopenModel_->afterUpdate().empty()) {
        std::vector<std::string> names;
        for (const auto& app : reopenModel_->afterUpdate()) {
            names.push_back(app.name);
        }
        in.reopenNames = StudioState::joinNames(names, environment_.listLocale ? environment_.listLocale->c_str() : nullptr);
    }
    return in;
}

void ContentView::refresh() {
    const bool wasDrawing = drawingShown_;
    state_ = StudioState::derive(inputs());
    drawingShown_ = state_.drawOn;
    applyColumns(wasDrawing != drawingShown_ && !views::Accessibility::shared().reduceMotion());
    applyStage();
    applyStrips();
    applyFilmstrip();
    if (conversation_) {
        conversation_->setPreparingCall(state_.guiding);
    }
}

void ContentView::applyColumns(bool animate) {
    libraryDivider_->setVisible(state_.libraryDivider);
    conversationDivider_->setVisible(state_.conversationDivider);
    if (animate) {
        libraryFrom_ = libraryFrame_->maximumWidth();
        conversationFrom_ = conversationFrame_->maximumWidth();
        columns_->stop();
        columns_->setCurrentTime(0);
        columns_->start();
        return;
    }
    if (columns_->state() == QAbstractAnimation::Running) {
        // A change while the columns slide: the slide heads for the new widths.
        return;
    }
    libraryFrame_->setFixedWidth(state_.libraryColumn);
    conversationFrame_->setFixedWidth(state_.conversationColumn);
}

void ContentView::applyStage() {
    surfaces::FrameDisplay* display = nullptr;
    if (state_.stage == StudioState::Stage::canvas) {
        display = &canvas_->display();
    } else if (state_.stage == StudioState::Stage::preview && preview_) {
        display = &preview_->display();
    }
    if (agent_) {
        std::vector<QRect> cards;
        const std::set<std::string>& onCamera = agent_->published.onCamera();
        for (const agent::CueRecord& cue : agent_->published.cues()) {
            if (onCamera.contains(cue.id) && cue.width && cue.height) {
                cards.emplace_back(int(cue.x), int(cue.y), int(*cue.width), int(*cue.height));
            }
        }
        stage_->setCardsOnCamera(std::move(cards));
    }
    stage_->apply(state_, display, stageInput_);
}

void ContentView::applyStrips() {
    // The stage strip.
    stageLabel_->setText(QString::fromStdString(state_.stageLabel));
    stageLabel_->setProperty("symbol", QString::fromStdString(state_.stageSymbol));
    auto* icon = stageLabel_->parentWidget()->findChild<QLabel*>("stageSymbol");
    if (icon) {
        icon->setPixmap(views::Symbols::pixmap(state_.stageSymbol, 12, Theme::shade(Theme::Shade::softGrey),
                                               devicePixelRatioF()));
    }
    clearDrawing_->setVisible(state_.clearDrawing);

    // The stage tools.
    tools_->setVisible(state_.stageTools);
    cameraMenu_->setText(cameraMenu_->fontMetrics().elidedText(QString::fromStdString(state_.cameraLabel),
                                                               Qt::ElideRight, 200));
    rebuildCameraMenu();
    views::StageToolStyle::apply(cameraMenu_, false);
    draw_->setEnabled(state_.drawEnabled);
    draw_->setToolTip(QString::fromStdString(state_.drawHelp));
    views::StageToolStyle::apply(draw_, state_.drawOn);
    strip_->setToolTip(QString::fromStdString(state_.stripHelp));
    strip_->setProperty("accessibleValue", QString::fromStdString(state_.stripValue));
    views::StageToolStyle::apply(strip_, state_.stripOn);

    // The call bar.
    reopen_->setVisible(state_.reopenText.has_value());
    dot_->setVisible(!state_.reopenText);
    status_->setVisible(!state_.reopenText);
    if (state_.reopenText) {
        reopen_->setText(QString::fromStdString(*state_.reopenText));
    }
    static_cast<Dot*>(dot_)->setLit(state_.dotLit);
    setElided(status_, state_.statusText, 420);
    account_->setVisible(state_.accountNote.has_value());
    if (state_.accountNote) {
        setElided(account_, *state_.accountNote, 320);
    }
    listeningNote_->setVisible(state_.listeningNote.has_value());
    if (state_.listeningNote) {
        listeningNote_->setText(QString::fromStdString(*state_.listeningNote));
        listeningNote_->setFont(views::Fonts::system(12, state_.listeningNoteStrong ? QFont::Medium : QFont::Normal));
        colour(listeningNote_, state_.listeningNoteStrong ? Theme::ink() : Theme::shade(Theme::Shade::mutedGrey));
    }
    cuesSwitch_->setValue(state_.cuesShown);
    views::StageToolStyle::apply(widget_, false);
}

void ContentView::rebuildCameraMenu() {
    if (state_.cameraItems == shownCameraItems_ && state_.cameraValue == shownCameraValue_) {
        return;
    }
    shownCameraItems_ = state_.cameraItems;
    shownCameraValue_ = state_.cameraValue;
    QMenu* menu = cameraMenu_->menu();
    menu->clear();
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    for (const StudioState::PickerItem& item : state_.cameraItems) {
        QAction* action = menu->addAction(QString::fromStdString(item.title).left(200));
        action->setCheckable(true);
        action->setChecked(item.value == state_.cameraValue);
        action->setData(QString::fromStdString(item.value));
        group->addAction(action);
        const std::string value = item.value;
        QObject::connect(action, &QAction::triggered, this, [this, value] {
            model_.selectCamera(value.empty() ? std::nullopt : std::optional<std::string>(value));
        });
    }
}

void ContentView::applyFilmstrip() {
    std::optional<agent::Deck> deck;
    if (agent_ && state_.filmstrip) {
        deck = agent_->openDeck();
    }
    const std::optional<std::string> id = deck ? std::optional<std::string>(deck->id) : std::nullopt;
    filmstripDivider_->setVisible(deck.has_value());
    filmstripArea_->setVisible(deck.has_value());
    if (id == filmstripDeck_) {
        return;
    }
    // Another deck starts a fresh filmstrip, with its own notes and focus.
    filmstripDeck_ = id;
    delete filmstrip_;
    filmstrip_ = nullptr;
    if (deck) {
        filmstrip_ = new library::Filmstrip(*agent_, agent_->thumbnails(), *deck);
        filmstripArea_->layout()->addWidget(filmstrip_);
    }
}

void ContentView::cameraActivityChanged(bool active) {
    if (isVisible()) {
        canvas_->setActive(active);
    }
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (selection_) {
        selection_->start();
    }
    canvas_->setActive(model_.activity().active);
}

void ContentView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (selection_) {
        selection_->stop();
    }
}

QWidget* ContentView::buildStageStrip() {
    auto* strip = new QWidget;
    strip->setObjectName("stageStrip");
    strip->setFixedHeight(34);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(8);
    auto* symbol = new QLabel;
    symbol->setObjectName("stageSymbol");
    symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    stageLabel_ = smallLabel(QFont::Medium, Theme::shade(Theme::Shade::softGrey));
    stageLabel_->setObjectName("stageLabel");
    stageLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(symbol, 0, Qt::AlignBottom);
    row->addWidget(stageLabel_, 0, Qt::AlignBottom);
    row->addStretch(1);
    clearDrawing_ = toolButton("Clear drawing", "trash");
    clearDrawing_->setObjectName("clearDrawing");
    clearDrawing_->setFont(views::Fonts::system(12, QFont::Medium));
    colour(clearDrawing_, Theme::ink());
    clearDrawing_->setToolTip("Remove what you drew from the camera");
    QObject::connect(clearDrawing_, &QToolButton::clicked, this, [this] { model_.drawing().clearCamera(); });
    row->addWidget(clearDrawing_, 0, Qt::AlignBottom);
    if (environment_.titleBar) {
        environment_.titleBar(*strip);
    }
    return strip;
}

QWidget* ContentView::buildStageTools() {
    tools_ = new QWidget;
    tools_->setObjectName("stageTools");
    auto* row = new QHBoxLayout(tools_);
    row->setContentsMargins(0, 4, 0, 12);
    row->setSpacing(8);
    row->addStretch(1);
    cameraMenu_ = toolButton("No camera", "camera");
    cameraMenu_->setObjectName("cameraMenu");
    cameraMenu_->setMenu(new QMenu(cameraMenu_));
    cameraMenu_->setPopupMode(QToolButton::InstantPopup);
    cameraMenu_->setToolTip("Choose camera");
    cameraMenu_->setMaximumWidth(260);
    draw_ = toolButton("Draw", "pencil.tip.crop.circle");
    draw_->setObjectName("drawButton");
    draw_->setAccessibleName("Draw on camera");
    QObject::connect(draw_, &QToolButton::clicked, this, [this] { model_.toggleDrawing(); });
    strip_ = toolButton("Camera strip", "rectangle.split.3x1", QStringLiteral("Off"));
    strip_->setObjectName("stripButton");
    strip_->setAccessibleName("Camera strip");
    QObject::connect(strip_, &QToolButton::clicked, this, [this] {
        model_.setCameraLayout(state_.stripOn ? core::CameraLayout::full : core::CameraLayout::strip);
    });
    row->addWidget(cameraMenu_);
    row->addWidget(draw_);
    row->addWidget(strip_);
    row->addStretch(1);
    return tools_;
}

QWidget* ContentView::buildCallBar() {
    auto* bar = new Fill([] { return Theme::bar(); });
    bar->setObjectName("callBar");
    bar->setFixedHeight(40);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(16);

    reopen_ = new QToolButton;
    reopen_->setObjectName("reopenLink");
    reopen_->setAutoRaise(true);
    reopen_->setFont(views::Fonts::system(12));
    colour(reopen_, Theme::shade(Theme::Shade::softGrey));
    reopen_->setIcon([] {
        QPixmap dot(14, 14);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::shade(Theme::Shade::dimGrey));
        painter.drawEllipse(QRectF(0, 0, 14, 14));
        return QIcon(dot);
    }());
    reopen_->setIconSize(QSize(7, 7));
    reopen_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    reopen_->setToolTip("See it on Home");
    QObject::connect(reopen_, &QToolButton::clicked, this, [this] { model_.show(model::AppPage::home); });
    row->addWidget(reopen_);

    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    dot_ = new Dot;
    dot_->setObjectName("statusDot");
    status_ = smallLabel(QFont::Normal, Theme::shade(Theme::Shade::softGrey));
    status_->setObjectName("statusText");
    status->addWidget(dot_);
    status->addWidget(status_);
    row->addLayout(status);
    row->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    account_ = smallLabel(QFont::Normal, Theme::shade(Theme::Shade::mutedGrey));
    account_->setObjectName("accountMessage");
    row->addWidget(account_);
    listeningNote_ = smallLabel(QFont::Normal, Theme::shade(Theme::Shade::mutedGrey));
    listeningNote_->setObjectName("listeningNote");
    row->addWidget(listeningNote_);
    row->addWidget(new settings::RecordingSign(model_.recorder()));
    row->addWidget(new views::ListenSwitch(model_, model_.listening()));

    auto* cues = new QHBoxLayout;
    cues->setSpacing(6);
    cuesSwitch_ = new views::SwitchToggle;
    cuesSwitch_->setObjectName("cuesSwitch");
    cuesSwitch_->setAccessibleName("Show cues to participants");
    cuesSwitch_->onFlip = [this](bool on) { model_.setOverlayEnabled(on); };
    auto* cuesLabel = smallLabel(QFont::Normal, Theme::shade(Theme::Shade::softGrey));
    cuesLabel->setText("Show cues to participants");
    cues->addWidget(cuesSwitch_);
    cues->addWidget(cuesLabel);
    row->addLayout(cues);

    widget_ = toolButton("Widget", "rectangle.on.rectangle");
    widget_->setObjectName("widgetButton");
    widget_->setToolTip("Show or hide widget (Ctrl+Alt+O)");
    widget_->setAccessibleName("Show or hide widget");
    QObject::connect(widget_, &QToolButton::clicked, this, [this] {
        if (model_.widgetShowing()) {
            model_.hideWidget();
        } else {
            model_.showWidget(/*folded=*/false, /*automatic=*/false, model::WidgetOpenSource::button);
        }
    });
    row->addWidget(widget_);
    return bar;
}

}  // namespace dorediz::studio
