/*
 * Paints a mock video meeting, a coach panel below it and a place for the docked widget at the
 * right, and passes the person's clicks on to the practice call. The constructor builds the
 * lasting parts; later changes in the call, the app model or the preview post one refresh(), which
 * reads fresh inputs, turns them into state values for meeting, coach and widget place, and
 * applies them. Applying sets texts, visibility and fade targets, and layoutAll() then places the
 * parts. The fades live in Motion, whose values the painters read as they draw and whose callbacks
 * repaint or lay out again.
 */
#include "dorediz/Onboarding/Practice/Views/PracticeCallView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <map>
#include <tuple>
#include <cmath>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/Practice/Views/PracticeVideoView.h"
#include "dorediz/Onboarding/Practice/Views/ScreenCornerView.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/SoftPulse.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::practice {

using views::Theme;

namespace {

constexpr int stageInsetX = 12;
constexpr int stageInsetY = 48;
constexpr int tileGap = 8;
constexpr int captionMaxWidth = 640;
// Where the docked widget's visible top-left lies in its place (WidgetPlaceState::dock).
constexpr int widgetLeft = WidgetPlaceState::padH - 12;
constexpr int widgetTop = WidgetPlaceState::padTop + 20;

QColor white(double alpha) {
    QColor c(Qt::white);
    c.setAlphaF(float(alpha));
    return c;
}

QColor black(double alpha) {
    QColor c(Qt::black);
    c.setAlphaF(float(alpha));
    return c;
}

// Tinting a themed icon costs more than a whole tile's paint: each look is made once.
QPixmap symbolPixmap(std::string_view name, int size, const QColor& colour, qreal ratio) {
    // Keyed by alpha and pixel ratio too, so a screen of another scale gets its own pixmap.
    // Nothing leaves the map: callers should pass a few fixed colours and fade through the
    // painter's opacity, as the arrow does, instead of asking for a new colour on each frame.
    static std::map<std::tuple<std::string, int, QRgb, qreal>, QPixmap> made;
    const auto key = std::make_tuple(std::string(name), size, colour.rgba(), ratio);
    auto found = made.find(key);
    if (found == made.end()) {
        found = made.emplace(key, views::Symbols::pixmap(name, size, colour, ratio)).first;
    }
    return found->second;
}

bool reduceMotion() {
    return views::Accessibility::shared().reduceMotion();
}

// Plain text keeps a "<" in a caption or a heard answer from being read as markup, and clicks go
// through the label to whatever lies under it.
QLabel* text(const QString& content, int size, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(content, parent);
    l->setFont(views::Fonts::system(size, weight));
    l->setTextFormat(Qt::PlainText);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    return l;
}

void setColour(QLabel* label, const QColor& colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

// A value that eases to its target over a fixed time, or jumps there under reduce motion.
class Fade {
  public:
    // The animation belongs to the owner, but its handler captures this Fade. A Fade therefore has
    // to stay at its address, and the animation has to be cut off before the Fade goes, which the
    // view's destructor does.
    Fade(QWidget* owner, int ms) : animation_(new QVariantAnimation(owner)), ms_(ms) {
        animation_->setEasingCurve(QEasingCurve::OutCubic);
        QObject::connect(animation_, &QVariantAnimation::valueChanged, owner, [this, owner](const QVariant& v) {
            value_ = v.toDouble();
            owner->update();
            if (onChange) {
                onChange(value_);
            }
        });
    }
    void set(double target, bool animated) {
        // refresh() sets the same targets over and over; without this test each pass would restart
        // a running fade.
        if (target == target_) {
            return;
        }
        target_ = target;
        animation_->stop();
        if (!animated || reduceMotion()) {
            value_ = target;
            // No animation step will follow a jump, so the callback is called by hand.
            if (onChange) {
                onChange(value_);
            }
            return;
        }
        animation_->setDuration(ms_);
        // Starts from the value now on screen: a fade turned round at 0.4 goes back from 0.4
        // without a jump.
        animation_->setStartValue(value_);
        animation_->setEndValue(target);
        animation_->start();
    }
    // Calls onChange even when the value was already at its target. The caption strip depends on
    // that: its fade starts at 0 with a target of 0, so the first set() to 0 returns early and
    // only settling hides the strip.
    void settle() {
        animation_->stop();
        value_ = target_;
        if (onChange) {
            onChange(value_);
        }
    }
    double value() const { return value_; }
    bool running() const { return animation_->state() == QAbstractAnimation::Running; }
    int duration() const { return ms_; }
    std::function<void(double)> onChange;

  private:
    QVariantAnimation* animation_;
    int ms_;
    double value_ = 0;
    double target_ = 0;
};

// Parts that draw themselves with a callback, so each stays a plain widget.
class Painted : public QWidget {
  public:
    using Paint = std::function<void(QPainter&, const QRect&)>;
    // clicksThrough is for layers that lie over others, such as the borders, the veil and the
    // wash, which would otherwise take the clicks meant for what is below them.
    Painted(QWidget* parent, Paint paint, bool clicksThrough = false) : QWidget(parent), paint_(std::move(paint)) {
        if (clicksThrough) {
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paint_(p, rect());
    }

  private:
    Paint paint_;
};

// Wrapped plain text with extra space between its lines, which a label cannot set.
class LeadedLabel final : public QLabel {
  public:
    LeadedLabel(qreal leading, QWidget* parent) : QLabel(parent), leading_(leading) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const QMargins m = contentsMargins();
        // Rounded up, so a text 57.3 high asks for 58 and its last line is not cut.
        return int(std::ceil(lay(width - m.left() - m.right(), nullptr))) + m.top() + m.bottom();
    }
    // The height follows from the width the label has now. layoutCoach() calls heightForWidth()
    // itself, because it knows the width the label is about to get.
    QSize sizeHint() const override { return {QLabel::sizeHint().width(), heightForWidth(width())}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(palette().color(QPalette::WindowText));
        lay(contentsRect().width(), &p);
    }

  private:
    // The text's height at `width`; drawn too when a painter is given.
    qreal lay(int width, QPainter* painter) const {
        QTextLayout layout(text(), font());
        QTextOption option;
        // Breaks inside a word when the word alone is wider than the column, so a long one still
        // wraps.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        bool first = true;
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) {
                break;
            }
            // A label that has not been laid out can have a width of zero or, less its margins,
            // below it; the line then still gets a width of 1.
            line.setLineWidth(std::max(1, width));
            // The extra space goes between lines and not above the first: three lines of 34 with a
            // leading of 2 make 106.
            if (!first) {
                y += leading_;
            }
            first = false;
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        if (painter) {
            layout.draw(painter, contentsRect().topLeft());
        }
        return y;
    }

    qreal leading_;
};

// The toolbar's one working tool and the menu rows: a whole-area button that paints itself.
class PaintedButton final : public QAbstractButton {
  public:
    using Paint = std::function<void(QPainter&, const QRect&, bool hovered, bool pressed)>;
    // WA_Hover makes Qt send the hover events that event() turns into repaints.
    PaintedButton(QWidget* parent, Paint paint) : QAbstractButton(parent), paint_(std::move(paint)) {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paint_(p, rect(), underMouse(), isDown());
    }
    bool event(QEvent* e) override {
        // The hover state is read only while painting, so entering and leaving have to ask for a
        // new paint. The event still goes on to the base class.
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) {
            update();
        }
        return QAbstractButton::event(e);
    }

  private:
    Paint paint_;
};

// The meeting is one element for assistive technology: its parts are not listed.
class SingleElement final : public QAccessibleWidget {
  public:
    SingleElement(QWidget* w, QAccessible::Role role, bool hidden)
        : QAccessibleWidget(w, role), hidden_(hidden) {}
    // With no children reported, what this element offers for the meeting is the one name that
    // applyMeeting() puts on it.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (hidden_) {
            s.invisible = true;
        }
        return s;
    }

  private:
    bool hidden_;
};

// These names tie the widgets to singleElements(). A widget given another object name in the
// constructor drops back to Qt's usual interface without any error.
constexpr const char* meetingName = "practiceMeeting";
constexpr const char* placeName = "practiceWidgetPlace";
constexpr const char* iconName = "practiceCoachIcon";
constexpr const char* leavingName = "practiceCoachLeaving";
constexpr const char* arrowName = "practiceCoachArrow";

// Qt asks this factory when an object needs an accessible interface. Null means not ours, and Qt
// goes on to its other factories; a returned interface is Qt's to delete.
QAccessibleInterface* singleElements(const QString&, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (!w) {
        return nullptr;
    }
    if (w->objectName() == QLatin1String(meetingName)) {
        return new SingleElement(w, QAccessible::Grouping, false);
    }
    // The app's icon and the arrow to the widget are decoration; a sentence on its way out is
    // no longer the coach's.
    if (w->objectName() == QLatin1String(placeName) || w->objectName() == QLatin1String(iconName) ||
        w->objectName() == QLatin1String(leavingName) || w->objectName() == QLatin1String(arrowName)) {
        return new SingleElement(w, QAccessible::NoRole, true);
    }
    return nullptr;
}

void installAccessibility() {
    // The factory is registered for the whole process, so the static keeps a second view from
    // adding it again.
    static const bool installed = [] {
        QAccessible::installFactory(singleElements);
        return true;
    }();
    (void)installed;
}

QLabel* nameTag(const QString& content, QWidget* parent) {
    auto* tag = text(content, 12, QFont::Medium, Qt::white, parent);
    // The padding is part of the label's size, which is why applyMeeting() calls adjustSize()
    // after setting a tag's text and before the layout reads its height.
    tag->setStyleSheet("QLabel { background: rgba(0, 0, 0, 153); border-radius: 4px; padding: 3px 7px; }");
    return tag;
}

struct Tool {
    const char* symbol;
    const char* label;
    QColor tint;
    bool caret;
};

// The symbol row, the gap and the label are taken as 22 + 4 + 12 = 38 high and centred in r. With
// a caret the row is 17 + 3 + 7 = 27 wide, so symbol and caret are centred as a pair.
void paintTool(QPainter& p, const QRect& r, const Tool& tool) {
    const int symbol = 17;
    const int caretSize = 7;
    const int rowWidth = symbol + (tool.caret ? 3 + caretSize : 0);
    const int top = r.center().y() - (22 + 4 + 12) / 2;
    const int left = r.center().x() - rowWidth / 2;
    p.drawPixmap(QRect(left, top + (22 - symbol) / 2, symbol, symbol),
                 symbolPixmap(tool.symbol, symbol, tool.tint, p.device()->devicePixelRatioF()));
    if (tool.caret) {
        p.drawPixmap(QRect(left + symbol + 3, top + (22 - caretSize) / 2, caretSize, caretSize),
                     symbolPixmap("chevron.up", caretSize, white(0.5), p.device()->devicePixelRatioF()));
    }
    p.setFont(views::Fonts::system(10));
    p.setPen(white(0.7));
    p.drawText(QRect(r.left(), top + 26, r.width(), 14), Qt::AlignHCenter | Qt::AlignTop, tool.label);
}

// The order is part of the layout: the toolbar paints entry 0, leaves entry 1 to the real video
// button and centres the five entries after it. Adding one there also means changing the 5 in the
// toolbar's `middle`.
const std::vector<Tool>& tools() {
    static const std::vector<Tool> all = {
        {"mic.fill", "Mute", white(0.9), true},
        {"video.fill", "Stop Video", white(0.9), true},
        {"person.2.fill", "Participants", white(0.9), false},
        {"bubble.left.fill", "Chat", white(0.9), false},
        {"arrow.up.square.fill", "Share Screen", Zoom::share(), false},
        {"record.circle", "Record", white(0.9), false},
        {"face.smiling", "Reactions", white(0.9), false},
    };
    return all;
}

constexpr int toolWidth = 68;
// A menu row's label starts after the tick's room.
constexpr int menuLabelLeft = 12 + 10 + 8;
// Used by the toolbar's painter and by layoutMeeting(), so the video button lands exactly on the
// place the painter leaves free, at 6 + 68 = 74.
constexpr int toolbarLead = 6;

}  // namespace

// The running values the painters draw from. It has to exist before the widgets, whose callbacks
// refer to its fades, and it is not replaced while the view lives. Each Fade has the view as its
// owner, so each step also asks the view to repaint.
struct PracticeCallView::Motion {
    explicit Motion(PracticeCallView* v)
        : veil(v, 300), speaker(v, 200), youBorder(v, 250), caption(v, 200), menu(v, 150), place(v, 200),
          urgent(v, 250), action(v, 250), wash(new QVariantAnimation(v)), coachSlide(new QVariantAnimation(v)) {}
    Fade veil;
    Fade speaker;
    Fade youBorder;
    Fade caption;
    Fade menu;
    Fade place;
    Fade urgent;
    Fade action;  // the Skip row coming in
    QVariantAnimation* wash;
    double washValue = 0;
    QVariantAnimation* coachSlide;
    double slideValue = 1;  // 0: the new sentence entering, the old one in place; 1: swapped
    bool coachMoves = true;  // false: a cross-fade in place (reduce motion)
    // These two keep the full colours. fadeCoach() works out each frame's alpha from them, so
    // repeated fades do not wear the colour down.
    QColor coachInk = Theme::ink();
    QColor outInk = Theme::ink();
    QVariantAnimation* arrowPulse = nullptr;
    double arrowValue = 1;
};

// The order in here matters: Motion before the painters that refer to it, the widgets before the
// subscriptions, and the first refresh() before settleMotion(). The models and the call are held
// by reference and have to outlive the view; `preview` may be null.
PracticeCallView::PracticeCallView(model::AppModel& model, onboarding::OnboardingModel& onboarding,
                                   PracticeCallModel& call, upkeep::PreviewEngine* preview, QWidget* parent)
    : QWidget(parent), model_(model), onboarding_(onboarding), call_(call), preview_(preview) {
    installAccessibility();
    setObjectName("practiceCallView");
    setMinimumSize(900, 560);
    motion_ = std::make_unique<Motion>(this);

    // --- The meeting.
    meeting_ = new Painted(this, [this](QPainter& p, const QRect& r) {
        const QPainterPath outline = views::continuousRoundedRect(QRectF(r), 10);
        p.setClipPath(outline);
        p.fillRect(r, Zoom::stage());
        p.fillRect(QRect(r.left(), r.top(), r.width(), titleHeight), Zoom::title());
        // This desktop's window buttons at the right: minimise, maximise, close, in the
        // title's own grey on round buttons.
        for (int i = 0; i < 3; ++i) {
            // Counted from the right: r.right() + 1 is the true edge, 8 the margin, 22 the step,
            // and 2 centres the circle of 18 in its step. In a meeting 900 wide the buttons start
            // at 828, 850 and 872.
            const QRectF button(r.right() + 1 - 8 - (3 - i) * 22 + 2, (titleHeight - 18) / 2.0, 18, 18);
            p.setPen(Qt::NoPen);
            p.setBrush(white(0.1));
            p.drawEllipse(button);
            p.setPen(QPen(white(0.8), 1.5, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            const QPointF c = button.center();
            if (i == 0) {
                p.drawLine(QPointF(c.x() - 4, c.y() + 3), QPointF(c.x() + 4, c.y() + 3));
            } else if (i == 1) {
                p.drawRect(QRectF(c.x() - 3.5, c.y() - 3.5, 7, 7));
            } else {
                p.drawLine(QPointF(c.x() - 3.5, c.y() - 3.5), QPointF(c.x() + 3.5, c.y() + 3.5));
                p.drawLine(QPointF(c.x() - 3.5, c.y() + 3.5), QPointF(c.x() + 3.5, c.y() - 3.5));
            }
        }
        p.setFont(views::Fonts::system(12, QFont::Medium));
        p.setPen(white(0.8));
        p.drawText(QRect(r.left(), r.top(), r.width(), titleHeight), Qt::AlignCenter, "Zoom Meeting");
        const int stageTop = titleHeight;
        p.drawPixmap(QRect(12, stageTop + 12, 14, 14),
                     symbolPixmap("checkmark.shield.fill", 14, Zoom::speaker(), devicePixelRatioF()));
        // The "View" chip.
        const QFont chipFont = views::Fonts::system(11, QFont::Medium);
        const int wordWidth = QFontMetrics(chipFont).horizontalAdvance("View");
        // Padding 8, symbol 10, gap 5, the word, padding 8. The same sum gives the offset and the
        // width, so the chip's right end stays put whatever the font makes of the word.
        const QRect chip(r.right() - 10 - (8 + 10 + 5 + wordWidth + 8), stageTop + 10, 8 + 10 + 5 + wordWidth + 8,
                         QFontMetrics(chipFont).height() + 8);
        p.setPen(Qt::NoPen);
        p.setBrush(white(0.1));
        p.drawPath(views::continuousRoundedRect(QRectF(chip), 5));
        p.drawPixmap(QRect(chip.left() + 8, chip.center().y() - 5, 10, 10),
                     symbolPixmap("square.grid.2x2.fill", 10, white(0.85), devicePixelRatioF()));
        p.setFont(chipFont);
        p.setPen(white(0.85));
        p.drawText(chip.adjusted(8 + 10 + 5, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, "View");
        // The tiles and their borders.
        for (QWidget* tile : {vudaTile_, youTile_}) {
            if (!tile) {
                continue;
            }
            // The tiles are plain widgets that paint nothing themselves; their background is drawn
            // here, from the geometry layoutMeeting() gave them.
            const QRectF g(tile->geometry());
            p.setPen(Qt::NoPen);
            p.setBrush(Zoom::tile());
            p.drawPath(views::continuousRoundedRect(g, 8));
        }
        // The clip is lifted before the outline: clip paths have hard edges and would roughen the
        // smooth line.
        p.setClipping(false);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(white(0.14), 1));
        p.drawPath(views::continuousRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 10));
    });
    meeting_->setObjectName(meetingName);

    // Makes a painter that holds its fade by reference and so follows the running value. The pen
    // is 3 wide and the path lies 1.5 in, which keeps the whole line inside the tile.
    auto border = [](Fade& fade, QColor colour) {
        return [&fade, colour](QPainter& p, const QRect& r) {
            if (fade.value() <= 0) {
                return;
            }
            QColor c = colour;
            c.setAlphaF(float(fade.value()));
            p.setPen(QPen(c, 3));
            p.setBrush(Qt::NoBrush);
            p.drawPath(views::continuousRoundedRect(QRectF(r).adjusted(1.5, 1.5, -1.5, -1.5), 8));
        };
    };
    vudaTile_ = new QWidget(meeting_);
    vudaTile_->setAttribute(Qt::WA_TransparentForMouseEvents);
    avatar_ = new QWidget(vudaTile_);
    auto* avatarColumn = new QVBoxLayout(avatar_);
    avatarColumn->setContentsMargins(0, 0, 0, 0);
    avatarColumn->setSpacing(10);
    avatarColumn->addStretch();
    auto* square = new Painted(avatar_, [](QPainter& p, const QRect& r) {
        p.setPen(Qt::NoPen);
        p.setBrush(Zoom::avatar());
        p.drawPath(views::continuousRoundedRect(QRectF(r), 16));
        p.setPen(Qt::white);
        p.setFont(views::Fonts::system(30, QFont::DemiBold));
        p.drawText(r, Qt::AlignCenter, "V");
    });
    square->setFixedSize(72, 72);
    avatarColumn->addWidget(square, 0, Qt::AlignHCenter);
    avatarStatus_ = text({}, 12, QFont::Normal, white(0.6), avatar_);
    avatarColumn->addWidget(avatarStatus_, 0, Qt::AlignHCenter);
    avatarColumn->addStretch();
    // Only the real player has pictures; a scripted one leaves the tile empty.
    if (auto* player = dynamic_cast<PracticePlayer*>(&call_.player())) {
        video_ = new PracticeVideoView(*player, vudaTile_);
    }
    vudaTag_ = nameTag(QString::fromUtf8("Vuda \u00b7 dorediz"), vudaTile_);
    // Kept in no member: the tile owns it, and layoutMeeting() finds it among the tile's children
    // and stretches it to the tile.
    new Painted(vudaTile_, border(motion_->speaker, Zoom::speaker()), true);

    youTile_ = new QWidget(meeting_);
    youTile_->setAttribute(Qt::WA_TransparentForMouseEvents);
    youMessage_ = text({}, 12, QFont::Normal, white(0.6), youTile_);
    youMessage_->setAlignment(Qt::AlignCenter);
    surface_ = new surfaces::FrameSurfaceView(youTile_);
    surface_->setCornerRadius(8);
    if (preview_) {
        surface_->setDisplay(&preview_->display());
    }
    youTag_ = nameTag({}, youTile_);
    new Painted(youTile_, border(motion_->youBorder, Theme::brand()), true);
    youPulse_ = new views::SoftPulse(
        youTile_, [](const QRectF& r) { return views::continuousRoundedRect(r, 8); }, 12);

    captionStrip_ = new Painted(
        meeting_,
        [this](QPainter& p, const QRect& r) {
            p.setPen(Qt::NoPen);
            p.setBrush(black(0.82 * motion_->caption.value()));
            p.drawPath(views::continuousRoundedRect(QRectF(r), 6));
        },
        true);
    auto* captionRow = new QHBoxLayout(captionStrip_);
    captionRow->setContentsMargins(14, 7, 14, 7);
    captionRow->setSpacing(8);
    captionName_ = text("Vuda", 15, QFont::DemiBold, white(0.65), captionStrip_);
    captionText_ = text({}, 15, QFont::Normal, Qt::white, captionStrip_);
    captionText_->setWordWrap(true);
    captionRow->addWidget(captionName_, 0, Qt::AlignTop);
    captionRow->addWidget(captionText_, 1, Qt::AlignTop);
    // Faded by their colours: an opacity effect would not reach screenshots.
    motion_->caption.onChange = [this](double v) {
        setColour(captionName_, white(0.65 * v));
        setColour(captionText_, white(v));
        captionStrip_->setVisible(v > 0);
        captionStrip_->update();
    };

    // --- The toolbar.
    toolbar_ = new Painted(meeting_, [](QPainter& p, const QRect& r) {
        p.fillRect(r, Zoom::bar());
        const auto& all = tools();
        int x = r.left() + toolbarLead;
        paintTool(p, QRect(x, r.top(), toolWidth, r.height()), all[0]);
        x += 2 * toolWidth;  // the video tool is a button of its own
        const int middle = 5 * toolWidth;
        const QFont endFont = views::Fonts::system(12, QFont::DemiBold);
        const int endWidth = QFontMetrics(endFont).horizontalAdvance("End") + 28;
        // What is left between the video button and End. In a bar 860 wide with an End button of
        // 52, x is 142 and free is 651, so the five tools, 340 wide, start at 142 + 155 = 297.
        // With less than 340 free they start right after the video button.
        const int free = r.right() - 14 - endWidth - x;
        x += std::max(0, (free - middle) / 2);
        for (std::size_t i = 2; i < all.size(); ++i) {
            paintTool(p, QRect(x, r.top(), toolWidth, r.height()), all[i]);
            x += toolWidth;
        }
        const int endHeight = QFontMetrics(endFont).height() + 12;
        const QRect end(r.right() - 14 - endWidth, r.center().y() - endHeight / 2, endWidth, endHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(Zoom::end());
        p.drawPath(views::continuousRoundedRect(QRectF(end), 7));
        p.setFont(endFont);
        p.setPen(Qt::white);
        p.drawText(end, Qt::AlignCenter, "End");
    });
    videoTool_ = new PaintedButton(toolbar_, [this](QPainter& p, const QRect& r, bool, bool) {
        // Worked out from the current inputs at each paint, so a change of state needs no more
        // than an update() of the button.
        const VideoToolState s = VideoToolState::of(inputs(), cameraMenuOpen_);
        const QRectF back = QRectF(r).adjusted(0, 4, 0, -4);
        if (s.menuOpen) {
            p.setPen(Qt::NoPen);
            p.setBrush(white(0.12));
            p.drawPath(views::continuousRoundedRect(back, 8));
        }
        if (s.asks) {
            p.setPen(QPen(Theme::brand(), 2));
            p.setBrush(Qt::NoBrush);
            p.drawPath(views::continuousRoundedRect(back.adjusted(1, 1, -1, -1), 8));
        }
        paintTool(p, r, tools()[1]);
    });
    videoTool_->setAccessibleName("Stop Video, camera menu");
    QObject::connect(videoTool_, &QAbstractButton::clicked, this, [this] { setCameraMenuOpen(!cameraMenuOpen_); });
    toolPulse_ = new views::SoftPulse(
        videoTool_, [](const QRectF& r) { return views::continuousRoundedRect(r.adjusted(0, 4, 0, -4), 8); }, 10);

    veil_ = new Painted(
        meeting_,
        [this](QPainter& p, const QRect& r) {
            if (motion_->veil.value() > 0) {
                // Clipped to the meeting's own corner radius, so the dimming shows no square
                // corners outside the rounded window.
                p.setClipPath(views::continuousRoundedRect(QRectF(r), 10));
                p.fillRect(r, black(motion_->veil.value()));
            }
        },
        true);

    menu_ = new Painted(meeting_, [this](QPainter& p, const QRect& r) {
        p.setOpacity(motion_->menu.value());
        // A widget cannot paint outside itself, so it is larger than the visible panel by the room
        // its shadow needs: 12 at the sides, 4 above and 20 below. layoutMeeting() counts the same
        // margins.
        const QRectF panel = QRectF(r).adjusted(12, 4, -12, -20);
        for (int i = 6; i > 0; --i) {  // the shadow, soft and 4 down
            p.setPen(Qt::NoPen);
            // Six shapes of 0.0625 black lie over each other: one at the outer rim, six next to
            // the panel, where they add up to about 0.32. The widest reaches 6 out at the sides, 2
            // above and 10 below, within the margins.
            p.setBrush(black(0.5 / 8));
            p.drawPath(views::continuousRoundedRect(panel.adjusted(-i, -i + 4, i, i + 4), 8 + i));
        }
        p.setBrush(QColor::fromRgbF(0.2f, 0.2f, 0.2f));
        p.setPen(QPen(white(0.12), 1));
        p.drawPath(views::continuousRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), 8));
        const QFont heading = views::Fonts::system(11, QFont::Medium);
        p.setFont(heading);
        p.setPen(white(0.5));
        p.drawText(QRectF(panel.left() + 12, panel.top() + 8, panel.width() - 24, QFontMetrics(heading).height()),
                   Qt::AlignLeft | Qt::AlignVCenter, CameraMenu::heading);
        if (!menuRows_.empty()) {
            // The line takes the middle of the 9 that layoutMeeting() puts before the last row: 4
            // free, 1 of line, 4 free.
            p.fillRect(QRectF(panel.left(), menuRows_.back()->y() - 5, panel.width(), 1), white(0.1));
        }
    });
    // A child does not take over its parent's painter opacity, so the rows read the fade
    // themselves and are repainted with it. At 0 the menu is hidden, since a panel that is merely
    // transparent would still take clicks.
    motion_->menu.onChange = [this](double v) {
        menu_->setVisible(v > 0);
        for (QAbstractButton* row : menuRows_) {
            row->update();
        }
        if (v > 0) {
            menu_->raise();
        }
    };
    menu_->hide();

    // --- The coach panel.
    coach_ = new Painted(this, [this](QPainter& p, const QRect& r) {
        const double u = motion_->urgent.value();
        const QColor calm = Theme::bar();
        const QColor hot = Theme::brand();
        // Each channel moves from the calm to the hot colour by the same share: at u = 0.25 the
        // panel is a quarter of the way.
        const QColor back = QColor::fromRgbF(float(calm.redF() + (hot.redF() - calm.redF()) * u),
                                             float(calm.greenF() + (hot.greenF() - calm.greenF()) * u),
                                             float(calm.blueF() + (hot.blueF() - calm.blueF()) * u));
        p.fillRect(r, back);
        p.fillRect(QRect(r.left(), r.top(), r.width(), 3), Theme::brand());
    });
    coach_->setObjectName("practiceCoach");
    coach_->setAccessibleName("Coach");
    icon_ = new QLabel(coach_);
    icon_->setObjectName(iconName);
    icon_->setFixedSize(48, 48);
    icon_->setAccessibleName({});
    {
        QIcon app = QGuiApplication::windowIcon();
        // Twice the pixels with a pixel ratio of 2: sharp on a scaled screen, while the painter
        // below goes on counting in 48 by 48.
        QPixmap pixmap(48 * 2, 48 * 2);
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        if (!app.isNull()) {
            app.paint(&p, QRect(0, 0, 48, 48));
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::well());
            p.drawPath(views::continuousRoundedRect(QRectF(0, 0, 48, 48), 11));
            p.setPen(Theme::brand());
            p.setFont(views::Fonts::system(26, QFont::Bold));
            p.drawText(QRect(0, 0, 48, 48), Qt::AlignCenter, "d");
        }
        icon_->setPixmap(pixmap);
    }
    kicker_ = text({}, 12, QFont::Bold, Theme::brand(), coach_);
    {
        QFont f = kicker_->font();
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1.3);
        kicker_->setFont(f);
    }
    // The coach text is replaced, not edited: the sentence that goes leaves on its own label.
    const auto leaded = [](int size, QFont::Weight weight, QWidget* parent) {
        auto* l = new LeadedLabel(2, parent);
        l->setFont(views::Fonts::system(size, weight));
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        return l;
    };
    coachOut_ = leaded(28, QFont::DemiBold, coach_);
    coachOut_->setObjectName(leavingName);
    coachOut_->hide();
    coachText_ = leaded(28, QFont::DemiBold, coach_);
    mic_ = new QLabel(coach_);
    mic_->setPixmap(symbolPixmap("mic.fill", 13, black(0.7), 2));
    heard_ = text({}, 15, QFont::Medium, black(0.7), coach_);
    finish_ = new PaintedButton(coach_, [](QPainter& p, const QRect& r, bool, bool pressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(pressed ? QColor(40, 40, 40) : QColor(Qt::black));
        p.drawPath(views::continuousRoundedRect(QRectF(r), 10));
        const QFont f = views::Fonts::system(15, QFont::DemiBold);
        const QString label = "Put it in my call app";
        const int w = QFontMetrics(f).horizontalAdvance(label);
        const int x = r.center().x() - (w + 8 + 12) / 2;
        p.setFont(f);
        p.setPen(Theme::brand());
        p.drawText(QRect(x, r.top(), w + 2, r.height()), Qt::AlignVCenter | Qt::AlignLeft, label);
        p.drawPixmap(QRect(x + w + 8, r.center().y() - 6, 12, 12),
                     symbolPixmap("arrow.right", 12, Theme::brand(), p.device()->devicePixelRatioF()));
    });
    finish_->setText("Put it in my call app");
    finish_->setAccessibleName("Put it in my call app");
    {
        const QFont f = views::Fonts::system(15, QFont::DemiBold);
        // The label, 8 of gap, 12 of arrow and 24 of padding at each side. The painter centres the
        // same label + 8 + 12, so the two sums belong together.
        finish_->setFixedSize(QFontMetrics(f).horizontalAdvance(finish_->text()) + 8 + 12 + 48,
                              QFontMetrics(f).height() + 24);
    }
    QObject::connect(finish_, &QAbstractButton::clicked, this, [this] {
        // Asked again at the click: the button shows what the last refresh saw, and a change of
        // phase may still be waiting for its own. Skip does the same with skipTakes().
        if (call_.phase() == PracticeCallModel::Phase::ended) {
            onboarding_.finishPractice();
        }
    });
    skip_ = new PaintedButton(coach_, [this](QPainter& p, const QRect& r, bool hovered, bool) {
        p.setOpacity(motion_->action.value());
        p.setPen(QPen(black(0.35), 1));
        p.setBrush(hovered ? black(0.06) : QColor(Qt::transparent));
        p.drawPath(views::continuousRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8));
        p.setFont(views::Fonts::system(15, QFont::DemiBold));
        p.setPen(black(0.75));
        p.drawText(r, Qt::AlignCenter, "Skip");
    });
    skip_->setText("Skip");
    skip_->setAccessibleName("Skip");
    {
        const QFont f = views::Fonts::system(15, QFont::DemiBold);
        skip_->setFixedSize(QFontMetrics(f).horizontalAdvance("Skip") + 32, QFontMetrics(f).height() + 16);
    }
    QObject::connect(skip_, &QAbstractButton::clicked, this, [this] {
        if (CoachState::skipTakes(inputs())) {
            call_.requestSkip();
        }
    });
    arrow_ = new Painted(
        coach_,
        [this](QPainter& p, const QRect& r) {
            // Both fades count: at the pulse's low point of 0.35, with the row half faded in, the
            // arrow is drawn at 0.175.
            p.setOpacity(motion_->arrowValue * motion_->action.value());
            p.drawPixmap(r, symbolPixmap("arrow.up.right", 28, Qt::black, devicePixelRatioF()));
        },
        true);
    motion_->action.onChange = [this](double) {
        skip_->update();
        arrow_->update();
    };
    arrow_->setObjectName(arrowName);
    arrow_->setFixedSize(28, 28);
    motion_->arrowPulse = new QVariantAnimation(this);
    motion_->arrowPulse->setDuration(900);
    // Starts and ends at 1, so the endless loop shows no jump where one round meets the next.
    motion_->arrowPulse->setKeyValueAt(0, 1.0);
    motion_->arrowPulse->setKeyValueAt(0.5, 0.35);
    motion_->arrowPulse->setKeyValueAt(1, 1.0);
    motion_->arrowPulse->setLoopCount(-1);
    QObject::connect(motion_->arrowPulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        motion_->arrowValue = v.toDouble();
        arrow_->update();
    });
    wash_ = new Painted(
        coach_,
        [this](QPainter& p, const QRect& r) {
            if (motion_->washValue > 0) {
                QColor c = Theme::brand();
                c.setAlphaF(float(motion_->washValue));
                p.fillRect(r, c);
            }
        },
        true);
    motion_->wash->setDuration(880);
    motion_->wash->setKeyValueAt(0, 0.0);
    // The flash climbs to half strength in its first 80 ms and dies away over the other 800. The
    // linear curve keeps those times true; an easing curve would shift the peak.
    motion_->wash->setKeyValueAt(80.0 / 880, 0.5);
    motion_->wash->setKeyValueAt(1, 0.0);
    motion_->wash->setEasingCurve(QEasingCurve::Linear);
    QObject::connect(motion_->wash, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        motion_->washValue = v.toDouble();
        wash_->update();
    });
    motion_->coachSlide->setDuration(250);
    motion_->coachSlide->setEasingCurve(QEasingCurve::OutCubic);
    motion_->coachSlide->setStartValue(0.0);
    motion_->coachSlide->setEndValue(1.0);
    // Each step sets the colours and then the places of both sentences, as they move while they
    // fade.
    QObject::connect(motion_->coachSlide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        motion_->slideValue = v.toDouble();
        fadeCoach();
        layoutCoach();
    });
    // Sent when the slide runs to its end and not when stop() cuts it short, so code that stops
    // the slide sets slideValue itself.
    QObject::connect(motion_->coachSlide, &QAbstractAnimation::finished, this, [this] {
        motion_->slideValue = 1;
        fadeCoach();
    });
    motion_->urgent.onChange = [this](double) { coach_->update(); };

    // The main Return key and the keypad's Enter are two different keys to Qt, hence two
    // shortcuts.
    returnKey_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
    enterKey_ = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    for (QShortcut* key : {returnKey_, enterKey_}) {
        key->setContext(Qt::WindowShortcut);
        // Off until applyCoach() shows the finish button. With window scope the keys work wherever
        // the focus is, so left on they would take Return from the rest of the window.
        key->setEnabled(false);
        QObject::connect(key, &QShortcut::activated, this, [this] {
            if (finish_->isVisible()) {
                finish_->click();
            }
        });
    }

    // --- The widget's place.
    place_ = new QWidget(this);
    place_->setObjectName(placeName);
    box_ = new Painted(
        place_,
        [this](QPainter& p, const QRect& r) {
            p.setOpacity(motion_->place.value());
            p.setPen(QPen(white(views::Accessibility::shared().increaseContrast() ? 0.4 : 0.14), 1));
            p.setBrush(Theme::bar());
            p.drawPath(views::continuousRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 16));
        },
        true);
    boxCaption_ = leaded(12, QFont::Normal, place_);
    boxCaption_->setText(WidgetPlaceState::caption);
    setColour(boxCaption_, QColor::fromRgbF(0.66f, 0.66f, 0.70f));
    // The box grows with this fade and the coach panel may have to make way for the widget, so a
    // step of it lays out the whole view.
    motion_->place.onChange = [this](double) { layoutAll(); };
    corner_ = new ScreenCornerView(place_);
    corner_->lower();
    // The corner the marker hands over is turned into a dock position and given to the app model;
    // the box painted here only marks that place.
    corner_->setOnChange([this](model::PanelCorner at) { model_.dockPracticeWidget(WidgetPlaceState::dock(at)); });

    // --- What the window follows.
    auto changed = [this](const auto&) { scheduleRefresh(); };
    watching_.push_back(call_.phase.subscribe(changed));
    watching_.push_back(call_.caption.subscribe(changed));
    watching_.push_back(call_.vudaSpeaking.subscribe(changed));
    watching_.push_back(call_.look.subscribe(changed));
    watching_.push_back(call_.doredizCamera.subscribe(changed));
    watching_.push_back(call_.waiting.subscribe(changed));
    watching_.push_back(call_.coach.subscribe(changed));
    watching_.push_back(call_.beat.subscribe(changed));
    watching_.push_back(call_.cannotHear.subscribe(changed));
    watching_.push_back(call_.heardText.subscribe(changed));
    watching_.push_back(call_.widgetSize.subscribe(changed));
    watching_.push_back(model_.cameras.subscribe(changed));
    watching_.push_back(model_.previewPauseReason.subscribe(changed));
    watching_.push_back(model_.changed.subscribe(changed));
    if (preview_) {
        watching_.push_back(preview_->frameSize.subscribe(changed));
    }
    QObject::connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { refresh(); });
    refresh();
    // The first refresh() already makes the fades jump. This also runs the callbacks of those
    // whose target was 0 from the start, so the view opens at rest with the caption strip hidden.
    settleMotion();
}

PracticeCallView::~PracticeCallView() {
    // The fades' handlers reach the motion state, which goes before the child animations do.
    for (QVariantAnimation* animation : findChildren<QVariantAnimation*>()) {
        animation->disconnect(this);
        animation->stop();
    }
    // The call and the models outlive the view, so its subscriptions have to end with it.
    watching_.clear();
}

PracticeCallInputs PracticeCallView::inputs() const {
    // The last argument is false both without a preview engine and before the engine has a frame
    // size.
    return PracticeCallInputs::read(model_, call_, preview_ && preview_->frameSize().has_value());
}

double PracticeCallView::veilOpacity() const {
    return motion_->veil.value();
}

double PracticeCallView::washOpacity() const {
    return motion_->washValue;
}

bool PracticeCallView::washing() const {
    return motion_->wash->state() == QAbstractAnimation::Running;
}

// Folds a burst of changes into one pass: the first posts a task, the others return. The QPointer
// is null if the view goes before the task runs, and a refresh() called directly in the meantime
// clears pending_, so the task finds nothing left to do.
void PracticeCallView::scheduleRefresh() {
    if (pending_) {
        return;
    }
    pending_ = true;
    QPointer<PracticeCallView> self(this);
    platform::MainThread::post([self] {
        if (self && self->pending_) {
            self->refresh();
        }
    });
}

// The apply steps come first and the layout last, because the layout asks which parts are shown
// and how tall their texts are. refreshed_ turns true only after them: while it is false they jump
// to their state instead of fading.
void PracticeCallView::refresh() {
    pending_ = false;
    const PracticeCallInputs in = inputs();
    applyMeeting(MeetingState::of(in));
    rebuildMenu();
    applyCoach(CoachState::of(in));
    applyWidgetPlace(WidgetPlaceState::of(in));
    refreshed_ = true;
    layoutAll();
    update();
}

double PracticeCallView::skipRowOpacity() const {
    return motion_->action.value();
}

bool PracticeCallView::skipRowFading() const {
    return motion_->action.running();
}

int PracticeCallView::skipRowFadeMilliseconds() const {
    return motion_->action.duration();
}

// Brings every motion of the view except the arrow's pulse and SoftPulse to its end at once.
void PracticeCallView::settleMotion() {
    for (Fade* f : {&motion_->veil, &motion_->speaker, &motion_->youBorder, &motion_->caption, &motion_->menu,
                    &motion_->place, &motion_->urgent, &motion_->action}) {
        f->settle();
    }
    motion_->wash->stop();
    motion_->washValue = 0;
    motion_->coachSlide->stop();
    // A slide that is stopped sends no finished signal, so its end value and colours are set by
    // hand.
    motion_->slideValue = 1;
    fadeCoach();
    layoutAll();
    update();
}

// Cross-fades the sentences by alpha: at 0.25 the new one has a quarter of its ink's alpha and the
// old one three quarters.
void PracticeCallView::fadeCoach() {
    const double v = motion_->slideValue;
    QColor in = motion_->coachInk;
    in.setAlphaF(float(in.alphaF() * v));
    setColour(coachText_, in);
    QColor out = motion_->outInk;
    out.setAlphaF(float(out.alphaF() * (1 - v)));
    setColour(coachOut_, out);
    // An empty old sentence is not shown at all, and at 1 the old label is gone.
    coachOut_->setVisible(v < 1 && !coachOut_->text().isEmpty());
}

// Puts a running swap at a given time. 125 of its 250 ms gives a progress of 0.875, as the cubic
// curve runs ahead early; colours and places follow through valueChanged. With no swap running it
// does nothing.
void PracticeCallView::stepCoachSwap(int ms) {
    if (motion_->coachSlide->state() == QAbstractAnimation::Running) {
        motion_->coachSlide->setCurrentTime(ms);
    }
}

double PracticeCallView::coachSwapProgress() const {
    return motion_->slideValue;
}

void PracticeCallView::applyMeeting(const MeetingState& s) {
    // False only in the first pass, so the view does not open with a row of fades.
    const bool animated = refreshed_;
    meetingState_ = s;
    meeting_->setAccessibleName(s.accessibleName);
    motion_->veil.set(s.veilOpacity, animated);
    motion_->speaker.set(s.speakerBorder ? 1 : 0, animated);
    motion_->youBorder.set(s.youHighlight ? 1 : 0, animated);
    static_cast<views::SoftPulse*>(youPulse_)->setActive(s.youHighlight);
    avatar_->setVisible(s.vuda == MeetingState::Vuda::avatar);
    if (video_) {
        video_->setVisible(s.vuda == MeetingState::Vuda::video);
    }
    avatarStatus_->setText(s.avatarStatus);
    youMessage_->setVisible(s.you == MeetingState::You::message);
    youMessage_->setText(s.youMessage);
    surface_->setVisible(s.you == MeetingState::You::preview);
    youTag_->setText(s.youTag);
    // The layout places both tags by their height, so they take the size of their text before it
    // runs.
    youTag_->adjustSize();
    vudaTag_->adjustSize();
    if (!s.caption.isEmpty()) {
        // The label may hold a version cut to two lines, so the accessible name carries the whole
        // caption. When the caption empties, the last name stays.
        captionText_->setAccessibleName(s.caption);
    }
    motion_->caption.set(s.caption.isEmpty() ? 0 : 1, animated);
    const VideoToolState tool = VideoToolState::of(inputs(), cameraMenuOpen_);
    static_cast<views::SoftPulse*>(toolPulse_)->setActive(tool.asks);
    videoTool_->update();
}

void PracticeCallView::setCameraMenuOpen(bool open) {
    if (cameraMenuOpen_ == open) {
        return;
    }
    cameraMenuOpen_ = open;
    // Asks for an animation in any case; Fade itself turns that into a jump under reduce motion.
    motion_->menu.set(open ? 1 : 0, true);
    // A full pass and not just a repaint, because the open menu also changes the video tool's look
    // and the rows may have changed since they were last built.
    refresh();
}

void PracticeCallView::rebuildMenu() {
    const PracticeCallInputs in = inputs();
    std::vector<MenuItem> items = CameraMenu::rows(in);
    // The same items need only a repaint. Keeping the buttons also keeps a press that is under
    // way: a row replaced between press and release would lose its click.
    if (items == menuItems_ && !menuRows_.empty()) {
        for (QAbstractButton* row : menuRows_) {
            row->update();
        }
        return;
    }
    menuItems_ = std::move(items);
    for (QAbstractButton* row : menuRows_) {
        delete row;
    }
    menuRows_.clear();
    for (std::size_t i = 0; i < menuItems_.size(); ++i) {
        // A row keeps its index and looks its item up when it paints or is clicked, so it carries
        // no copy of its own. The items are in place before the first row is made.
        auto* row = new PaintedButton(menu_, [this, i](QPainter& p, const QRect& r, bool hovered, bool pressed) {
            if (i >= menuItems_.size()) {
                return;
            }
            const MenuItem& item = menuItems_[i];
            p.setOpacity(motion_->menu.value());
            if (hovered || pressed) {
                p.fillRect(r, white(0.1));
            }
            const QColor ink = item.wanted ? Theme::brand() : white(0.9);
            if (item.ticked) {
                p.drawPixmap(QRect(r.left() + 12, r.center().y() - 5, 10, 10),
                             symbolPixmap("checkmark", 10, ink, p.device()->devicePixelRatioF()));
            }
            p.setFont(views::Fonts::system(13, item.wanted ? QFont::DemiBold : QFont::Normal));
            p.setPen(ink);
            p.drawText(r.adjusted(menuLabelLeft, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, item.label);
        });
        row->setText(menuItems_[i].label);
        row->setAccessibleName(menuItems_[i].label);
        QObject::connect(row, &QAbstractButton::clicked, this, [this, i] {
            if (i < menuItems_.size()) {
                // A copy, because choosing it can lead to a refresh that replaces menuItems_.
                const MenuItem item = menuItems_[i];
                choose(item);
            }
        });
        // A child made after its parent was shown stays hidden until it is shown itself.
        row->show();
        menuRows_.push_back(row);
    }
}

// Any row closes the menu; only one that CameraMenu takes as a switch, given what the call shows
// now, reaches the call.
void PracticeCallView::choose(const MenuItem& item) {
    if (CameraMenu::switchesCamera(item, call_.doredizCamera())) {
        call_.switchCamera();
    }
    setCameraMenuOpen(false);
}

void PracticeCallView::applyCoach(const CoachState& s) {
    // Compared before coachState_ takes the new state, or the text would never look changed.
    const bool textChanged = s.coachText != coachState_.coachText;
    const bool first = !refreshed_;
    coachState_ = s;
    kicker_->setText(s.kicker);
    setColour(kicker_, s.urgent ? black(0.6) : Theme::brand());
    const QColor ink = s.urgent ? QColor(Qt::black) : Theme::ink();
    motion_->urgent.set(s.urgent ? 1 : 0, !first);
    // If a swap is still running, the sentence that was entering now becomes the one that leaves,
    // and the one before it is dropped.
    if (textChanged && !first) {
        // The sentence that goes leaves in the colour it had.
        coachOut_->setText(coachText_->text());
        motion_->outInk = motion_->coachInk;
    }
    // Set only after outInk has taken the old ink; the other way round the old sentence would
    // leave in the new colour.
    motion_->coachInk = ink;
    if (textChanged || first) {
        coachText_->setText(s.coachText);
        // Qt 6.4 can post no announcement: screen readers read the change of the label's name
        // instead.
        coachText_->setAccessibleName(s.coachText);
        QAccessibleEvent renamed(coachText_, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
        if (!first) {
            // Counted under reduce motion as well, where no flash is shown.
            ++washes_;
            if (!reduceMotion()) {
                motion_->wash->stop();
                motion_->wash->start();
            }
            // With reduce motion the sentences still cross-fade, in place.
            motion_->coachMoves = !reduceMotion();
            motion_->coachSlide->stop();
            // Set by hand, so that fadeCoach() below starts the new sentence invisible whether or
            // not the slide has made its first step.
            motion_->slideValue = 0;
            motion_->coachSlide->start();
        }
    }
    // The setting can change in mid-flash. Its signal leads to refresh() and so to here, where the
    // flash ends and a running swap finishes as a fade in place.
    if (reduceMotion()) {
        motion_->wash->stop();
        motion_->washValue = 0;
        motion_->coachMoves = false;
    }
    fadeCoach();
    heard_->setVisible(s.heard != CoachState::Heard::none);
    mic_->setVisible(s.heard == CoachState::Heard::listening);
    setColour(heard_, s.heard == CoachState::Heard::said ? Theme::brand() : black(0.7));
    heard_->setText(s.heardText);
    finish_->setVisible(s.action == CoachState::Action::finish);
    // The keys follow the button, so Return does nothing here before the finish step.
    returnKey_->setEnabled(s.action == CoachState::Action::finish);
    enterKey_->setEnabled(s.action == CoachState::Action::finish);
    // The Skip row fades in each time a wait begins; it leaves at once.
    const bool skipping = s.action == CoachState::Action::skip;
    if (skipping && !skip_->isVisibleTo(coach_)) {
        // Gives the set() below a full way from 0 to 1. isVisibleTo() above asks about the
        // button's own state, whether or not the window is on screen.
        motion_->action.set(0, false);
    }
    // Only the way in is animated, and not on the first pass; going to 0 jumps.
    motion_->action.set(skipping ? 1 : 0, skipping && !first);
    skip_->setVisible(skipping);
    arrow_->setVisible(s.arrow);
    if (s.arrow && !reduceMotion()) {
        if (motion_->arrowPulse->state() != QAbstractAnimation::Running) {
            motion_->arrowPulse->start();
        }
    } else {
        motion_->arrowPulse->stop();
        // An arrow shown without its pulse stands at full strength and not wherever the last round
        // was cut off.
        motion_->arrowValue = 1;
    }
}

void PracticeCallView::applyWidgetPlace(const WidgetPlaceState& s) {
    placeState_ = s;
    motion_->place.set(s.shown ? 1 : 0, refreshed_);
    // A first answer only: layoutAll() hides the caption again when there is no room for it above
    // the coach panel.
    boxCaption_->setVisible(s.shown);
    setColour(boxCaption_, views::Accessibility::shared().increaseContrast() ? Theme::ink()
                                                                              : QColor::fromRgbF(0.66f, 0.66f, 0.70f));
}

// Gives the text unchanged if it fits in two lines. Otherwise it keeps the first line as it broke
// and squeezes the rest onto the second, ending in an ellipsis.
QString PracticeCallView::twoLines(const QString& content, const QFont& font, int width) {
    // Before the first layout there may be no width to measure against.
    if (width <= 0) {
        return content;
    }
    QTextLayout layout(content, font);
    layout.beginLayout();
    int lines = 0;
    int secondStart = 0;
    bool more = false;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        if (lines == 1) {
            secondStart = line.textStart();
        }
        // One line past the second proves the text too long, so the rest need not be laid out.
        if (++lines > 2) {
            more = true;
            break;
        }
    }
    layout.endLayout();
    if (!more) {
        return content;
    }
    // Line breaks and runs of spaces in the rest become single spaces, as it has to stand on one
    // line. The ellipsis added next shows even when the squeezed rest happens to fit; if it does
    // not, elidedText() cuts it and sets its own.
    const QString rest = content.mid(secondStart).simplified();
    return content.left(secondStart) + QFontMetrics(font).elidedText(rest + QString::fromUtf8("\u2026"),
                                                                     Qt::ElideRight, width);
}

void PracticeCallView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutAll();
}

void PracticeCallView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Stops at the coach panel's top, as the panel fills its own background.
    p.fillRect(QRect(0, 0, width(), coach_->y()), Theme::well());
    // The meeting's shadow: black 50 %, soft over 22, 10 down; drawn again only on a resize.
    const QRect m = meeting_->geometry();
    const int margin = 24;
    if (shadow_.isNull() || shadowFor_ != m.size()) {
        shadowFor_ = m.size();
        const qreal ratio = devicePixelRatioF();
        // For a meeting of 800 by 500 this is 848 by 558 before scaling: 24 of margin all round
        // and 10 more in height for the downward shift. The widest shape grows by 11 and stays
        // inside.
        shadow_ = QPixmap((QSizeF(m.size() + QSize(2 * margin, 2 * margin + 10)) * ratio).toSize());
        shadow_.setDevicePixelRatio(ratio);
        shadow_.fill(Qt::transparent);
        QPainter sp(&shadow_);
        sp.setRenderHint(QPainter::Antialiasing);
        const QRectF base(margin, margin + 10, m.width(), m.height());
        for (int i = 11; i > 0; --i) {
            sp.setPen(Qt::NoPen);
            // Eleven thin layers, one at the rim and eleven at the meeting's edge, where they add
            // up to about a third of black.
            sp.setBrush(black(0.5 / 14));
            const double grow = i;
            sp.drawPath(views::continuousRoundedRect(base.adjusted(-grow, -grow, grow, grow), 10 + grow));
        }
    }
    // The shadow's base lies at (24, 34) in the pixmap, so moving back by 24 both ways leaves it
    // exactly 10 below the meeting.
    p.drawPixmap(m.topLeft() - QPoint(margin, margin), shadow_);
}

// The coach panel comes first: its height depends on its sentence, and the meeting and the
// widget's place share what is left above it.
void PracticeCallView::layoutAll() {
    layoutCoach();
    const int topHeight = coach_->y();
    place_->setGeometry(width() - WidgetPlaceState::width, 0, WidgetPlaceState::width, topHeight);
    // 24 is kept free at the left and 8 before the widget's column. A meeting that reaches its
    // largest width is centred in this space.
    const int spaceWidth = std::max(0, width() - WidgetPlaceState::width - 24 - 8);
    const int meetingWidth = std::min(meetingMaxWidth, spaceWidth);
    meeting_->setGeometry(24 + (spaceWidth - meetingWidth) / 2, 24, meetingWidth, std::max(0, topHeight - 48));
    layoutMeeting();

    // The place: the box as high as the widget where the widget docks (12 in from the
    // corner marker and 20 below it), the caption under it, the corner marker at the padded
    // column's top-right. A caption with no room above the coach panel is left out.
    const int inner = WidgetPlaceState::width - 2 * WidgetPlaceState::padH;
    // A box of 200 is 100 high halfway through the fade. Its top stays, so it opens downwards and
    // pushes the caption ahead of it.
    const int boxHeight = int(std::lround(placeState_.boxHeight * motion_->place.value()));
    box_->setGeometry(widgetLeft, widgetTop, inner, boxHeight);
    box_->setVisible(boxHeight > 0);
    const int captionHeight = boxCaption_->heightForWidth(inner);
    const int captionTop = widgetTop + boxHeight + 8;
    boxCaption_->setGeometry(WidgetPlaceState::padH, captionTop, inner, captionHeight);
    boxCaption_->setVisible(placeState_.shown && captionTop + captionHeight <= topHeight);
    corner_->move(WidgetPlaceState::width - WidgetPlaceState::padH - 1, WidgetPlaceState::padTop);
    // After the move, so that it runs with the marker in its new place.
    corner_->report();
    update();
}

void PracticeCallView::layoutMeeting() {
    const QRect r = meeting_->rect();
    const int stageTop = titleHeight;
    const int stageHeight = std::max(0, r.height() - titleHeight - toolbarHeight);
    const int availableW = std::max(0, r.width() - 2 * stageInsetX - tileGap);
    const int availableH = std::max(0, stageHeight - 2 * stageInsetY);
    // The tiles are 16 to 9 and the tighter side decides. With 884 by 404 to share, half the width
    // is 442 and the height would allow 404 * 16 / 9 = 718, so each tile is 442 by 248.
    // Multiplying before dividing keeps the integer loss below one.
    const int tileW = std::min(availableW / 2, availableH * 16 / 9);
    const int tileH = tileW * 9 / 16;
    const int left = (r.width() - (2 * tileW + tileGap)) / 2;
    const int top = stageTop + (stageHeight - tileH) / 2;
    vudaTile_->setGeometry(left, top, tileW, tileH);
    youTile_->setGeometry(left + tileW + tileGap, top, tileW, tileH);
    for (QWidget* tile : {vudaTile_, youTile_}) {
        for (QObject* child : tile->children()) {
            // Stretches the full-size layers: avatar, video, camera surface and border. Labels and
            // the pulse are left out, and another widget added to a tile is stretched too unless
            // it is a label.
            if (auto* w = qobject_cast<QWidget*>(child); w && !qobject_cast<QLabel*>(w) && w != youPulse_) {
                w->setGeometry(tile->rect());
            }
        }
    }
    if (video_ && tileW > 0) {
        // The clip keeps the tile's rounded corners.
        video_->setMask(QRegion(views::continuousRoundedRect(QRectF(video_->rect()), 8).toFillPolygon().toPolygon()));
    }
    youMessage_->setGeometry(youTile_->rect());
    vudaTag_->move(6, tileH - 6 - vudaTag_->height());
    youTag_->move(6, tileH - 6 - youTag_->height());
    // The tags go back above the picture and the border that share their tile.
    vudaTag_->raise();
    youTag_->raise();

    // The caption strip: at most 640 wide and two lines, 10 above the stage's bottom.
    const int stripWidth = std::min(captionMaxWidth, std::max(0, r.width() - 2 * stageInsetX));
    // 28 is the strip's side margins of 14 each and 8 the space after the name, as set on
    // captionRow; a change there has to be made here too.
    const int textWidth = stripWidth - 28 - 8 - captionName_->sizeHint().width();
    const QString shown = twoLines(meetingState_.caption, captionText_->font(), textWidth);
    if (captionText_->text() != shown) {
        captionText_->setText(shown);
    }
    const QFontMetrics fm(captionText_->font());
    // A short caption gets a short strip: with the name 40 wide and the text 200, natural is 202
    // and the strip 278 of its possible 640. The 2 spare keep a rounded width from wrapping the
    // last word.
    const int natural = std::min(textWidth, fm.horizontalAdvance(shown) + 2);
    const int width = std::min(stripWidth, 28 + 8 + captionName_->sizeHint().width() + natural);
    // 14 is the row's margins of 7 above and below.
    const int height = captionText_->heightForWidth(std::max(1, natural)) + 14;
    captionStrip_->setGeometry((r.width() - width) / 2, stageTop + stageHeight - 10 - height, width, height);
    captionStrip_->raise();

    toolbar_->setGeometry(0, r.height() - toolbarHeight, r.width(), toolbarHeight);
    videoTool_->setGeometry(toolbarLead + toolWidth, 0, toolWidth, toolbarHeight);
    veil_->setGeometry(r);
    // Raised over the tiles, the caption and the toolbar. An open menu is raised again further
    // down and so stays undimmed.
    veil_->raise();

    // The menu: from the tool's bottom-leading corner, raised 60, above everything.
    int y = 4;
    // Wide enough for the longest label in the heavier weight a wanted row takes, so no row
    // cuts its label.
    int rowsWidth = 230;
    const QFontMetrics labels(views::Fonts::system(13, QFont::DemiBold));
    for (const MenuItem& item : menuItems_) {
        rowsWidth = std::max(rowsWidth, menuLabelLeft + labels.horizontalAdvance(item.label) + 12 + 1);
    }
    // 8 above the heading and 4 below it. The menu's painter puts the heading at the same 8, and y
    // starts at the panel's top margin of 4.
    const int headingHeight = 8 + QFontMetrics(views::Fonts::system(11, QFont::Medium)).height() + 4;
    y += headingHeight;
    const int rowHeight = QFontMetrics(views::Fonts::system(13)).height() + 10;
    for (std::size_t i = 0; i < menuRows_.size(); ++i) {
        // The last row stands apart from the others, below the dividing line.
        if (i + 1 == menuRows_.size()) {
            y += 9;  // the divider with 4 around it
        }
        menuRows_[i]->setGeometry(12, y, rowsWidth, rowHeight);
        y += rowHeight;
    }
    y += 4 + 20;
    const QPoint toolBottom = videoTool_->mapTo(meeting_, QPoint(0, videoTool_->height()));
    // y is now the widget's whole height with its shadow margins. Adding 20 takes the lower margin
    // back, so the visible panel ends 60 above the tool's bottom: with that bottom at 600 and y at
    // 200, the widget spans 360 to 560 and the panel ends at 540. The 12 does the same at the
    // left.
    menu_->setGeometry(toolBottom.x() - 12, toolBottom.y() - 60 - y + 20, rowsWidth + 24, y);
    if (menu_->isVisible()) {
        menu_->raise();
    }
    static_cast<views::SoftPulse*>(toolPulse_)->raise();
    (void)stageTop;
}

void PracticeCallView::layoutCoach() {
    // Laid out at full width first, because only then is the panel's top known and with it whether
    // the widget reaches into it.
    layoutCoach(width());
    // A docked widget taller than the room above the panel reaches into it: the panel's
    // sentence and its button end before the widget's column.
    const int widgetBottom = widgetTop + int(std::lround(placeState_.boxHeight * motion_->place.value()));
    if (placeState_.shown && widgetBottom > coach_->y()) {
        // One more pass is enough: a narrower column can only make the panel taller, so its top
        // does not drop below the widget again.
        layoutCoach(width() - WidgetPlaceState::width - 8);
    }
}

void PracticeCallView::layoutCoach(int w) {
    // isVisibleTo() and not isVisible(): this also runs from the constructor, before the window is
    // shown, when isVisible() is false for each part and no room would be kept for the buttons.
    const int actionWidth = finish_->isVisibleTo(coach_) ? finish_->width()
                            : skip_->isVisibleTo(coach_)
                                ? skip_->width() + (arrow_->isVisibleTo(coach_) ? 28 + 16 : 0)
                                : 0;
    const int columnLeft = 24 + 48 + 24;
    // What the icon, the margins and the action leave. With w at 1000 and a Skip of 62 plus 44 for
    // its arrow, that is 1000 - 96 - 24 - 130 = 750. The least is 100, however narrow the window.
    const int columnWidth = std::max(100, w - columnLeft - 24 - (actionWidth ? actionWidth + 24 : 0));
    const int kickerH = kicker_->sizeHint().height();
    const int textH = coachText_->heightForWidth(columnWidth);
    const int heardH = heard_->isVisibleTo(coach_) ? QFontMetrics(heard_->font()).height() : 0;
    const int columnH = kickerH + 8 + textH + (heardH ? 8 + heardH : 0);
    // 24 above and below the column, but no less than the minimum, so a one-line sentence does not
    // shrink the panel.
    const int height = std::max(coachMinHeight, columnH + 48);
    // The panel takes the full width even when its contents end at a smaller w, so the background
    // still runs under the widget's column.
    coach_->setGeometry(0, std::max(0, this->height() - height), width(), height);
    wash_->setGeometry(coach_->rect());
    // Over the texts and buttons, so the flash tints the whole panel.
    wash_->raise();
    icon_->move(24, (height - 48) / 2);
    int y = (height - columnH) / 2;
    kicker_->setGeometry(columnLeft, y, columnWidth, kickerH);
    y += kickerH + 8;
    // The new sentence rises 12 from below; the old one sinks the same 12 as it fades.
    const double swap = motion_->coachMoves ? motion_->slideValue : 1;
    // A quarter of the way in, the new sentence is still 9 below its place and the old one has
    // sunk 3. The panel's height already follows the new text.
    coachText_->setGeometry(columnLeft, y + int(std::lround((1 - swap) * 12)), columnWidth, textH);
    if (coachOut_->isVisible()) {
        coachOut_->setGeometry(columnLeft, y + int(std::lround((motion_->coachMoves ? swap : 0) * 12)), columnWidth,
                               coachOut_->heightForWidth(columnWidth));
    }
    y += textH + 8;
    // The microphone's 13 and a gap of 8; without it the heard line starts at the column's edge.
    const int micW = mic_->isVisibleTo(coach_) ? 13 + 8 : 0;
    mic_->setGeometry(columnLeft, y + (heardH - 13) / 2, 13, 13);
    heard_->setGeometry(columnLeft + micW, y, columnWidth - micW, heardH);
    // Cut from the stored text and not from the label, which may hold a shortened one, so a wider
    // window brings the dropped words back.
    heard_->setText(QFontMetrics(heard_->font()).elidedText(coachState_.heardText, Qt::ElideRight,
                                                            std::max(0, columnWidth - micW)));
    int right = w - 24;
    // Finish and Skip share this place at the right edge, as the coach state's action shows at
    // most one of them.
    finish_->move(right - finish_->width(), (height - finish_->height()) / 2);
    skip_->move(right - skip_->width(), (height - skip_->height()) / 2);
    // 16 to the left of Skip; together with its own 28 that is the 44 counted in actionWidth.
    arrow_->move(skip_->x() - 16 - 28, (height - 28) / 2);
}

}  // namespace dorediz::practice
