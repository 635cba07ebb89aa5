#include "dorediz/Onboarding/Views/OnboardingView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "dorediz/Calls/Views/PrepareCallView.h"
#include "dorediz/Onboarding/Views/CallAppStep.h"
#include "dorediz/Onboarding/Views/CuesStep.h"
#include "dorediz/Onboarding/Views/OnboardingHeader.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/TileBadge.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Model/TestPatternCamera.h"

namespace dorediz::onboarding {

using views::Fonts;
using views::Theme;
using Shade = views::Theme::Shade;

namespace {

// The card in the stage's box: a title and a line, centred, on the bar colour.
class PlaceholderCard final : public QWidget {
  public:
    explicit PlaceholderCard(QWidget* parent) : QWidget(parent) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(views::continuousRoundedRect(QRectF(rect()), 12), Theme::bar());
    }
};

QLabel* cardLabel(const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void colour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// An empty page where the owner handed in no view for the step (a view over a headless model
// has none of the desktop parts the checklist and the practice call need).
QWidget* standIn(const char* name) {
    auto* page = new QWidget;
    page->setObjectName(name);
    return page;
}

}  // namespace

TourStage::TourStage(model::AppModel& model, OnboardingModel& onboarding, QWidget* parent)
    : QWidget(parent),
      model_(model),
      onboarding_(onboarding),
      preview_(dynamic_cast<upkeep::PreviewEngine*>(&model.preview())) {
    setObjectName("tourStage");
    setMinimumSize(1, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    card_ = new PlaceholderCard(this);
    card_->setObjectName("placeholderCard");
    auto* layout = new QVBoxLayout(card_);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    layout->addStretch(1);
    cardTitle_ = cardLabel(Fonts::system(15, QFont::DemiBold), card_);
    layout->addWidget(cardTitle_);
    cardLine_ = cardLabel(Fonts::system(13), card_);
    layout->addWidget(cardLine_);
    layout->addStretch(1);
    picture_ = new surfaces::FrameSurfaceView(this);
    picture_->setCornerRadius(12);
    if (preview_) {
        picture_->setDisplay(&preview_->display());
    }
    badge_ = new views::TileBadge(badgeText, std::nullopt, this);

    const auto redraw = [this](const auto&) { refresh(); };
    watching_.push_back(onboarding_.currentStage.subscribe(redraw));
    watching_.push_back(onboarding_.extensionAccess.subscribe(redraw));
    watching_.push_back(onboarding_.cameraStatus.subscribe(redraw));
    watching_.push_back(onboarding_.cameraPortal.subscribe(redraw));
    watching_.push_back(model_.activity.subscribe(redraw));
    watching_.push_back(model_.previewPauseReason.subscribe(redraw));
    watching_.push_back(model_.cameras.subscribe(redraw));
    if (preview_) {
        watching_.push_back(preview_->frameSize.subscribe(redraw));
    }
}

TourStage::~TourStage() = default;

StageSurface TourStage::surface() const {
    SurfaceInputs in;
    in.stage = onboarding_.currentStage();
    in.extensionAccess = onboarding_.extensionAccess().kind;
    in.callAppHoldingCamera = onboarding_.callAppHoldingCamera();
    in.cameraStatus = onboarding_.cameraStatus();
    in.cameraPortal = onboarding_.cameraPortal();
    in.previewPauseReason = model_.previewPauseReason();
    if (preview_ && preview_->frameSize()) {
        in.frameSize = QSizeF(preview_->frameSize()->width, preview_->frameSize()->height);
    }
    const std::optional<model::CameraInfo> camera = model_.selectedCamera();
    in.testPattern = camera && model::isTestPattern(*camera);
    return stageSurface(in);
}

void TourStage::refresh() {
    const StageSurface shown = surface();
    card_->setVisible(!shown.picture());
    picture_->setVisible(shown.picture());
    badge_->setVisible(shown.picture() && shown.badge);
    if (shown.picture()) {
        badge_->setText(shown.badgeText);
    }
    if (!shown.picture()) {
        cardTitle_->setText(*shown.cardTitle);
        cardLine_->setText(shown.cardLine);
        colour(cardTitle_, QPalette::WindowText, Theme::ink());
        colour(cardLine_, QPalette::WindowText, Theme::shade(Shade::softGrey));
    }
    aspect_ = shown.aspect;
    badgeAtBottom_ = shown.badgeAtBottom;
    place();
}

void TourStage::place() {
    // The reader's area is the stage less 24 on each side; the box is centred in it.
    const QSizeF area(width() - 48.0, height() - 48.0);
    const QSizeF box = surfaceBox(area);
    const QPointF centre(24 + area.width() / 2, 24 + area.height() / 2);
    const QRectF frame(centre.x() - box.width() / 2, centre.y() - box.height() / 2, box.width(), box.height());
    box_ = frame.toAlignedRect();
    card_->setGeometry(box_);
    const QRectF fitted = surfaces::FrameSurfaceView::fittedRect(QSizeF(aspect_, 1), frame);
    picture_->setGeometry(fitted.isEmpty() ? box_ : fitted.toAlignedRect());
    badge_->adjustSize();
    const QRect shown = picture_->geometry();
    badge_->move(badgeAtBottom_ ? QPoint(shown.left() + 12, shown.bottom() + 1 - 12 - badge_->height())
                                : shown.topLeft() + QPoint(12, 12));
    update();
}

void TourStage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::well());
}

void TourStage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

OnboardingView::OnboardingView(model::AppModel& model, OnboardingModel& onboarding, account::DoredizUser user,
                               Parts parts, QWidget* parent)
    : QWidget(parent), model_(model), onboarding_(onboarding), user_(std::move(user)), parts_(std::move(parts)) {
    setObjectName("onboarding");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new OnboardingHeader(model_, onboarding_, user_.email, parts_.titleBar, parts_.internal, this);
    layout->addWidget(header_);
    const auto redraw = [this](const auto&) { refresh(); };
    watching_.push_back(onboarding_.currentStage.subscribe(redraw));
    watching_.push_back(onboarding_.practice.subscribe(redraw));
}

OnboardingView::~OnboardingView() = default;

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        onboarding_.resume();
    }
}

OnboardingView::Shown OnboardingView::wanted() const {
    const OnboardingStage stage = onboarding_.currentStage();
    practice::PracticeCallModel* call = onboarding_.practice();
    const StageContent content = stageContent(stage, call != nullptr);
    return {content, onboarding::sidePanel(stage), content == StageContent::practiceCall ? call : nullptr};
}

void OnboardingView::refresh() {
    const Shown next = wanted();
    if (shown_ == next) {
        return;
    }
    shown_ = next;
    QWidget* old = content_;
    stage_ = nullptr;
    panel_ = nullptr;
    divider_ = nullptr;
    content_ = makeContent(next);
    content_->setParent(this);
    static_cast<QVBoxLayout*>(layout())->addWidget(content_, 1);
    if (old) {
        // Later: the change may come from a click inside the old content.
        layout()->removeWidget(old);
        old->hide();
        old->deleteLater();
        if (!views::Accessibility::shared().reduceMotion()) {
            auto* effect = new QGraphicsOpacityEffect(content_);
            effect->setOpacity(0);
            content_->setGraphicsEffect(effect);
            fade_ = new QPropertyAnimation(effect, "opacity", content_);
            fade_->setDuration(fadeMilliseconds);
            fade_->setEasingCurve(QEasingCurve::InOutCubic);
            fade_->setStartValue(0.0);
            fade_->setEndValue(1.0);
            QWidget* faded = content_;
            QObject::connect(fade_, &QAbstractAnimation::finished, faded, [faded] { faded->setGraphicsEffect(nullptr); });
            fade_->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }
    content_->show();
}

QWidget* OnboardingView::makeContent(const Shown& shown) {
    switch (shown.content) {
        case StageContent::practiceCall:
            return parts_.practiceCall ? parts_.practiceCall(model_, onboarding_, *shown.call) : standIn("practiceCall");
        case StageContent::prepareCall:
            return parts_.prepareCall ? parts_.prepareCall(model_, onboarding_)
                                      : calls::makePrepareCallView(model_, onboarding_.nextCall(), true);
        case StageContent::frame: break;
    }
    auto* frame = new QWidget;
    frame->setObjectName("stageFrame");
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    stage_ = new TourStage(model_, onboarding_, frame);
    row->addWidget(stage_, 1);
    divider_ = new QWidget(frame);
    divider_->setObjectName("stageDivider");
    divider_->setFixedWidth(1);
    divider_->setAutoFillBackground(true);
    colour(divider_, QPalette::Window, Theme::shade(Shade::dividerWhite));
    row->addWidget(divider_);
    QWidget* page = nullptr;
    switch (shown.panel) {
        case SidePanel::cues: page = new CuesStep(onboarding_); break;
        case SidePanel::callApp: page = new CallAppStep(model_, onboarding_); break;
        case SidePanel::checklist:
            // The checklist scrolls its rows itself, above its foot.
            page = parts_.checklist ? parts_.checklist(model_, onboarding_) : standIn("setupChecklist");
            break;
    }
    page->setParent(frame);
    page->setFixedWidth(sidePanelWidth);
    panel_ = page;
    row->addWidget(page);
    return frame;
}

}  // namespace dorediz::onboarding
