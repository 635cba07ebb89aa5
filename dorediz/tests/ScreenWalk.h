#pragma once

// A walk over what a window shows, as a person sees it: every visible widget that carries text
// or takes a click, in window coordinates. It tells what is wrong with the screen:
//   - a text or control that another text, control or filled widget lies over, or that another
//     window of the app covers;
//   - a text that does not fit its widget (a wrapped label lower than its text at its width, a
//     plain label or a button narrower or lower than its words);
//   - a text or control cut by a widget it sits in or by the window;
//   - a text or control in a scroll area below the fold with no scroll bar saying there is
//     more, or cut at the top of the view (the page scrolled it off without the person);
//   - a control that is out of sight altogether.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace dorediz::testing {

class ScreenWalk {
  public:
    struct Part {
        QWidget* widget = nullptr;
        QRect rect;   // the widget's whole rectangle, in the window
        QRect shown;  // the part of it that can be seen
        bool text = false;
    };

    explicit ScreenWalk(QWidget& window) : window_(window) {}

    // An overlap that is meant: `over` may lie on `under` (a badge on its tile); `why` says so.
    void allowOver(std::function<bool(const QWidget* over, const QWidget* under)> meant) {
        meant_.push_back(std::move(meant));
    }
    // What another window of the app hides of this one, on the screen (default its frame).
    void seeWindowsAs(std::function<QRect(const QWidget*)> seen) { seen_ = std::move(seen); }
    // A widget whose parent clips it on purpose (a strip that scrolls sideways).
    void allowCut(std::function<bool(const QWidget*)> meant) { cuts_.push_back(std::move(meant)); }

    // What is wrong, one line a fault; empty when nothing is.
    std::vector<std::string> faults() {
        parts_.clear();
        fills_.clear();
        std::vector<std::string> out;
        collect(&window_, out);
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            const Part& a = parts_[i];
            for (std::size_t j = i + 1; j < parts_.size(); ++j) {
                const Part& b = parts_[j];
                if (related(a.widget, b.widget) || allowed(b.widget, a.widget) || allowed(a.widget, b.widget)) {
                    continue;
                }
                if (overlaps(a.shown, b.shown)) {
                    out.push_back(describe(b.widget) + " lies over " + describe(a.widget));
                }
            }
            for (QWidget* fill : fills_) {
                if (later(fill, a.widget) && !related(fill, a.widget) && !allowed(fill, a.widget) &&
                    overlaps(a.shown, shownRect(fill))) {
                    out.push_back(describe(fill) + " covers " + describe(a.widget));
                }
            }
        }
        // The app's other windows stand above this one (the floating widget, the reminders).
        const QRect frame(window_.mapToGlobal(QPoint(0, 0)), window_.size());
        for (QWidget* other : QApplication::topLevelWidgets()) {
            if (other == &window_ || !other->isVisible() || other->isMinimized() ||
                (other->windowFlags() & Qt::WindowType_Mask) == Qt::ToolTip) {
                continue;
            }
            const QRect at = seen_ ? seen_(other) : other->frameGeometry();
            if (!at.intersects(frame)) {
                continue;
            }
            for (const Part& a : parts_) {
                const QRect onScreen = a.shown.translated(frame.topLeft());
                if (overlaps(onScreen, at) && !allowed(other, a.widget)) {
                    out.push_back("the window " + describe(other) + " at " + rectText(at) + " covers " +
                                  describe(a.widget));
                }
            }
        }
        return out;
    }

    const std::vector<Part>& parts() const { return parts_; }

    static std::string describe(const QWidget* w) {
        std::string out = w->metaObject()->className();
        if (!w->objectName().isEmpty()) {
            out += " '" + w->objectName().toStdString() + "'";
        }
        const QString words = textOf(w);
        if (!words.isEmpty()) {
            out += " \"" + words.left(60).toStdString() + (words.size() > 60 ? "…" : "") + "\"";
        }
        return out;
    }

  private:
    static QString textOf(const QWidget* w) {
        if (auto* label = qobject_cast<const QLabel*>(w)) {
            return label->text();
        }
        if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
            return button->text().isEmpty() ? button->accessibleName() : button->text();
        }
        if (auto* line = qobject_cast<const QLineEdit*>(w)) {
            return line->text().isEmpty() ? line->placeholderText() : line->text();
        }
        return {};
    }

    static std::string rectText(const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    }

    // Overlaps that count: more than a hairline both ways.
    static bool overlaps(const QRect& a, const QRect& b) {
        const QRect both = a.intersected(b);
        return both.width() > 1 && both.height() > 1;
    }

    static bool related(const QWidget* a, const QWidget* b) { return a->isAncestorOf(b) || b->isAncestorOf(a); }

    bool allowed(const QWidget* over, const QWidget* under) const {
        for (const auto& meant : meant_) {
            if (meant(over, under)) {
                return true;
            }
        }
        return false;
    }

    // Whether `a` is painted after `b`: the later of the two branches where they part.
    bool later(const QWidget* a, const QWidget* b) const {
        std::vector<const QWidget*> up;
        for (const QWidget* w = a; w; w = w->parentWidget()) {
            up.push_back(w);
        }
        const QWidget* below = b;
        for (const QWidget* w = b; w; below = w, w = w->parentWidget()) {
            for (std::size_t i = 1; i < up.size(); ++i) {
                if (up[i] == w) {
                    const QObjectList& children = w->children();
                    return children.indexOf(const_cast<QWidget*>(up[i - 1])) >
                           children.indexOf(const_cast<QWidget*>(below));
                }
            }
        }
        return false;
    }

    static bool isContent(const QWidget* w) {
        if (qobject_cast<const QScrollBar*>(w)) {
            return false;
        }
        if (auto* label = qobject_cast<const QLabel*>(w)) {
            return !label->text().trimmed().isEmpty();
        }
        return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
               qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
               qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
               qobject_cast<const QAbstractSlider*>(w);
    }

    // Whether a widget paints its whole rectangle.
    static bool fills(const QWidget* w) {
        return w->autoFillBackground() || w->testAttribute(Qt::WA_OpaquePaintEvent);
    }

    static bool faded(const QWidget* w) {
        for (; w; w = w->parentWidget()) {
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
                effect && effect->isEnabled() && effect->opacity() < 0.05) {
                return true;
            }
        }
        return false;
    }

    QRect shownRect(const QWidget* w) const {
        QRect shown(w->mapTo(&window_, QPoint(0, 0)), w->size());
        for (const QWidget* up = w->parentWidget(); up && up != window_.parentWidget(); up = up->parentWidget()) {
            shown &= QRect(up->mapTo(&window_, QPoint(0, 0)), up->size());
            if (up == &window_) {
                break;
            }
        }
        return shown;
    }

    static const QAbstractScrollArea* areaOf(const QWidget* viewport) {
        auto* area = qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget());
        return area && area->viewport() == viewport ? area : nullptr;
    }

    void collect(QWidget* w, std::vector<std::string>& out) {
        if (!w->isVisible() || faded(w)) {
            return;
        }
        if (w != &window_ && w->isWindow()) {
            return;
        }
        if (isContent(w)) {
            check(w, out);
        } else if (w != &window_ && fills(w)) {
            fills_.push_back(w);
        }
        // A control's own parts (a combo box's line, a spin box's buttons) are the control.
        if (isContent(w) && !qobject_cast<const QLabel*>(w) && !qobject_cast<const QAbstractButton*>(w)) {
            return;
        }
        for (QObject* child : w->children()) {
            if (auto* cw = qobject_cast<QWidget*>(child)) {
                collect(cw, out);
            }
        }
    }

    void check(QWidget* w, std::vector<std::string>& out) {
        Part part;
        part.widget = w;
        part.rect = QRect(w->mapTo(&window_, QPoint(0, 0)), w->size());
        part.text = !textOf(w).isEmpty();
        if (w->width() <= 0 || w->height() <= 0) {
            return;
        }
        // The text against its own widget.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            const QRect inside = label->contentsRect();
            if (label->wordWrap()) {
                const int needed = label->heightForWidth(label->width());
                if (needed > label->height() + 1) {
                    out.push_back(describe(w) + " needs " + std::to_string(needed) + " px at its width " +
                                  std::to_string(label->width()) + " but has " + std::to_string(label->height()));
                }
            } else if (label->pixmap().isNull() && label->textFormat() != Qt::RichText) {
                const QFontMetrics metrics(label->font());
                const QSize needed = metrics.size(0, label->text());
                if (needed.width() > inside.width() + 1 || metrics.height() > inside.height() + 1) {
                    out.push_back(describe(w) + " needs " + std::to_string(needed.width()) + "x" +
                                  std::to_string(metrics.height()) + " but has " + std::to_string(inside.width()) +
                                  "x" + std::to_string(inside.height()));
                }
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->hasHeightForWidth()) {
            // A button whose words wrap.
            const int needed = button->heightForWidth(button->width());
            if (needed > button->height() + 1) {
                out.push_back(describe(w) + " needs " + std::to_string(needed) + " px at its width " +
                              std::to_string(button->width()) + " but has " + std::to_string(button->height()));
            }
        } else if (button && !button->text().isEmpty()) {
            const QFontMetrics metrics(button->font());
            const QSize hint = button->sizeHint();
            const bool styled = qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button);
            const int needed = styled && hint.isValid() ? hint.width() : metrics.horizontalAdvance(button->text());
            if (needed > button->width() + 1 || metrics.height() > button->height()) {
                out.push_back(describe(w) + " needs " + std::to_string(needed) + " px wide but has " +
                              std::to_string(button->width()) + "x" + std::to_string(button->height()));
            }
        }
        // The widget against what it sits in.
        // Once each: what a container cuts, its own container cuts as well.
        QRect shown = part.rect;
        bool told = false;
        for (QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
            const QRect room(up->mapTo(&window_, QPoint(0, 0)), up->size());
            const QRect before = shown;
            shown &= room;
            if (shown != before && !told && !cutAllowed(w)) {
                std::string fault;
                if (const QAbstractScrollArea* area = areaOf(up)) {
                    const std::string name = "the scroll area '" + area->objectName().toStdString() + "'";
                    if (!shown.isEmpty() && before.top() < room.top()) {
                        fault = describe(w) + " is cut at the top of " + name;
                    } else if (before.bottom() > room.bottom() && !saysMore(area->verticalScrollBar())) {
                        fault = describe(w) + " lies below the fold of " + name + " with no scroll bar saying so";
                    } else if (before.right() > room.right() && !saysMore(area->horizontalScrollBar()) &&
                               !fadesOut(area)) {
                        fault = describe(w) + " lies beyond " + name + " with no scroll bar saying so";
                    }
                } else if (up == &window_) {
                    fault = describe(w) + " at " + rectText(before) + " is cut by the window's edge " + rectText(room);
                } else {
                    fault = describe(w) + " at " + rectText(before) + " is cut by " + describe(up) + " at " +
                            rectText(room);
                }
                if (!fault.empty()) {
                    told = true;
                    out.push_back(fault);
                }
            }
            if (up == &window_) {
                break;
            }
        }
        // A label is what its words cover: a short line centred in a tile leaves the tile's
        // corners to its name tag.
        if (auto* label = qobject_cast<QLabel*>(w); label && label->pixmap().isNull()) {
            const int flags = int(QStyle::visualAlignment(label->layoutDirection(), label->alignment())) |
                              (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
            const QRect words = QFontMetrics(label->font()).boundingRect(label->contentsRect(), flags, label->text());
            shown &= words.translated(part.rect.topLeft()).adjusted(-1, -1, 1, 1);
        }
        part.shown = shown;
        if (!shown.isEmpty()) {
            parts_.push_back(part);
        }
    }

    // A strip that fades out at its end says there is more beyond it.
    static bool fadesOut(const QWidget* area) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(area->graphicsEffect());
        return effect && effect->isEnabled() && effect->opacityMask().style() != Qt::NoBrush;
    }

    static bool saysMore(const QScrollBar* bar) {
        return bar && bar->isVisible() && bar->maximum() > bar->value();
    }

    bool cutAllowed(const QWidget* w) const {
        for (const auto& meant : cuts_) {
            if (meant(w)) {
                return true;
            }
        }
        return false;
    }

    QWidget& window_;
    std::vector<Part> parts_;
    std::vector<QWidget*> fills_;
    std::vector<std::function<bool(const QWidget*, const QWidget*)>> meant_;
    std::vector<std::function<bool(const QWidget*)>> cuts_;
    std::function<QRect(const QWidget*)> seen_;
};

}  // namespace dorediz::testing
