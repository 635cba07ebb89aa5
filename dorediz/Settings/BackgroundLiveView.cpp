/*
 * Shows the live background preview, or a short message when there is no picture to show.
 * content() derives the case from the model and the preview engine, rebuild() swaps the single
 * content widget when that case changes, and place() positions it by hand because the view has no
 * layout of its own. heightForWidth() reports the matching height to the surrounding layout. A
 * badge for the test pattern camera sits in its own row below the picture, and refreshBadge()
 * follows the selected camera separately.
 */
#include "dorediz/Settings/BackgroundLiveView.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/TestPatternCamera.h"
#include "dorediz/Settings/SettingsButton.h"
#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Settings/SettingsText.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Views/Common/TileBadge.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::settings {
namespace {

constexpr int cornerRadius = 10;
// Used by both heightForWidth() and place(); the two must agree or the message is cut off or left
// with a gap.
constexpr int messageMargin = 8;
// The badge's row under the picture: a card may reach any corner of the picture itself.
constexpr int badgeGap = 8;

}  // namespace

BackgroundLiveView::BackgroundLiveView(model::AppModel& model, upkeep::PreviewEngine* preview, QWidget* parent)
    : QWidget(parent), model_(model), preview_(preview), increaseContrast_(SettingsColors::increaseContrast()) {
    setObjectName("backgroundLiveView");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Made before the subscriptions, since rebuild() and refreshBadge() use the badge without a
    // null check. The note is passed with its length, so it need not end in a zero byte.
    badge_ = new views::TileBadge(QString::fromUtf8(model::testPatternNote.data(), int(model::testPatternNote.size())),
                                  std::nullopt, this);
    badge_->hide();
    // The generic parameter lets one handler serve values of different types; the value is ignored
    // because content() reads the current state itself.
    auto changed = [this](const auto&) { rebuild(); };
    subscriptions_.push_back(model_.activity.subscribe(changed));
    subscriptions_.push_back(model_.previewPauseReason.subscribe(changed));
    if (preview_) {
        subscriptions_.push_back(preview_->frameSize.subscribe(changed));
    }
    // The camera list and the configuration do not enter into content(), so these changes need
    // just the badge looked at again.
    auto chosen = [this](const auto&) { refreshBadge(); };
    subscriptions_.push_back(model_.cameras.subscribe(chosen));
    subscriptions_.push_back(model_.config.subscribe(chosen));
    shown_ = content();
    rebuild();
}

BackgroundLiveView::~BackgroundLiveView() = default;

// The order of the checks is the priority: a call hides even a running picture, and an available
// frame wins over a pause reason. With no frame and no reason the camera counts as starting, as it
// does for reasons without a message of their own.
BackgroundLiveView::Content BackgroundLiveView::content() const {
    using Reason = model::PreviewPauseReason;
    if (model_.activity().active) {
        return Content::onCall;
    }
    if (preview_ && preview_->frameSize()) {
        return Content::frame;
    }
    const std::optional<Reason> reason = model_.previewPauseReason();
    if (!reason) {
        return Content::starting;
    }
    switch (*reason) {
        case Reason::userOff: return Content::previewOff;
        case Reason::noCamera: return Content::noCamera;
        case Reason::windowHidden: return Content::paused;
        default: return Content::starting;
    }
}

// Starting does not count as a message although it shows text. It keeps the 16:9 box of the
// picture, so the height does not jump when the first frame arrives, apart from a badge row.
bool BackgroundLiveView::showsMessage() const {
    switch (content()) {
        case Content::onCall:
        case Content::previewOff:
        case Content::noCamera:
        case Content::paused:
            return true;
        case Content::frame:
        case Content::starting:
            return false;
    }
    return false;
}

QString BackgroundLiveView::title() const {
    return title_;
}

QString BackgroundLiveView::detail() const {
    return detail_;
}

// Besides building the box it records the texts for title() and detail(), and the button in
// turnOn_. An empty detail adds no second label.
QWidget* BackgroundLiveView::placeholder(const QString& title, const QString& detail, bool turnOn) {
    title_ = title;
    detail_ = detail;
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    QFont titleFont = views::Fonts::system(13);
    titleFont.setWeight(QFont::DemiBold);
    auto* heading = settingsLabel(title, titleFont, views::Theme::ink());
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading, 0, Qt::AlignHCenter);
    if (!detail.isEmpty()) {
        const QColor tone = increaseContrast_ ? views::Theme::ink() : QColor::fromRgbF(0.76f, 0.76f, 0.80f);
        // Centred on as many lines as it needs.
        auto* text = settingsLabel(detail, views::Fonts::system(12), tone);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignHCenter);
        column->addWidget(text);
    }
    if (turnOn) {
        column->addSpacing(4);
        turnOn_ = settingsButton("Turn preview on");
        connect(turnOn_, &QPushButton::clicked, this, [this] { model_.setPreviewEnabled(true); });
        column->addWidget(turnOn_, 0, Qt::AlignHCenter);
    }
    return box;
}

void BackgroundLiveView::rebuild() {
    const Content now = content();
    // With the same case on show the widget is kept and only placed again, which is what a mere
    // change of frame size needs. A null content_ forces the first build even though shown_
    // already matches.
    if (content_ && now == shown_) {
        place();
        return;
    }
    shown_ = now;
    if (content_) {
        content_->hide();
        // Deferred because the button inside the old content may be the sender of the click that
        // led here; hiding it at once keeps it from overlapping the new one.
        content_->deleteLater();
    }
    content_ = nullptr;
    surface_ = nullptr;
    turnOn_ = nullptr;
    title_.clear();
    detail_.clear();
    switch (now) {
        case Content::onCall:
            content_ = placeholder("On a call", "Your call app\u2019s preview shows the change.", false);
            break;
        case Content::frame:
            surface_ = new surfaces::FrameSurfaceView(this);
            surface_->setCornerRadius(cornerRadius);
            // preview_ can be dereferenced here, as content() returns frame only when it is set.
            surface_->setDisplay(&preview_->display());
            content_ = surface_;
            break;
        case Content::previewOff:
            content_ = placeholder("Preview off", "Turn it on to see your background.", true);
            break;
        case Content::noCamera:
            content_ = placeholder("No camera", "Connect a camera to see it here.", false);
            break;
        case Content::paused:
            content_ = placeholder("Preview paused", "It shows while this window is on screen.", false);
            break;
        case Content::starting:
            content_ = placeholder("Starting camera\u2026", QString(), false);
            break;
    }
    // A child added to a parent already on screen stays hidden until it is shown explicitly.
    content_->show();
    updateGeometry();
    place();
    refreshBadge();
    update();
}

void BackgroundLiveView::refreshBadge() {
    const std::optional<model::CameraInfo> camera = model_.selectedCamera();
    const bool shown = surface_ && camera && model::isTestPattern(*camera);
    // isHidden() reads the badge's own flag, whereas isVisible() would also be false while the
    // window is off screen and make the badge seem changed each time.
    if (shown != !badge_->isHidden()) {
        badge_->setVisible(shown);
        updateGeometry();
        place();
        update();
    }
}

// With a badge 20 high the row takes 28, the gap included; without a badge it takes nothing.
int BackgroundLiveView::badgeRow() const {
    return badge_->isHidden() ? 0 : badgeGap + badge_->sizeHint().height();
}

QRect BackgroundLiveView::pictureRect() const {
    return rect().adjusted(0, 0, 0, -badgeRow());
}

int BackgroundLiveView::heightForWidth(int width) const {
    // A layout asks for its whole row; the box is never wider than its maximum.
    width = std::min(width, maximumWidth());
    if (showsMessage() && content_) {
        const int inner = content_->hasHeightForWidth() ? content_->heightForWidth(width)
                                                        : content_->sizeHint().height();
        return inner + 2 * messageMargin;
    }
    // A width of 480 gives 270 for the picture, and 298 with a badge 20 high.
    return width * 9 / 16 + badgeRow();
}

QSize BackgroundLiveView::sizeHint() const {
    return {480, heightForWidth(480)};
}

void BackgroundLiveView::place() {
    if (!content_) {
        return;
    }
    const QRect bounds = rect();
    if (showsMessage()) {
        content_->setGeometry(bounds.adjusted(0, messageMargin, 0, -messageMargin));
        return;
    }
    if (surface_ && preview_ && preview_->frameSize()) {
        const auto size = *preview_->frameSize();
        // A frame without height counts as one row, so the box never divides by zero.
        const QSizeF frame(std::max(size.width, 1), std::max(size.height, 1));
        surface_->setGeometry(surfaces::FrameSurfaceView::fittedRect(frame, pictureRect()).toAlignedRect());
        // QRect::bottom() is the last row inside, hence the + 1. A picture from 0 with height 270
        // has bottom 269, so the badge starts at 278.
        badge_->move(surface_->geometry().left(), surface_->geometry().bottom() + 1 + badgeGap);
        return;
    }
    // The starting text is centred at its preferred size in the picture box.
    const QSize hint = content_->sizeHint();
    content_->setGeometry(QRect(QPoint(bounds.center().x() - hint.width() / 2, bounds.center().y() - hint.height() / 2),
                                hint));
}

void BackgroundLiveView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void BackgroundLiveView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Both pointers can be null and so compare equal, which is why surface_ is tested too. Behind
    // a picture the well stops above the badge row; behind a message it fills the view.
    const QRect well = content_ == surface_ && surface_ ? pictureRect() : rect();
    painter.fillPath(views::continuousRoundedRect(QRectF(well), cornerRadius), views::Theme::well());
}

}  // namespace dorediz::settings
