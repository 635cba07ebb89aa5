#include "dorediz/Widget/WidgetStage.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "dorediz/Changes/ChangeNoticeView.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Surfaces/NoMoveFramesKey.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Widget/SuggestionChipView.h"
#include "dorediz/Widget/WidgetStageSize.h"

namespace dorediz::widget {

using views::Accessibility;
using views::Theme;

namespace {

QColor stageTextColour() {
    return Accessibility::shared().increaseContrast() ? Theme::ink() : Theme::shade(Theme::Shade::mutedGrey, false);
}

// The stage's 1 px outline, drawn over everything else on the stage.
class StageBorder final : public QWidget {
  public:
    explicit StageBorder(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double alpha = Accessibility::shared().increaseContrast() ? 0.40 : 0.14;
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha)), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                                                WidgetStageSize::radius));
    }
};

}  // namespace

WidgetStage::WidgetStage(model::AppModel& model, session::AgentSession& agent, overlayview::OverlayCanvasModel& canvas,
                         overlayview::OverlayInteractionView::Environment interaction, QWidget* parent)
    : QWidget(parent),
      model_(model),
      agent_(agent),
      canvas_(canvas),
      surface_(new surfaces::FrameSurfaceView(this)),
      interaction_(new overlayview::OverlayInteractionView(/*floatingPanel=*/true, nullptr, this, std::move(interaction))),
      nothing_(new QLabel(QStringLiteral("Nothing on screen"), this)),
      hidden_(new QWidget(this)),
      showCues_(new QPushButton(QStringLiteral("Show cues"), hidden_)),
      notice_(new changes::ChangeNoticeView(agent, this)),
      suggestion_(new SuggestionChipView(agent, this)),
      border_(new StageBorder(this)) {
    setFixedSize(WidgetStageSize::width, WidgetStageSize::height);
    surface_->setCornerRadius(WidgetStageSize::radius);
    surface_->setDisplay(&canvas_.display());
    nothing_->setFont(views::Fonts::system(12));
    nothing_->setAlignment(Qt::AlignCenter);
    nothing_->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* column = new QVBoxLayout(hidden_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* hiddenText = new QLabel(QStringLiteral("Cues hidden"), hidden_);
    hiddenText->setObjectName(QStringLiteral("cuesHidden"));
    hiddenText->setFont(views::Fonts::system(12));
    hiddenText->setAlignment(Qt::AlignCenter);
    column->addStretch(1);
    column->addWidget(hiddenText, 0, Qt::AlignHCenter);
    showCues_->setFont(views::Fonts::system(11));
    showCues_->setCursor(Qt::PointingHandCursor);
    column->addWidget(showCues_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    QObject::connect(showCues_, &QAbstractButton::clicked, this, [this] { showCues(); });

    notice_->installEventFilter(this);
    suggestion_->installEventFilter(this);
    // Scrolling and clicking on the stage never drag the panel.
    surfaces::markNoMove(this);

    auto again = [this](const auto&) { refresh(); };
    watching_.push_back(model_.config.subscribe(again));
    watching_.push_back(canvas_.frameSize.subscribe(again));
    watching_.push_back(model_.drawing().active.subscribe([this](bool on) { interaction_->setDrawingActive(on); }));
    watching_.push_back(agent_.published.notice.subscribe([this](const std::optional<agent::ConversationEntry>& n) {
        std::optional<std::string> id = n ? std::optional<std::string>(n->id) : std::nullopt;
        if (id != noticeID_) {
            noticeID_ = std::move(id);
            const QRect to = noticeRect();
            spring(notice_, to.translated(0, overlayPadding), to, noticeSpring_);
        }
    }));
    watching_.push_back(agent_.published.suggestion.subscribe([this](const auto& chip) {
        std::optional<std::string> id = chip ? std::optional<std::string>(chip->suggestion.id) : std::nullopt;
        if (id != suggestionID_) {
            suggestionID_ = std::move(id);
            const QRect to = suggestionRect();
            spring(suggestion_, to.translated(0, -overlayPadding), to, suggestionSpring_);
        }
    }));
    QObject::connect(&Accessibility::shared(), &Accessibility::changed, this, [this] { refresh(); });
    refresh();
}

WidgetStage::~WidgetStage() = default;

double WidgetStage::surfaceOpacity() const {
    return canvas_.frameSize() ? 1 : 0;
}

void WidgetStage::showCues() {
    if (model_.config().overlayEnabled) {
        return;
    }
    core::ControlConfig config = model_.config();
    config.overlayEnabled = true;
    model_.config.set(config);
    model_.scheduleSave();
    model_.reconcileOverlaySurfaces();
}

void WidgetStage::setPractice(bool practice) {
    if (practice != practice_) {
        practice_ = practice;
        refresh();
    }
}

QSize WidgetStage::sizeHint() const {
    return {WidgetStageSize::width, WidgetStageSize::height};
}

void WidgetStage::refresh() {
    const bool cuesOn = model_.config().overlayEnabled;
    const bool framed = canvas_.frameSize().has_value();
    const QString colour = stageTextColour().name(QColor::HexArgb);
    nothing_->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    if (auto* text = hidden_->findChild<QLabel*>(QStringLiteral("cuesHidden"))) {
        text->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    }
    // The surface stays shown without a frame (it paints nothing then): it must be seen for
    // the canvas to poll its first frame.
    surface_->setVisible(cuesOn);
    interaction_->setVisible(cuesOn && framed);
    nothing_->setVisible(cuesOn && !framed);
    hidden_->setVisible(!cuesOn);
    notice_->setVisible(!practice_);
    place();
    border_->raise();
    update();
}

QRect WidgetStage::noticeRect() const {
    const QSize want = notice_->sizeHint().boundedTo(size());
    return {(width() - want.width()) / 2, height() - overlayPadding - want.height(), want.width(), want.height()};
}

QRect WidgetStage::suggestionRect() const {
    const QSize want = suggestion_->sizeHint().boundedTo(size());
    return {(width() - want.width()) / 2, overlayPadding, want.width(), want.height()};
}

void WidgetStage::place() {
    const QRectF fitted = surfaces::FrameSurfaceView::fittedRect(
        QSizeF(WidgetStageSize::aspect(canvas_.frameSize()), 1), QRectF(rect()));
    surface_->setGeometry(fitted.toAlignedRect());
    interaction_->setGeometry(fitted.toAlignedRect());
    nothing_->setGeometry(rect());
    hidden_->setGeometry(rect());
    border_->setGeometry(rect());
    if (!noticeSpring_) {
        notice_->setGeometry(noticeRect());
    }
    if (!suggestionSpring_) {
        suggestion_->setGeometry(suggestionRect());
    }
}

void WidgetStage::spring(QWidget* item, QRect from, QRect to, QPointer<QVariantAnimation>& slot) {
    if (slot) {
        slot->stop();
        slot->deleteLater();
    }
    if (Accessibility::shared().reduceMotion()) {
        item->setGeometry(to);
        return;
    }
    auto* animation = new views::SpringAnimation(springResponse, std::abs(to.y() - from.y()), this);
    animation->setStartValue(from);
    animation->setEndValue(to);
    QObject::connect(animation, &QVariantAnimation::valueChanged, item,
                     [item](const QVariant& value) { item->setGeometry(value.toRect()); });
    QObject::connect(animation, &QAbstractAnimation::finished, animation, &QObject::deleteLater);
    slot = animation;
    item->setGeometry(from);
    views::Motion::run(animation);
}

void WidgetStage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.5f));
    p.drawPath(views::continuousRoundedRect(QRectF(rect()), WidgetStageSize::radius));
}

void WidgetStage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

bool WidgetStage::eventFilter(QObject* watched, QEvent* event) {
    // The notice and the chip size themselves to what they show.
    if ((watched == notice_ || watched == suggestion_) && event->type() == QEvent::LayoutRequest) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace dorediz::widget
