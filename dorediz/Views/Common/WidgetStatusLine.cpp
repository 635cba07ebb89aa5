/*
 * Turns the model's camera and call state, plus an optional warning, into one line of text beside
 * a mark. Model feeds, contrast changes, new warnings and the one-second timer all end in the same
 * refresh, which computes the content afresh and asks for a repaint. The repaint in turn sets the
 * next timer, so the clock runs only as long as the line is being drawn.
 */
#include "dorediz/Views/Common/WidgetStatusLine.h"

#include <QHBoxLayout>
#include <QLabel>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/MarkGlyph.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {

namespace {

constexpr auto redrawEvery = std::chrono::seconds(1);
constexpr int markToText = 6;

}  // namespace

// The first match wins: attention, then camera, then ready. The mark follows the camera alone, so
// it stays lit beside an attention text.
WidgetStatusLine::Content WidgetStatusLine::contentFor(const std::optional<std::string>& attention,
                                                       bool cameraActive, bool callTracked,
                                                       const std::string& elapsed,
                                                       bool increaseContrast) {
    Content c;
    c.markLit = cameraActive;
    const QColor soft = Theme::shade(Theme::Shade::softGrey, increaseContrast);
    if (attention) {
        c.kind = Kind::attention;
        c.text = QString::fromStdString(*attention);
        c.colour = Theme::ink();
        c.font = Fonts::system(12, QFont::Medium);
    } else if (cameraActive) {
        c.kind = Kind::elapsed;
        // An untracked call still has the kind elapsed, so the timer keeps running behind "Camera
        // in use".
        c.text = callTracked ? QString::fromStdString(elapsed) : QStringLiteral("Camera in use");
        c.colour = soft;
        c.font = Fonts::monospaced(12);
    } else {
        c.kind = Kind::ready;
        c.text = QStringLiteral("Ready");
        c.colour = soft;
        c.font = Fonts::system(12);
    }
    return c;
}

WidgetStatusLine::WidgetStatusLine(model::AppModel& model, qreal markSize, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(markToText);
    mark_ = new MarkGlyph(markSize, false, false, false, this);
    text_ = new QLabel(this);
    text_->setWordWrap(false);
    text_->setTextFormat(Qt::PlainText);
    text_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    activityFeed_ = model_.activity.subscribe([this](const core::ActivityState&) { refresh(); });
    callFeed_ = model_.callStartedAt.subscribe(
        [this](const std::optional<platform::Clock::WallTime>&) { refresh(); });
    // With this widget as context, Qt drops the connection when the widget is destroyed.
    connect(&Accessibility::shared(), &Accessibility::changed, this, [this] { refresh(); });
}

void WidgetStatusLine::setAttentionLabel(std::optional<std::string> label) {
    attention_ = std::move(label);
    refresh();
}

WidgetStatusLine::Content WidgetStatusLine::content() const {
    return contentFor(attention_, model_.activity().active, model_.callStartedAt().has_value(),
                      model_.callElapsed(model_.clock().now()), Accessibility::shared().increaseContrast());
}

void WidgetStatusLine::refresh() {
    const Content c = content();
    mark_->setLit(c.markLit);
    text_->setText(c.text);
    text_->setFont(c.font);
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, c.colour);
    text_->setPalette(palette);
    // The size hint depends on the text and font set above, so it is read after both. The row can
    // then shrink or grow around the label in adjustSize().
    text_->setFixedSize(text_->sizeHint());
    if (c.kind != Kind::elapsed) {
        timer_.cancel();
    }
    adjustSize();
    // Asks for a paint even if the text came out the same, because paintEvent() is where the next
    // tick is set.
    update();
}

void WidgetStatusLine::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The time is redrawn each second from the moment it is drawn; a hidden line, never drawn,
    // waits for nothing.
    if (content().kind == Kind::elapsed && !timer_.isPending()) {
        timer_ = platform::MainTimer::after(redrawEvery, [this] { tick(); }, model_.clock());
    }
}

void WidgetStatusLine::tick() {
    // Clears the fired timer first, so that the paint asked for by refresh() finds none pending
    // and sets the next one.
    timer_ = {};
    refresh();
}

}  // namespace dorediz::views
