#include "dorediz/Calls/Views/CallExamplePreview.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <set>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/TileBadge.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Model/TestPatternCamera.h"

namespace dorediz::calls {

using views::Theme;

// ---- The cards

ExampleCuesView::ExampleCuesView(agent::CueRendererOptions options, std::optional<std::vector<ExampleCues::Cue>> cues,
                                 std::optional<std::optional<std::filesystem::path>> agentFolder, QWidget* parent)
    : QWidget(parent),
      // The page comes whole from ExampleCues::page, so the renderer's own styles stay unused.
      renderer_(std::string(), {}, std::move(options)),
      cues_(cues ? std::move(*cues) : ExampleCues::cues()),
      agentFolder_(agentFolder ? std::move(*agentFolder) : session::AgentSession::agentDirectory()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
}

ExampleCuesView::~ExampleCuesView() {
    lifetime_.end();
}

void ExampleCuesView::update(std::string_view base, std::string_view theme, long long shown) {
    std::string look = std::string(base) + std::string(theme);
    if (look_ != look) {
        look_ = look;
        std::string page = ExampleCues::page(base, theme, cues_, agentFolder_);
        tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [](const auto& t) { return t.isReady(); }),
                     tasks_.end());
        platform::Task<void> drawing = draw(std::move(look), std::move(page), lifetime_.guard());
        if (!drawing.isReady()) {
            tasks_.push_back(std::move(drawing));
        }
    }
    show(ExampleCues::shownID(shown));
}

void ExampleCuesView::show(const std::string& id) {
    if (current_ == id) {
        return;
    }
    current_ = id;
    if (loaded_) {
        QWidget::update();
    }
}

void ExampleCuesView::keepClearOf(std::vector<QRect> cards) {
    if (cards == clearOf_) {
        return;
    }
    clearOf_ = std::move(cards);
    QWidget::update();
}

std::optional<QRect> ExampleCuesView::shownAt() const {
    const agent::CueRenderer::PagePicture* picture = shownPicture();
    if (!picture || picture->image.isNull()) {
        return std::nullopt;
    }
    const QRect card = picture->rect.adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
    const auto clear = [this](const QRect& at) {
        return std::none_of(clearOf_.begin(), clearOf_.end(), [&](const QRect& other) { return other.intersects(at); });
    };
    if (clear(card)) {
        return card;
    }
    // The examples sit at the left or the right edge: the other side is as far in.
    const QRect mirrored(agent::CanvasRender::canvasWidth - card.x() - card.width(), card.y(), card.width(),
                         card.height());
    if (clear(mirrored)) {
        return mirrored;
    }
    return std::nullopt;
}

qreal ExampleCuesView::zoom() const {
    return width() > 0 ? width() / static_cast<qreal>(agent::CanvasRender::canvasWidth) : 1.0;
}

std::string ExampleCuesView::pictureScript(std::string_view id) {
    // Every part of the card counts, since its content may reach past the cue's own box.
    return ExampleCues::showScript(id) +
           "; (function () { var c = document.querySelector('.cue.shown'); if (!c) { return [0, 0, 0, 0]; }"
           " var l = Infinity, t = Infinity, r = -Infinity, b = -Infinity;"
           " [c].concat(Array.prototype.slice.call(c.querySelectorAll('*'))).forEach(function (e) {"
           " var k = e.getBoundingClientRect(); if (k.width <= 0 || k.height <= 0) { return; }"
           " l = Math.min(l, k.left); t = Math.min(t, k.top); r = Math.max(r, k.right); b = Math.max(b, k.bottom); });"
           " if (r < l) { return [0, 0, 0, 0]; }"
           " var m = " + std::to_string(shadowRoom) + "; return [l - m, t - m, r - l + 2 * m, b - t + 2 * m]; })()";
}

const agent::CueRenderer::PagePicture* ExampleCuesView::shownPicture() const {
    if (!loaded_ || !current_) {
        return nullptr;
    }
    const auto found = pictures_.find(*current_);
    return found == pictures_.end() ? nullptr : &found->second;
}

platform::Task<void> ExampleCuesView::draw(std::string look, std::string page, platform::Lifetime::Guard guard) {
    ++drawing_;
    std::vector<std::string> scripts;
    for (const ExampleCues::Cue& cue : cues_) {
        scripts.push_back(pictureScript(cue.id));
    }
    // Drawn at the canvas's own size once, then scaled to the stage, so a resize draws nothing.
    auto pictures = renderer_.pagePictures(std::move(page), std::move(scripts), agent::CanvasRender::canvasWidth);
    std::optional<std::vector<agent::CueRenderer::PagePicture>> drawn = co_await std::move(pictures);
    if (!guard) {
        co_return;
    }
    --drawing_;
    finishedLoading(look, std::move(drawn));
}

void ExampleCuesView::finishedLoading(const std::string& look,
                                      std::optional<std::vector<agent::CueRenderer::PagePicture>> pictures) {
    if (look_ != look) {
        return;  // a newer look is on its way
    }
    ++draws_;
    // A page that could not be drawn shows no cards, as an empty page would.
    pictures_.clear();
    if (pictures && pictures->size() == cues_.size()) {
        for (std::size_t i = 0; i < cues_.size(); ++i) {
            pictures_[cues_[i].id] = std::move((*pictures)[i]);
        }
    }
    loaded_ = true;
    QWidget::update();
    if (onLoaded) {
        onLoaded();
    }
}

void ExampleCuesView::paintEvent(QPaintEvent*) {
    const agent::CueRenderer::PagePicture* picture = shownPicture();
    const std::optional<QRect> card = shownAt();
    if (!picture || !card) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipPath(views::continuousRoundedRect(QRectF(rect()), CallExamplePreview::radius));
    // The 1920-wide page fills the width: zoom() = width ÷ 1920.
    const qreal scale = zoom();
    // The picture keeps its shadow's room around the card, wherever the card is drawn.
    const QRectF drawn(card->x() - shadowRoom, picture->rect.y(), picture->rect.width(), picture->rect.height());
    const QRectF at(drawn.x() * scale, drawn.y() * scale, drawn.width() * scale, drawn.height() * scale);
    painter.drawImage(at, picture->image);
}

// ---- The stage

CallExamplePreview::CallExamplePreview(model::AppModel& model, upkeep::PreviewEngine* preview,
                                       session::AgentSession& agent, bool showsExamples, Options options,
                                       QWidget* parent)
    : QWidget(parent),
      model_(model),
      preview_(preview),
      agent_(agent),
      showsExamples_(showsExamples),
      clock_(options.clock ? *options.clock : model.clock()) {
    setAutoFillBackground(false);
    views::repaintOnAccessibilityChange(this);
    if (preview_) {
        surface_ = new surfaces::FrameSurfaceView(this);
        surface_->setCornerRadius(radius);
        surface_->setDisplay(&preview_->display());
    }
    if (showsExamples_) {
        cues_ = new ExampleCuesView(std::move(options.renderer), std::move(options.cues),
                                    std::move(options.agentFolder), this);
    }
    badge_ = new views::TileBadge(showsExamples_ ? QStringLiteral("Examples") : QStringLiteral("Preview"),
                                  std::nullopt, this);
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { reschedule(); });

    const auto changed = [this](const auto&) { refresh(); };
    subscriptions_.push_back(model_.activity.subscribe(changed));
    subscriptions_.push_back(model_.previewPauseReason.subscribe(changed));
    subscriptions_.push_back(model_.cameras.subscribe(changed));
    if (preview_) {
        subscriptions_.push_back(preview_->frameSize.subscribe(changed));
    }
    subscriptions_.push_back(agent_.published.styleBase.subscribe(changed));
    subscriptions_.push_back(agent_.published.themeCSS.subscribe(changed));
    subscriptions_.push_back(agent_.published.cues.subscribe(changed));
    subscriptions_.push_back(agent_.published.onCamera.subscribe(changed));
}

CallExamplePreview::~CallExamplePreview() {
    timer_.cancel();
    setOnScreen(false);
}

QString CallExamplePreview::status(bool cameraInUse, std::optional<model::PreviewPauseReason> reason) {
    if (cameraInUse) {
        return QStringLiteral("Leave the call to preview on your camera.");
    }
    if (reason == model::PreviewPauseReason::userOff) {
        return QStringLiteral("Camera preview is off.");
    }
    if (reason == model::PreviewPauseReason::noCamera) {
        return QStringLiteral("No camera connected.");
    }
    return QString::fromUtf8("Waiting for camera\u2026");
}

QRect CallExamplePreview::stageRect(QSize size) {
    const QRectF inside(padding, padding, std::max(0, size.width() - 2 * padding),
                        std::max(0, size.height() - 2 * padding));
    const qreal width = std::min(inside.width(), inside.height() * 16.0 / 9.0);
    const qreal height = width * 9.0 / 16.0;
    const QRectF fitted(inside.center().x() - width / 2, inside.center().y() - height / 2, width, height);
    return fitted.toAlignedRect();
}

QString CallExamplePreview::badgeText() const {
    const QString kind = showsExamples_ ? QStringLiteral("Examples") : QStringLiteral("Preview");
    // The picture is the test pattern the camera service streams with no camera.
    const std::optional<model::CameraInfo> camera = model_.selectedCamera();
    return camera && model::isTestPattern(*camera) ? kind + QString::fromUtf8(" \u00b7 test pattern") : kind;
}

bool CallExamplePreview::windowActive() const {
    return isActiveWindow();
}

QSize CallExamplePreview::sizeHint() const {
    return {640 + 2 * padding, 360 + 2 * padding};
}

void CallExamplePreview::refresh() {
    const bool inUse = model_.activity().active;
    const bool framed = preview_ && preview_->frameSize().has_value();
    picture_ = !inUse && framed ? Picture::live : Picture::placeholder;
    status_ = status(inUse, model_.previewPauseReason());
    badge_->setText(badgeText());
    if (surface_) {
        surface_->setVisible(picture_ == Picture::live);
    }
    if (cues_) {
        std::vector<QRect> onCamera;
        const std::set<std::string>& shown = agent_.published.onCamera();
        for (const agent::CueRecord& cue : agent_.published.cues()) {
            if (shown.contains(cue.id) && cue.width && cue.height) {
                onCamera.emplace_back(int(cue.x), int(cue.y), int(*cue.width), int(*cue.height));
            }
        }
        cues_->keepClearOf(std::move(onCamera));
        cues_->update(agent_.published.styleBase(), agent_.published.themeCSS(), shown_);
    }
    place();
    QWidget::update();
}

void CallExamplePreview::place() {
    const QRect stage = stageRect(size());
    if (surface_) {
        surface_->setGeometry(stage);
    }
    if (cues_) {
        cues_->setGeometry(stage);
        cues_->raise();
    }
    const QSize badge = badge_->sizeHint();
    badge_->resize(badge);
    // Over a picture the badge keeps to the bottom corner, clear of the cards a camera shows from
    // the top left (the welcome card first); over the placeholder it stays clear of the status.
    const bool atBottom = showsExamples_ || picture_ == Picture::live;
    badge_->move(atBottom ? QPoint(stage.left() + 12, stage.bottom() + 1 - 12 - badge.height())
                          : QPoint(stage.left() + 12, stage.top() + 12));
    badge_->raise();
}

void CallExamplePreview::reschedule() {
    const bool cycles = showsExamples_ && onScreen_ && !views::Accessibility::shared().reduceMotion() && windowActive();
    if (cycles == cycles_) {
        return;
    }
    cycles_ = cycles;
    timer_.cancel();
    if (cycles_) {
        timer_ = platform::MainTimer::after(cycle, [this] { tick(); }, clock_);
    }
}

void CallExamplePreview::tick() {
    ++shown_;
    if (cues_) {
        cues_->update(agent_.published.styleBase(), agent_.published.themeCSS(), shown_);
    }
    timer_ = platform::MainTimer::after(cycle, [this] { tick(); }, clock_);
}

void CallExamplePreview::setOnScreen(bool on) {
    if (onScreen_ == on) {
        return;
    }
    onScreen_ = on;
    const bool was = model_.activityFields().showingCallPreparation;
    model_.setShowingCallPreparation(on);
    if (was != on) {
        model_.reconcilePreview(false);
    }
}

void CallExamplePreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::well());
    if (picture_ == Picture::live) {
        return;  // the surface paints the frame
    }
    const bool contrast = views::Accessibility::shared().increaseContrast();
    const QRectF stage = stageRect(size());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.save();
    painter.setClipPath(views::continuousRoundedRect(stage, radius));
    QLinearGradient gradient(stage.topLeft(), stage.bottomRight());
    gradient.setColorAt(0, Theme::raised());
    gradient.setColorAt(1, Theme::bar());
    painter.fillRect(stage, gradient);
    QColor person = contrast ? Theme::ink() : QColor::fromRgbF(0.61f, 0.61f, 0.65f);
    person.setAlphaF(0.35f);
    const QRectF symbolArea = stage.adjusted(0, 72, 0, 0);
    const qreal side = std::min(symbolArea.width(), symbolArea.height());
    painter.drawPixmap(QRectF(symbolArea.center().x() - side / 2, symbolArea.bottom() - side, side, side),
                       views::Symbols::pixmap("person.fill", static_cast<int>(side), person, devicePixelRatioF()),
                       QRectF());
    painter.setFont(views::Fonts::system(13));
    const QFontMetricsF metrics(painter.font());
    const QSizeF text(metrics.horizontalAdvance(status_), metrics.height());
    const QRectF capsule(stage.center().x() - text.width() / 2 - 12, stage.bottom() - 16 - text.height() - 24,
                         text.width() + 24, text.height() + 24);
    QPainterPath shape;
    shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(shape, Theme::bar());
    painter.setPen(Theme::ink());
    painter.drawText(capsule, Qt::AlignCenter, status_);
    painter.restore();
}

void CallExamplePreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void CallExamplePreview::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setOnScreen(true);
    refresh();
    reschedule();
}

void CallExamplePreview::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    setOnScreen(false);
    reschedule();
}

void CallExamplePreview::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        reschedule();
    }
}

}  // namespace dorediz::calls
