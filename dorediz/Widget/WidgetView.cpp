#include "dorediz/Widget/WidgetView.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <stdexcept>

#include "dorediz/Settings/RecordingSign.h"
#include "dorediz/Surfaces/FloatingPanelController.h"
#include "dorediz/Surfaces/FloatingWidgetPanel.h"
#include "dorediz/Surfaces/NoMoveFramesKey.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/ListenSwitch.h"
#include "dorediz/Views/Common/SwitchToggle.h"
#include "dorediz/Views/Common/WidgetIconButton.h"
#include "dorediz/Views/Common/WidgetGlassContainer.h"
#include "dorediz/Views/Common/WidgetStatusLine.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Widget/AttentionLabel.h"
#include "dorediz/Widget/BubbleShadow.h"
#include "dorediz/Widget/CallOfferView.h"
#include "dorediz/Widget/DeckControls.h"
#include "dorediz/Widget/PillRow.h"
#include "dorediz/Widget/WidgetCueRow.h"
#include "dorediz/Widget/WidgetStage.h"
#include "dorediz/Widget/WidgetTail.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::widget {

using views::Accessibility;
using views::Theme;

namespace {

bool contrast() {
    return Accessibility::shared().increaseContrast();
}

// The unfolded panel's own surface: the rounded fill, opaque or translucent.
class PanelSurface final : public QWidget {
  public:
    explicit PanelSurface(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const Accessibility& a = Accessibility::shared();
        p.setBrush(WidgetView::panelFill(a.reduceTransparency(), a.increaseContrast()));
        p.drawPath(views::continuousRoundedRect(QRectF(rect()), WidgetView::panelRadius));
    }
};

// The panel's shadow, drawn in the host's margin behind the view (the view itself has no room
// outside its content).
class PanelShadow final : public QWidget {
  public:
    explicit PanelShadow(QWidget* parent)
        : QWidget(parent), shadow_(WidgetView::shadowRadius, WidgetView::shadowOffset) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    QRect shape;  // the panel, in this widget's coordinates

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        shadow_.paint(p, views::continuousRoundedRect(QRectF(shape), WidgetView::panelRadius),
                      WidgetView::shadowOpacity);
    }

  private:
    BubbleShadow shadow_;
};

}  // namespace

session::AgentSession& WidgetView::sessionOf(model::AppModel& model) {
    auto* session = dynamic_cast<session::AgentSession*>(&model.agent());
    if (!session) {
        throw std::logic_error("the call widget needs the app's agent session");
    }
    return *session;
}

QColor WidgetView::panelFill(bool reduceTransparency, bool increaseContrast) {
    QColor fill = Theme::bar();
    if (!reduceTransparency && !increaseContrast) {
        fill.setAlphaF(0.85f);
    }
    return fill;
}

WidgetView::WidgetView(model::AppModel& model, surfaces::FloatingPanelController& controller, QWidget* parent)
    : WidgetView(model, controller, Environment{}, parent) {}

WidgetView::WidgetView(model::AppModel& model, surfaces::FloatingPanelController& controller, Environment environment,
                       QWidget* parent)
    : QWidget(parent),
      model_(model),
      controller_(controller),
      environment_(std::move(environment)),
      agent_(sessionOf(model)),
      stageAgent_(agent_),
      canvas_(std::make_unique<overlayview::OverlayCanvasModel>(environment_.canvas)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Always the dark scheme: the kit's palette is dark already; the view keeps it whatever
    // the desktop's scheme.
    QPalette dark = palette();
    dark.setColor(QPalette::WindowText, Theme::ink());
    dark.setColor(QPalette::Text, Theme::ink());
    dark.setColor(QPalette::ButtonText, Theme::ink());
    dark.setColor(QPalette::Button, Theme::raised());
    dark.setColor(QPalette::Base, Theme::well());
    dark.setColor(QPalette::Window, Theme::bar());
    setPalette(dark);
    build();

    watching_.push_back(model_.widgetFolded.subscribe([this](bool folded) { foldStep(folded); }));
    watching_.push_back(model_.widgetFocusRequest.subscribe([this](int) { keyboardHandOff(); }));
    watching_.push_back(model_.practiceCall.subscribe([this](const auto&) { refreshPractice(); }));
    watching_.push_back(model_.agent().openDeckID.subscribe([this](const auto&) { refreshDeck(); }));
    watching_.push_back(agent_.published.decks.subscribe([this](const auto&) { refreshDeck(); }));
    watching_.push_back(model_.config.subscribe([this](const core::ControlConfig& config) {
        cuesSwitch_->setValue(config.overlayEnabled);
        refreshAttention();
    }));
    auto attention = [this](const auto&) { refreshAttention(); };
    watching_.push_back(model_.activity.subscribe(attention));
    watching_.push_back(model_.cuesStopped.subscribe(attention));
    watching_.push_back(model_.listening().status.subscribe(attention));
    watching_.push_back(agent_.published.cues.subscribe(attention));
    watching_.push_back(agent_.published.onCamera.subscribe(attention));
    watching_.push_back(composerState_.focused.subscribe([this](bool focused) {
        if (deck_) {
            deck_->setComposerFocused(focused);
        }
    }));
    QObject::connect(&Accessibility::shared(), &Accessibility::changed, this, [this] { refreshLook(); });
}

WidgetView::~WidgetView() {
    watching_.clear();
    delete shadow_.data();
}

void WidgetView::build() {
    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->setSpacing(0);
    whole->setSizeConstraint(QLayout::SetFixedSize);

    pillRow_ = new PillRow(model_, agent_, model_.nextCall(), this);
    whole->addWidget(views::WidgetGlassContainer::wrap(12, pillRow_), 0, Qt::AlignRight | Qt::AlignTop);

    panel_ = new PanelSurface(this);
    panel_->setFixedWidth(panelWidth);
    whole->addWidget(views::WidgetGlassContainer::wrap(12, panel_), 0, Qt::AlignRight | Qt::AlignTop);
    auto* stack = new QVBoxLayout(panel_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    QWidget* header = buildHeader();
    stack->addWidget(header);

    offer_ = new CallOfferView(model_.nextCall(), /*inPanel=*/true, panel_);
    auto* offerBox = new QVBoxLayout;
    offerBox->setContentsMargins(padding, 0, padding, 8);
    offerBox->addWidget(offer_);
    stack->addLayout(offerBox);

    stage_ = new WidgetStage(model_, agent_, *canvas_, environment_.interaction, panel_);
    auto* stageBox = new QHBoxLayout;
    stageBox->setContentsMargins(padding, 0, padding, 8);
    stageBox->addWidget(stage_, 0, Qt::AlignCenter);
    stack->addLayout(stageBox);

    // The cue row, or the deck controls while a deck is open.
    deckSlot_ = new QWidget(panel_);
    auto* slot = new QVBoxLayout(deckSlot_);
    slot->setContentsMargins(padding, 0, padding, 12);
    slot->setSpacing(0);
    stack->addWidget(deckSlot_);
    cueRow_ = new WidgetCueRow(agent_, panel_);
    surfaces::markNoMove(cueRow_);
    auto* cueBox = new QHBoxLayout;
    cueBox->setContentsMargins(padding, 0, padding, 8);
    cueBox->setSpacing(12);
    cueBox->addWidget(cueRow_, 1);
    stack->addLayout(cueBox);

    stack->addWidget(buildFooter());

    divider_ = new QWidget(panel_);
    divider_->setFixedHeight(1);
    divider_->setAutoFillBackground(true);
    stack->addWidget(divider_);
    tail_ = new WidgetConversationTail(model_, agent_, panel_);
    surfaces::markNoMove(tail_);
    stack->addWidget(tail_);
    composerBlock_ = new QWidget(panel_);
    QWidget* composerBlock = composerBlock_;
    auto* composerBox = new QVBoxLayout(composerBlock);
    composerBox->setContentsMargins(padding, padding, padding, padding);
    composerBox->setSpacing(0);
    composer_ = new WidgetComposer(agent_, stageAgent_, composerState_, composerBlock);
    composer_->onEscape = [this] { escape(); };
    composer_->field()->viewport()->installEventFilter(this);
    composerBox->addWidget(composer_);
    surfaces::markNoMove(composerBlock);
    stack->addWidget(composerBlock);

    refreshLook();
    refreshDeck();
    refreshPractice();
    tail_->refresh();
}

QWidget* WidgetView::buildHeader() {
    auto* header = new QWidget(panel_);
    header->setFixedHeight(headerHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(padding, 0, padding, 0);
    row->setSpacing(8);
    status_ = new views::WidgetStatusLine(model_, 16, header);
    status_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(status_, 0, Qt::AlignVCenter);
    recording_ = new settings::RecordingSign(model_.recorder(), header);
    row->addWidget(recording_, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addStretch(1);
    openApp_ = views::iconButton("arrow.up.left.and.arrow.down.right", QStringLiteral("Open the full app"),
                                 [this] { model_.openMainWindow(); }, header);
    row->addWidget(openApp_, 0, Qt::AlignVCenter);
    collapse_ = views::iconButton("chevron.down", QStringLiteral("Collapse"), [this] { collapse(); }, header);
    row->addWidget(collapse_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* WidgetView::buildFooter() {
    auto* footer = new QWidget(panel_);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(padding, 0, padding, 12);
    row->setSpacing(8);
    cuesSwitch_ = new views::SwitchToggle(footer);
    cuesSwitch_->setAccessibleName(QStringLiteral("Show cues to participants"));
    cuesSwitch_->onFlip = [this](bool requested) { model_.setOverlayEnabled(requested); };
    cuesLabel_ = new QLabel(QStringLiteral("Show cues to participants"), footer);
    cuesLabel_->setFont(views::Fonts::system(12));
    cuesLabel_->setWordWrap(false);
    cuesLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    const QString help = QStringLiteral("Show or hide all cues (Ctrl+Shift+K in the app)");
    cuesSwitch_->setToolTip(help);
    cuesLabel_->setToolTip(help);
    row->addWidget(cuesSwitch_, 0, Qt::AlignVCenter);
    row->addWidget(cuesLabel_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    listen_ = new views::ListenSwitch(model_, model_.listening(), footer);
    row->addWidget(listen_, 0, Qt::AlignVCenter);
    return footer;
}

void WidgetView::foldStep(bool folded) {
    folded_ = folded;
    pillRow_->setVisible(folded);
    panel_->setVisible(!folded);
    if (shadow_) {
        shadow_->setVisible(!folded);
    }
    updateGeometry();
    const bool active = !folded;
    if (canvas_->active() == active) {
        return;
    }
    // Folding clears the display and the frame size at once; the canvas polls only while it
    // is active and the stage's surface can be seen.
    canvas_->setActive(active);
}

void WidgetView::keyboardHandOff() {
    const bool wanted = model_.widgetWantsKeyboard();
    model_.clearWidgetWantsKeyboard();
    if (!wanted) {
        return;
    }
    QPointer<WidgetView> self(this);
    platform::MainThread::post([self] {
        if (!self) {
            return;
        }
        self->model_.widgetController().takeKeyboard();
        self->composerState_.requestFocus();
    });
}

// The panel's window never takes the keyboard by itself: a press in the composer asks for it,
// as the person clicked there to type.
bool WidgetView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && composer_ && watched == composer_->field()->viewport()) {
        model_.widgetController().takeKeyboard();
        composerState_.requestFocus();
    }
    return QWidget::eventFilter(watched, event);
}

void WidgetView::collapse() {
    if (!model_.widgetShowing() || model_.widgetFolded()) {
        return;
    }
    model_.widgetFolded.set(true);
    model_.pillShown();
}

void WidgetView::escape() {
    if (QWidget* focused = window()->focusWidget()) {
        focused->clearFocus();
    }
    bool inFront = false;
    if (environment_.appInFront) {
        inFront = environment_.appInFront();
    } else if (auto* floating = dynamic_cast<surfaces::FloatingWidgetPanel*>(&model_.widgetController())) {
        inFront = floating->keyboardFromThisApp();
    }
    if (!inFront) {
        model_.widgetController().giveKeyboardBack();
    }
}

void WidgetView::refreshDeck() {
    const std::optional<agent::Deck> deck = agent_.openDeck();
    const std::optional<std::string> id = deck ? std::optional<std::string>(deck->id) : std::nullopt;
    if (id != deckShown_ || (deck && deck_ && deck_->deck().slides.size() != deck->slides.size())) {
        deckShown_ = id;
        if (deck_) {
            deck_->deleteLater();
            deck_->hide();
            deck_ = nullptr;
        }
        if (deck) {
            deck_ = new DeckControls(model_, agent_, *deck, composerState_.focused(), deckSlot_);
            surfaces::markNoMove(deck_);
            deckSlot_->layout()->addWidget(deck_);
        }
    }
    deckSlot_->setVisible(deck_ != nullptr);
    cueRow_->setVisible(deck_ == nullptr);
    updateGeometry();
}

void WidgetView::refreshPractice() {
    const bool practice = model_.practiceCall() != nullptr;
    divider_->setVisible(!practice);
    tail_->setVisible(!practice && tail_->present());
    composerBlock_->setVisible(!practice);
    stage_->setPractice(practice);
    updateGeometry();
}

void WidgetView::refreshAttention() {
    status_->setAttentionLabel(attentionLabel(AttentionFacts::of(model_, agent_)));
    status_->setToolTip(PillRow::pillHelp(model_.activity().active, model_.cameraUsageLabel()));
}

void WidgetView::refreshLook() {
    QPalette rule = divider_->palette();
    rule.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, contrast() ? 0.40f : 0.14f));
    divider_->setPalette(rule);
    const QColor soft = Theme::shade(Theme::Shade::softGrey, contrast());
    cuesLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(soft.name(QColor::HexArgb)));
    panel_->update();
}

QSize WidgetView::sizeHint() const {
    return folded_ ? pillRow_->sizeHint() : panel_->sizeHint();
}

bool WidgetView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::ParentChange:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
            if (QWidget* host = parentWidget()) {
                if (!shadow_ || shadow_->parentWidget() != host) {
                    delete shadow_.data();
                    shadow_ = new PanelShadow(host);
                }
                auto* shadow = static_cast<PanelShadow*>(shadow_.data());
                const int m = shadowRadius + shadowOffset;
                shadow->setGeometry(geometry().adjusted(-m, -m, m, m));
                const QRect inView = panel_->geometry();
                shadow->shape = inView.translated(m, m);
                shadow->setVisible(!folded_);
                shadow->lower();
                shadow->update();
            }
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

}  // namespace dorediz::widget
