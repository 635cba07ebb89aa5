#include "dorediz/Widget/WidgetCueRow.h"

#include <QContextMenuEvent>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::widget {

using views::Accessibility;
using views::Theme;

namespace {

constexpr int dotSide = 5;
constexpr int eyeCircle = 24;
constexpr int eyeHit = 30;

QColor white(double alpha) {
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha));
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// The chip's name with the live dot before it.
class ChipSelectButton final : public QAbstractButton {
  public:
    explicit ChipSelectButton(WidgetCueChip& chip) : QAbstractButton(&chip), chip_(chip) {
        setCursor(Qt::PointingHandCursor);
        setFont(views::Fonts::system(12));
    }
    QSize sizeHint() const override {
        const WidgetCueChip::Look look = chip_.look();
        int w = 12 + QFontMetrics(font()).horizontalAdvance(text()) + 8;
        if (look.dot) {
            w += dotSide + 4;
        }
        return {w, WidgetCueChip::height};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const WidgetCueChip::Look look = chip_.look();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(look.labelOpacity);
        int x = 12;
        if (look.dot) {
            p.setPen(Qt::NoPen);
            p.setBrush(*look.dot);
            p.drawEllipse(QRectF(x, (height() - dotSide) / 2.0, dotSide, dotSide));
            x += dotSide + 4;
        }
        p.setPen(look.text);
        p.setFont(font());
        p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

  private:
    WidgetCueChip& chip_;
};

// The eye: the symbol in a 24 px circle inside a 30 px hit area.
class ChipEyeButton final : public QAbstractButton {
  public:
    explicit ChipEyeButton(WidgetCueChip& chip) : QAbstractButton(&chip), chip_(chip) {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(eyeHit, eyeHit);
    }
    double opacity = 1;

  protected:
    void paintEvent(QPaintEvent*) override {
        const WidgetCueChip::Look look = chip_.look();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity);
        const QRectF circle((width() - eyeCircle) / 2.0, (height() - eyeCircle) / 2.0, eyeCircle, eyeCircle);
        if (look.eyeCircle.alpha() > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(look.eyeCircle);
            p.drawEllipse(circle);
        }
        const std::string_view symbol = chip_.flags().shown ? "eye.fill" : "eye.slash";
        const QPixmap glyph = views::Symbols::pixmap(symbol, 12, look.eye, devicePixelRatioF());
        const QSizeF side = QSizeF(glyph.size()) / glyph.devicePixelRatio();
        p.drawPixmap(QPointF(circle.center().x() - side.width() / 2, circle.center().y() - side.height() / 2), glyph);
    }

  private:
    WidgetCueChip& chip_;
};

// The strip's mask: its last 16 px fade to transparent while more chips lie beyond.
class EdgeFade final : public QGraphicsEffect {
  public:
    bool fading = false;

  protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        QPixmap pixels = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
        if (fading && !pixels.isNull()) {
            QPainter mask(&pixels);
            mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            const qreal ratio = pixels.devicePixelRatio();
            const qreal w = pixels.width() / ratio;
            const qreal h = pixels.height() / ratio;
            QLinearGradient fade(w - WidgetCueRow::fadeWidth, 0, w, 0);
            fade.setColorAt(0, Qt::black);
            fade.setColorAt(1, Qt::transparent);
            mask.fillRect(QRectF(w - WidgetCueRow::fadeWidth, 0, WidgetCueRow::fadeWidth, h), fade);
        }
        painter->save();
        painter->setWorldTransform(QTransform());
        painter->drawPixmap(offset, pixels);
        painter->restore();
    }
};

bool sameChips(const std::vector<WidgetCueChip*>& chips, const std::vector<agent::CueRecord>& cues) {
    if (chips.size() != cues.size()) {
        return false;
    }
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const agent::CueRecord& had = chips[i]->cue();
        if (had.id != cues[i].id || had.name != cues[i].name || had.summary != cues[i].summary ||
            had.isLive() != cues[i].isLive()) {
            return false;
        }
    }
    return true;
}

}  // namespace

// --- Chip

WidgetCueChip::Flags WidgetCueChip::flagsFor(const agent::CueRecord& cue, const std::optional<std::string>& selected,
                                             const std::set<std::string>& onCamera,
                                             const std::optional<std::string>& wanted) {
    Flags flags;
    flags.selected = selected == cue.id;
    flags.shown = onCamera.count(cue.id) > 0;
    flags.wanted = wanted == cue.id && !flags.shown;
    flags.live = cue.isLive();
    return flags;
}

WidgetCueChip::Look WidgetCueChip::lookFor(const Flags& flags, bool increaseContrast, bool reduceMotion) {
    Look look;
    const QColor muted = Theme::shade(Theme::Shade::mutedGrey, increaseContrast);
    look.text = flags.shown || flags.wanted ? Theme::ink() : muted;
    look.fill = white(flags.selected ? 0.14 : 0.06);
    if (flags.wanted) {
        look.outline = Theme::brand();
        look.outlineWidth = 1.5;
    } else if (flags.selected) {
        look.outline = white(increaseContrast ? 0.7 : 0.36);
    } else {
        look.outline = Qt::transparent;
    }
    look.labelOpacity = flags.shown || flags.wanted || increaseContrast ? 1 : 0.6;
    if (flags.live) {
        look.dot = flags.shown ? Theme::brand() : muted;
    }
    look.eye = flags.wanted ? QColor(Qt::black) : flags.shown ? Theme::brand() : look.text;
    look.eyeCircle = flags.wanted ? Theme::brand() : flags.shown ? withAlpha(Theme::brand(), 0.16) : QColor(Qt::transparent);
    look.eyeSemibold = flags.wanted;
    look.breathes = flags.wanted && !reduceMotion;
    return look;
}

WidgetCueChip::WidgetCueChip(session::AgentSession& agent, agent::CueRecord cue, Flags flags, QWidget* parent)
    : QWidget(parent), agent_(agent), cue_(std::move(cue)), flags_(flags) {
    auto* select = new ChipSelectButton(*this);
    select_ = select;
    select_->setText(QString::fromStdString(cue_.name));
    auto* eye = new ChipEyeButton(*this);
    eye_ = eye;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(0);
    row->addWidget(select_, 0, Qt::AlignVCenter);
    row->addWidget(eye_, 0, Qt::AlignVCenter);
    setFixedHeight(height);
    setToolTip(QString::fromStdString(cue_.summary));
    QObject::connect(select_, &QAbstractButton::clicked, this, [this] { toggleSelection(); });
    QObject::connect(eye_, &QAbstractButton::clicked, this, [this] { toggleCamera(); });
    refresh();
}

WidgetCueChip::~WidgetCueChip() = default;

WidgetCueChip::Look WidgetCueChip::look() const {
    const Accessibility& a = Accessibility::shared();
    return lookFor(flags_, a.increaseContrast(), a.reduceMotion());
}

void WidgetCueChip::setFlags(Flags flags) {
    if (flags != flags_) {
        flags_ = flags;
        refresh();
    }
}

void WidgetCueChip::restyle() {
    refresh();
}

void WidgetCueChip::refresh() {
    const Look now = look();
    const QString name = QString::fromStdString(cue_.name);
    select_->setAccessibleName(QStringLiteral("Select ") + name);
    select_->setAccessibleDescription(flags_.selected ? QStringLiteral("Selected") : QStringLiteral("Not selected"));
    eye_->setAccessibleName((flags_.shown ? QStringLiteral("Hide ") : QStringLiteral("Show ")) + name +
                            QStringLiteral(" on camera"));
    eye_->setToolTip(flags_.shown ? QStringLiteral("Hide cue from camera") : QStringLiteral("Show cue on camera"));
    auto* eye = static_cast<ChipEyeButton*>(eye_);
    if (now.breathes && !breathe_) {
        auto* animation = new QVariantAnimation(this);
        // 1 → 0.35 over 1.6 s and back, ease in and out each way.
        animation->setDuration(3200);
        animation->setStartValue(1.0);
        animation->setKeyValueAt(0.5, 0.35);
        animation->setEndValue(1.0);
        animation->setEasingCurve(QEasingCurve::InOutSine);
        animation->setLoopCount(-1);
        QObject::connect(animation, &QVariantAnimation::valueChanged, eye, [eye](const QVariant& v) {
            eye->opacity = v.toDouble();
            eye->update();
        });
        breathe_ = animation;
        animation->start();
    } else if (!now.breathes && breathe_) {
        breathe_->stop();
        breathe_->deleteLater();
        breathe_ = nullptr;
        eye->opacity = 1;
    }
    select_->updateGeometry();
    update();
    select_->update();
    eye_->update();
}

void WidgetCueChip::toggleSelection() {
    agent_.selectCue(flags_.selected ? std::nullopt : std::optional<std::string>(cue_.id));
}

void WidgetCueChip::toggleCamera() {
    // Read at the click: the chip may not have heard of a change yet.
    const bool shown = agent_.published.onCamera().count(cue_.id) > 0;
    agent_.setVisible(cue_.id, !shown);
}

QMenu* WidgetCueChip::menu() {
    if (menu_) {
        menu_->deleteLater();
    }
    menu_ = new QMenu(this);
    const bool shown = agent_.published.onCamera().count(cue_.id) > 0;
    const std::string id = cue_.id;
    session::AgentSession* agent = &agent_;
    menu_->addAction(shown ? QStringLiteral("Hide") : QStringLiteral("Show"),
                     [agent, id, shown] { agent->setVisible(id, !shown); });
    if (agent_.published.cuesWithProgress().count(id) > 0) {
        menu_->addAction(QStringLiteral("Reset"), [agent, id] { agent->resetCue(id); });
    }
    return menu_;
}

void WidgetCueChip::paintEvent(QPaintEvent*) {
    const Look now = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    const qreal radius = capsule.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(now.fill);
    p.drawRoundedRect(capsule, radius, radius);
    if (now.outline.alpha() > 0) {
        p.setPen(QPen(now.outline, now.outlineWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(capsule, radius, radius);
    }
}

void WidgetCueChip::contextMenuEvent(QContextMenuEvent* event) {
    menu()->popup(event->globalPos());
}

// --- Row

WidgetCueRow::WidgetCueRow(session::AgentSession& agent, QWidget* parent)
    : QWidget(parent),
      agent_(agent),
      empty_(new QLabel(QStringLiteral("No cues yet"), this)),
      strip_(new QScrollArea(this)) {
    empty_->setFont(views::Fonts::system(12));
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setWidgetResizable(false);
    strip_->setAttribute(Qt::WA_TranslucentBackground);
    strip_->viewport()->setAutoFillBackground(false);
    // The panel's fill shows through the strip.
    QPalette clear = strip_->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    strip_->setPalette(clear);
    strip_->viewport()->setPalette(clear);
    strip_->setGraphicsEffect(new EdgeFade);
    QObject::connect(strip_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { refreshFade(); });
    QObject::connect(strip_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { refreshFade(); });
    setFixedHeight(WidgetCueChip::height);

    watching_.push_back(agent_.published.cues.subscribe([this](const auto&) { rebuild(); }));
    auto flags = [this](const auto&) { refreshFlags(); };
    watching_.push_back(agent_.published.selectedCueID.subscribe(flags));
    watching_.push_back(agent_.published.onCamera.subscribe(flags));
    watching_.push_back(agent_.published.practiceCueWanted.subscribe([this](const auto&) {
        refreshFlags();
        scrollToWanted();
    }));
    QObject::connect(&Accessibility::shared(), &Accessibility::changed, this, [this] { restyle(); });
    restyle();
}

void WidgetCueRow::restyle() {
    const QColor muted = Theme::shade(Theme::Shade::mutedGrey, Accessibility::shared().increaseContrast());
    empty_->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name(QColor::HexArgb)));
    for (WidgetCueChip* chip : chips_) {
        chip->restyle();
    }
}

WidgetCueRow::~WidgetCueRow() = default;

bool WidgetCueRow::moreCuesFor(double offset, double visibleWidth, double contentWidth) {
    return offset + visibleWidth < contentWidth - 4;
}

WidgetCueChip* WidgetCueRow::chip(const std::string& id) const {
    for (WidgetCueChip* c : chips_) {
        if (c->id() == id) {
            return c;
        }
    }
    return nullptr;
}

void WidgetCueRow::rebuild() {
    const std::vector<agent::CueRecord>& cues = agent_.published.cues();
    if (content_ && sameChips(chips_, cues)) {
        refreshFlags();
        return;
    }
    chips_.clear();
    auto* content = new QWidget;
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(chipSpacing);
    row->setSizeConstraint(QLayout::SetFixedSize);
    const auto& selected = agent_.published.selectedCueID();
    const auto& onCamera = agent_.published.onCamera();
    const auto& wanted = agent_.published.practiceCueWanted();
    chips_.reserve(cues.size());
    for (const agent::CueRecord& cue : cues) {
        auto* c = new WidgetCueChip(agent_, cue, WidgetCueChip::flagsFor(cue, selected, onCamera, wanted), content);
        row->addWidget(c, 0, Qt::AlignVCenter);
        chips_.push_back(c);
    }
    content->adjustSize();
    // setWidget deletes the old content, then moves the scroll bar, whose signals refresh
    // the fade: by then content_ must not name the old content.
    content_ = nullptr;
    strip_->setWidget(content);
    content_ = content;
    empty_->setVisible(cues.empty());
    strip_->setVisible(!cues.empty());
    resizeEvent(nullptr);
    scrollToWanted();
}

void WidgetCueRow::refreshFlags() {
    const auto& cues = agent_.published.cues();
    if (!sameChips(chips_, cues)) {
        return;  // the cue list's own change rebuilds
    }
    const auto& selected = agent_.published.selectedCueID();
    const auto& onCamera = agent_.published.onCamera();
    const auto& wanted = agent_.published.practiceCueWanted();
    for (std::size_t i = 0; i < cues.size(); ++i) {
        chips_[i]->setFlags(WidgetCueChip::flagsFor(cues[i], selected, onCamera, wanted));
    }
    if (content_) {
        content_->adjustSize();
    }
}

void WidgetCueRow::scrollToWanted() {
    const std::optional<std::string>& wanted = agent_.published.practiceCueWanted();
    WidgetCueChip* target = wanted ? chip(*wanted) : nullptr;
    if (!target || !content_) {
        return;
    }
    content_->adjustSize();
    const int centre = target->geometry().center().x();
    strip_->horizontalScrollBar()->setValue(centre - strip_->viewport()->width() / 2);
    refreshFade();
}

void WidgetCueRow::refreshFade() {
    const double content = content_ ? content_->width() : 0;
    moreCues_ = moreCuesFor(strip_->horizontalScrollBar()->value(), strip_->viewport()->width(), content);
    if (auto* fade = static_cast<EdgeFade*>(strip_->graphicsEffect())) {
        if (fade->fading != moreCues_) {
            fade->fading = moreCues_;
            fade->update();
        }
    }
}

QSize WidgetCueRow::sizeHint() const {
    return {WidgetCueChip::height * 4, WidgetCueChip::height};
}

void WidgetCueRow::resizeEvent(QResizeEvent* event) {
    if (event) {
        QWidget::resizeEvent(event);
    }
    empty_->setGeometry(0, 0, width(), height());
    strip_->setGeometry(0, 0, width(), height());
    refreshFade();
}

void WidgetCueRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scrollToWanted();
}

}  // namespace dorediz::widget
