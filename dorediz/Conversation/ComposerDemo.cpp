#include "dorediz/Conversation/ComposerDemo.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "dorediz/Conversation/BubbleParts.h"
#include "dorediz/Conversation/Chip.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::conversation {

using views::Theme;

namespace {

constexpr int kPadX = 8;
constexpr int kButton = 28;
constexpr int kGap = 8;
constexpr int kChipBlock = 8 + Chip::height;
constexpr int kTextPadX = 4;
constexpr int kTextPadY = 8;
constexpr int kMinTextHeight = 18;

constexpr double kPressSeconds = 0.1;
constexpr double kTypedSeconds = 0.15;
constexpr double kSpringResponse = 0.28;
constexpr double kSpringDamping = 0.7;

QFont wordsFont() {
    return views::Fonts::system(13);
}

double eased(double seconds, double duration) {
    if (seconds <= 0) {
        return 0;
    }
    return seconds >= duration ? 1 : views::Motion::easeOut().valueForProgress(seconds / duration);
}

// An under-damped spring from 0 to 1 (it overshoots a little before it settles).
double spring(double seconds) {
    if (seconds <= 0) {
        return 0;
    }
    const double omega = 2 * M_PI / kSpringResponse;
    const double decay = kSpringDamping * omega;
    const double damped = omega * std::sqrt(1 - kSpringDamping * kSpringDamping);
    return 1 - std::exp(-decay * seconds) * (std::cos(damped * seconds) + decay / damped * std::sin(damped * seconds));
}

QColor mix(const QColor& a, const QColor& b, double amount) {
    const auto lerp = [amount](float x, float y) { return x + static_cast<float>(amount) * (y - x); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                            lerp(a.alphaF(), b.alphaF()));
}

void scaleAbout(QPainter& p, const QPointF& anchor, double scale) {
    p.translate(anchor);
    p.scale(scale, scale);
    p.translate(-anchor);
}

// The 12 px square of a button's symbol.
QRectF symbolAt(const QPointF& centre) {
    return {centre.x() - 6, centre.y() - 6, 12, 12};
}

QTextCharFormat coloured(const QColor& colour) {
    QTextCharFormat format;
    format.setForeground(colour);
    return format;
}

void add(views::StyledText& styled, const QString& text, const QTextCharFormat& format) {
    styled.formats.append({static_cast<int>(styled.text.size()), static_cast<int>(text.size()), format});
    styled.text += text;
}

void addCaret(views::StyledText& styled) {
    QTextCharFormat caret = coloured(Theme::brand());
    caret.setFontWeight(QFont::Light);
    add(styled, QStringLiteral("|"), caret);
}

// Lays `layout` out at `width` with the message line spacing; returns the height.
qreal layOut(QTextLayout& layout, qreal width) {
    layout.beginLayout();
    qreal y = 0;
    bool first = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (!first) {
            y += kMessageLineSpacing;
        }
        line.setPosition(QPointF(0, y));
        y += line.height();
        first = false;
    }
    layout.endLayout();
    return y;
}

}  // namespace

// How far each animation has gone at one moment: 0 at its start state, 1 at its end.
struct ComposerDemo::Motion {
    double attached = 0;
    double pressed = 0;
    double typed = 0;
    double sent = 0;
};

ComposerDemo::ComposerDemo(std::optional<ComposeScript> script, platform::Clock& clock, QWidget* parent)
    : QWidget(parent), script_(std::move(script)), clock_(clock) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    ticks_.setTimerType(Qt::PreciseTimer);
    connect(&ticks_, &QTimer::timeout, this, [this] { tick(); });
    views::repaintOnAccessibilityChange(this);
    refreshAccessibility();
}

const QString& ComposerDemo::placeholder() {
    static const QString text = QStringLiteral("What should be on camera?");
    return text;
}

void ComposerDemo::setScript(std::optional<ComposeScript> script) {
    if (script == script_) {
        return;
    }
    script_ = std::move(script);
    restart();
}

void ComposerDemo::restart() {
    startedAt_ = script_ ? std::optional(clock_.uptime()) : std::nullopt;
    lastFrame_ = Frame{};
    line_ = Line{};
    refreshAccessibility();
    if (script_ && isVisible()) {
        // One repaint per display frame; the moment drawn comes from the clock, not the timer.
        const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
        const qreal rate = shown && shown->refreshRate() > 1 ? shown->refreshRate() : 60;
        ticks_.start(std::max(1, static_cast<int>(std::lround(1000 / rate))));
    } else {
        ticks_.stop();
    }
    updateGeometry();
    update();
}

void ComposerDemo::tick() {
    const Frame now = frame();
    if (now.typed != lastFrame_.typed || now.attached != lastFrame_.attached) {
        updateGeometry();  // the chip's row, or a new line of text
    }
    lastFrame_ = now;
    update();
}

double ComposerDemo::elapsed() const {
    if (!startedAt_) {
        return 0;
    }
    return std::chrono::duration<double>(clock_.uptime() - *startedAt_).count();
}

ComposerDemo::Frame ComposerDemo::frame() const {
    if (!script_ || !startedAt_) {
        return {};
    }
    return script_->frame(elapsed(), views::Accessibility::shared().reduceMotion());
}

void ComposerDemo::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        restart();
    } else if (script_) {
        restart();
    }
}

void ComposerDemo::hideEvent(QHideEvent* event) {
    ticks_.stop();
    QWidget::hideEvent(event);
}

void ComposerDemo::refreshAccessibility() {
    setAccessibleName(script_ ? QStringLiteral("Writing your message: ") + QString::fromStdString(script_->text())
                              : QStringLiteral("Message box"));
}

QColor ComposerDemo::borderColour(bool hasScript) {
    if (hasScript) {
        QColor brand = Theme::brand();
        brand.setAlphaF(0.5f);
        return brand;
    }
    return QColor::fromRgbF(1, 1, 1, views::Accessibility::shared().increaseContrast() ? 0.7f : 0.36f);
}

views::StyledText ComposerDemo::words(const std::optional<ComposeScript>& script, const Frame& frame) {
    views::StyledText styled;
    const QTextCharFormat dim = coloured(Theme::shade(Theme::Shade::dimGrey));
    if (!script) {
        add(styled, placeholder(), dim);
        return styled;
    }
    if (frame.typed == 0) {
        addCaret(styled);
        add(styled, placeholder(), dim);
        return styled;
    }
    styled = SentMessage::styled(*script, frame.typed);
    if (frame.typed < script->characterCount()) {
        addCaret(styled);
    }
    return styled;
}

views::StyledText SentMessage::styled(const ComposeScript& script, std::size_t shown) {
    views::StyledText styled;
    const std::string_view prefix = script.prefix(shown);
    const QString text = QString::fromUtf8(prefix.data(), static_cast<qsizetype>(prefix.size()));
    add(styled, text, coloured(Theme::ink()));
    // Only once the whole link is among the shown characters; a link the text lacks is ignored.
    const QString link = script.link() ? QString::fromStdString(*script.link()) : QString();
    if (!link.isEmpty()) {
        if (const qsizetype at = text.indexOf(link, 0, Qt::CaseSensitive); at >= 0) {
            QTextCharFormat format = coloured(Theme::brand());
            format.setFontUnderline(true);
            styled.formats.append({static_cast<int>(at), static_cast<int>(link.size()), format});
        }
    }
    return styled;
}

ComposerDemo::Motion ComposerDemo::motionAt(double t, const Frame& frame, bool reduceMotion) const {
    Motion m;
    if (!script_ || reduceMotion || !startedAt_) {
        m.attached = frame.attached ? 1 : 0;
        m.pressed = frame.attachPressed ? 1 : 0;
        m.typed = frame.typed > 0 ? 1 : 0;
        m.sent = frame.sent ? 1 : 0;
        return m;
    }
    // Every change happens at a moment the script fixes, so each animation is a function of
    // the time since its change, whatever frames were drawn before.
    if (script_->attachment()) {
        m.attached = spring(t - ComposeScript::attachedFrom);
        m.pressed = t < ComposeScript::attachPressUntil ? eased(t - ComposeScript::attachPressFrom, kPressSeconds)
                                                        : 1 - eased(t - ComposeScript::attachPressUntil, kPressSeconds);
    }
    const double start = script_->typingStart();
    const double duration = script_->typingDuration();
    if (frame.typed > 0) {
        m.typed = eased(t - (start + script_->landings().front() * duration), kTypedSeconds);
    }
    if (frame.sent) {
        m.sent = eased(t - (start + duration + ComposeScript::sendAfterTyping), kPressSeconds);
    }
    return m;
}

const ComposerDemo::Line& ComposerDemo::line(const Frame& frame, qreal width) const {
    const bool contrast = views::Accessibility::shared().increaseContrast();
    if (line_.layout && line_.typed == frame.typed && line_.contrast == contrast && line_.width == width) {
        return line_;
    }
    const views::StyledText text = words(script_, frame);
    auto layout = std::make_shared<QTextLayout>(text.text, wordsFont());
    layout->setFormats(text.formats);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const qreal height = layOut(*layout, width);
    line_ = Line{frame.typed, contrast, width, std::move(layout), height};
    return line_;
}

int ComposerDemo::heightForWidth(int width) const {
    const Frame now = frame();
    const int textWidth = std::max(1, width - 2 * kPadX - 2 * kButton - 2 * kGap - 2 * kTextPadX);
    const int text = std::max(kMinTextHeight, static_cast<int>(std::ceil(line(now, textWidth).height)));
    const int row = std::max(kButton + 1, text + 2 * kTextPadY);
    const bool chip = now.attached && script_ && script_->attachment();
    return row + (chip ? kChipBlock : 0);
}

QSize ComposerDemo::sizeHint() const {
    return {360, heightForWidth(360)};
}

void ComposerDemo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool reduceMotion = views::Accessibility::shared().reduceMotion();
    const double t = elapsed();
    const Frame now = frame();
    const Motion m = motionAt(t, now, reduceMotion);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    const QPainterPath shape = views::continuousRoundedRect(box, kBubbleRadius);
    p.fillPath(shape, Theme::well());
    p.setPen(QPen(borderColour(script_.has_value()), 1));
    p.drawPath(shape);

    // The row sits at the bottom; the chip, when shown, above it.
    const qreal right = width() - kPadX;
    const qreal bottom = height();
    const QRectF attach(kPadX, bottom - 1 - kButton, kButton, kButton);
    const QRectF send(right - kButton, bottom - 1 - kButton, kButton, kButton);

    if (now.attached && script_ && script_->attachment()) {
        const QString name = QString::fromStdString(*script_->attachment());
        const QSizeF size = Chip::size(name);
        const qreal rowTop = bottom - std::max<qreal>(kButton + 1, height() - kChipBlock);
        const QRectF chip(kPadX + 4, rowTop - size.height(), size.width(), size.height());
        p.save();
        p.setOpacity(std::clamp(m.attached, 0.0, 1.0));
        scaleAbout(p, chip.bottomLeft(), 0.4 + 0.6 * m.attached);
        Chip::paint(p, chip, name, "paperclip");
        p.restore();
    }

    // Attach button: pressed, it turns brand, gains a hover circle and a brand ring, and
    // shrinks to 0.86.
    {
        p.save();
        const QPointF centre = attach.center();
        scaleAbout(p, centre, 1 - 0.14 * m.pressed);
        QColor hover = Theme::hover();
        hover.setAlphaF(hover.alphaF() * static_cast<float>(m.pressed));
        p.setPen(Qt::NoPen);
        p.setBrush(hover);
        p.drawEllipse(attach);
        QColor ring = Theme::brand();
        ring.setAlphaF(static_cast<float>(m.pressed));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ring, 1.5));
        p.drawEllipse(attach.adjusted(0.75, 0.75, -0.75, -0.75));
        p.setPen(mix(Theme::shade(Theme::Shade::softGrey), Theme::brand(), m.pressed));
        views::Symbols::paint(p, "plus", symbolAt(centre));
        p.restore();
    }

    // Send button: dim on Theme::raised until a character is typed, then black on brand;
    // shrinks to 0.84 once sent.
    {
        p.save();
        scaleAbout(p, send.center(), 1 - 0.16 * m.sent);
        p.setPen(Qt::NoPen);
        p.setBrush(mix(Theme::raised(), Theme::brand(), m.typed));
        p.drawEllipse(send);
        p.setPen(mix(Theme::shade(Theme::Shade::dimGrey), Qt::black, m.typed));
        views::Symbols::paint(p, "arrow.up", symbolAt(send.center()));
        p.restore();
    }

    // The text line, bottom-aligned with the buttons.
    const qreal left = attach.right() + kGap + kTextPadX;
    const qreal textWidth = std::max(1, width() - 2 * kPadX - 2 * kButton - 2 * kGap - 2 * kTextPadX);
    const Line& text = line(now, textWidth);
    const qreal lineHeight = std::max<qreal>(kMinTextHeight, text.height);
    const qreal top = bottom - kTextPadY - lineHeight;
    p.setPen(Theme::ink());
    text.layout->draw(&p, QPointF(left, top + (lineHeight - text.height) / 2));
}

// ---- SentMessage

SentMessage::SentMessage(const ComposeScript& script, QWidget* parent)
    : QWidget(parent), bubble_(new Bubble(Theme::raised(), this)) {
    auto* column = new QVBoxLayout(bubble_);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(8);
    column->addWidget(
        new HuggingText(styled(script, script.characterCount()), views::Fonts::system(13), Theme::ink(), bubble_));
    if (script.attachment()) {
        column->addWidget(attachmentChip(QString::fromStdString(*script.attachment()), bubble_), 0, Qt::AlignLeft);
    }
    placeTrailing(this, bubble_, 0);
    setAccessibleName(QStringLiteral("You: ") + QString::fromStdString(script.text()));
}

}  // namespace dorediz::conversation
