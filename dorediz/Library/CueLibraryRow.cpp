#include "dorediz/Library/CueLibraryRow.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include "dorediz/Library/ChangeVerb.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Hover.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::library {

namespace {

using views::Theme;
using Shade = Theme::Shade;

constexpr int gap = 4;
constexpr int titleGap = 8;
constexpr int badgeHeight = 17;
constexpr int badgePadding = 4;
constexpr int eyeSide = 30;
constexpr int eyeSymbol = 12;
constexpr int changeTop = 4;
constexpr int changeHeight = 17;
const QString undoneWords = QStringLiteral("\u00B7 Undone");

QFont smallFont(QFont::Weight weight = QFont::Normal) {
    return views::Fonts::system(12, weight);
}

int titleHeight() {
    return std::max(QFontMetrics(LibraryRow::nameFont(true)).height(), badgeHeight);
}
int textBlockHeight() {
    return titleHeight() + gap + QFontMetrics(smallFont()).height();
}
int topRowHeight() {
    return std::max(textBlockHeight(), eyeSide);
}

// The eye: a 30 × 30 plain button on a rounded plate that follows the pointer.
class EyeButton final : public QAbstractButton {
  public:
    EyeButton(CueLibraryRow* row) : QAbstractButton(row), row_(row), hover_(new views::Hover(this, [this](bool) {
                                                                          update();
                                                                      })) {
        setFixedSize(eyeSide, eyeSide);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    bool hovering() const { return hover_->hovering(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        const bool contrast = views::Accessibility::shared().increaseContrast();
        const bool on = row_->onCamera();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor plate;
        if (on) {
            plate = Theme::brand();
            plate.setAlphaF(hovering() ? 0.24f : 0.14f);
        } else if (hovering()) {
            plate = Theme::hover();
        }
        if (plate.isValid()) {
            painter.fillPath(views::continuousRoundedRect(QRectF(rect()), 6), plate);
        }
        const QRectF face((width() - eyeSymbol) / 2.0, (height() - eyeSymbol) / 2.0, eyeSymbol, eyeSymbol);
        LibraryRow::paintSymbol(painter, row_->eyeSymbol(),
                                on ? Theme::brand() : Theme::shade(Shade::mutedGrey, contrast), face);
    }

  private:
    CueLibraryRow* row_;
    views::Hover* hover_;
};

// "Undo" in semibold soft grey, at its text's size.
class UndoButton final : public QAbstractButton {
  public:
    explicit UndoButton(QWidget* parent) : QAbstractButton(parent) {
        setText(QStringLiteral("Undo"));
        setAccessibleName(text());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        const QFontMetrics metrics(smallFont(QFont::DemiBold));
        setFixedSize(metrics.horizontalAdvance(text()) + 2, changeHeight);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(smallFont(QFont::DemiBold));
        painter.setPen(Theme::shade(Shade::softGrey, views::Accessibility::shared().increaseContrast()));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

}  // namespace

CueLibraryRow::CueLibraryRow(session::AgentSession& agent, agent::CueRecord cue, QWidget* parent)
    : LibraryRow(parent), agent_(agent), cue_(std::move(cue)), now_(agent.clock().now()) {
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(rowHeight());
    eye_ = new EyeButton(this);
    connect(eye_, &QAbstractButton::clicked, this, [this] {
        const std::string id = cue_.id;
        agent_.setVisible(id, !onCamera());
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (selected()) {
            agent_.selectCue(std::nullopt);
        } else {
            agent_.selectCue(cue_.id);
        }
    });
    refresh();
}

int CueLibraryRow::rowHeight() {
    static const int height = insetY + topRowHeight() + changeTop + changeHeight + insetY;
    return height;
}

void CueLibraryRow::setCue(agent::CueRecord cue, std::optional<agent::ConversationEntry> latest) {
    cue_ = std::move(cue);
    latest_ = std::move(latest);
    refresh();
}

void CueLibraryRow::setNow(platform::Clock::WallTime now) {
    now_ = now;
    updateChangeLine();
}

bool CueLibraryRow::selected() const {
    return agent_.published.selectedCueID() == cue_.id;
}

bool CueLibraryRow::onCamera() const {
    return agent_.published.onCamera().count(cue_.id) > 0;
}

bool CueLibraryRow::eyeHovered() const {
    return static_cast<EyeButton*>(eye_)->hovering();
}

bool CueLibraryRow::setAside() const {
    return agent_.published.setAside().count(cue_.id) > 0;
}

QString CueLibraryRow::accessibleValue() const {
    QString value = selected() ? QStringLiteral("Selected, ") : QString();
    value += setAside() ? setAsideWords : onCamera() ? QStringLiteral("Visible") : QStringLiteral("Hidden");
    if (live()) {
        value += QStringLiteral(", live cue");
    }
    return value;
}

QString CueLibraryRow::detailText() const {
    if (setAside()) {
        return setAsideWords;
    }
    return onCamera() ? QString::fromStdString(cue_.summary) : QStringLiteral("Hidden from camera");
}

QColor CueLibraryRow::nameColour() const {
    return onCamera() ? Theme::ink() : Theme::shade(Shade::softGrey);
}

qreal CueLibraryRow::textOpacity() const {
    return onCamera() || views::Accessibility::shared().increaseContrast() ? 1.0 : 0.6;
}

QColor CueLibraryRow::fill() const {
    return selected() ? Theme::raised() : hovering() ? Theme::hover() : QColor();
}

void CueLibraryRow::refresh() {
    const QString name = QString::fromStdString(cue_.name);
    setAccessibleName(name);
    setToolTip(name + '\n' + (setAside() ? setAsideExplained : QString::fromStdString(cue_.summary)));
    const bool on = onCamera();
    eye_->setAccessibleName((on ? QStringLiteral("Hide ") : QStringLiteral("Show ")) + name +
                            QStringLiteral(" on camera"));
    eye_->setToolTip(on ? QStringLiteral("Hide cue from camera") : QStringLiteral("Show cue on camera"));
    eye_->update();
    updateChangeLine();
    update();
}

void CueLibraryRow::hoverChanged() {
    updateChangeLine();
    update();
}

void CueLibraryRow::focusInEvent(QFocusEvent* event) {
    LibraryRow::focusInEvent(event);
    focused_ = true;
    updateChangeLine();
    update();
}

void CueLibraryRow::focusOutEvent(QFocusEvent* event) {
    LibraryRow::focusOutEvent(event);
    focused_ = false;
    updateChangeLine();
    update();
}

QAbstractButton* CueLibraryRow::undoButton() const {
    return undo_ && !undo_->isHidden() ? undo_ : nullptr;
}

QString CueLibraryRow::changeText() const {
    if (!changeShown_ || !latest_) {
        return {};
    }
    QString text = changeVerb(*latest_, cue_);
    if (latest_->undone) {
        text += ' ' + undoneWords;
    }
    return text;
}

void CueLibraryRow::updateChangeLine() {
    bool shown = false;
    if (latest_) {
        const bool fresh = !latest_->undone && now_ - latest_->at < changeLineLifetime;
        shown = hovering() || selected() || focused_ || fresh;
    }
    const bool undoable = shown && latest_->canUndo(agent_.published.availableSnapshots());
    if (undoable && !undo_) {
        undo_ = new UndoButton(this);
        connect(undo_, &QAbstractButton::clicked, this, [this] {
            if (latest_) {
                const agent::ConversationEntry entry = *latest_;
                agent_.undo(entry);
            }
        });
    }
    if (undo_) {
        undo_->setVisible(undoable);
    }
    if (shown != changeShown_) {
        changeShown_ = shown;
        update(changeLine());
    }
    placeChildren();
}

QRect CueLibraryRow::changeLine() const {
    const int left = outside + insetX;
    return {left, insetY + topRowHeight() + changeTop, width() - 2 * left, changeHeight};
}

void CueLibraryRow::placeChildren() {
    const int right = width() - outside - insetX;
    eye_->move(right - eyeSide, insetY + (topRowHeight() - eyeSide) / 2);
    if (undo_ && !undo_->isHidden() && latest_) {
        // After the verb and "· Undone", as far as the line leaves room.
        const QRect line = changeLine();
        const QFontMetrics metrics(smallFont());
        int x = line.left() + metrics.horizontalAdvance(changeVerb(*latest_, cue_)) + gap;
        if (latest_->undone) {
            x += metrics.horizontalAdvance(undoneWords) + gap;
        }
        undo_->move(std::min(x, line.right() + 1 - undo_->width()), line.top());
    }
}

void CueLibraryRow::resizeEvent(QResizeEvent* event) {
    LibraryRow::resizeEvent(event);
    placeChildren();
}

std::unique_ptr<QMenu> CueLibraryRow::contextMenu() {
    auto menu = std::make_unique<QMenu>();
    const bool on = onCamera();
    const std::string id = cue_.id;
    connect(menu->addAction(on ? QStringLiteral("Hide") : QStringLiteral("Show")), &QAction::triggered, this,
            [this, id, on] { agent_.setVisible(id, !on); });
    if (agent_.published.cuesWithProgress().count(id)) {
        connect(menu->addAction(QStringLiteral("Reset")), &QAction::triggered, this,
                [this, id] { agent_.resetCue(id); });
    }
    menu->addSeparator();
    const std::optional<std::string> held = agent_.deleteHeld(id);
    QAction* remove = menu->addAction(QStringLiteral("Delete"));
    remove->setEnabled(!held);
    connect(remove, &QAction::triggered, this, [this, id] { agent_.deleteCue(id); });
    if (held) {
        menu->addAction(QString::fromStdString(*held))->setEnabled(false);
    }
    return menu;
}

void CueLibraryRow::move(int key) {
    int step = 0;
    switch (key) {
        case Qt::Key_Down: step = 1; break;
        case Qt::Key_Up: step = -1; break;
        case Qt::Key_Left:
        case Qt::Key_Right: break;
        default: return;
    }
    const std::vector<agent::CueRecord>& cues = agent_.published.cues();
    const std::string from = agent_.published.selectedCueID().value_or(cue_.id);
    const auto found =
        std::find_if(cues.begin(), cues.end(), [&](const agent::CueRecord& cue) { return cue.id == from; });
    if (found == cues.end()) {
        return;
    }
    const std::ptrdiff_t to = (found - cues.begin()) + step;
    if (to < 0 || to >= static_cast<std::ptrdiff_t>(cues.size())) {
        return;
    }
    agent_.selectCue(cues[static_cast<std::size_t>(to)].id);
}

void CueLibraryRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
            move(event->key());
            event->accept();
            return;
        default: LibraryRow::keyPressEvent(event);
    }
}

void CueLibraryRow::paintEvent(QPaintEvent*) {
    const bool contrast = views::Accessibility::shared().increaseContrast();
    const bool isSelected = selected();
    const bool on = onCamera();
    QPainter painter(this);
    paintPlate(painter, fill(), outlined(), contrast);

    const int left = outside + insetX;
    const int blockWidth = eye_->x() - gap - left;
    const int blockTop = insetY + (topRowHeight() - textBlockHeight()) / 2;
    const QColor muted = Theme::shade(Shade::mutedGrey, contrast);

    // The text block: dimmed off camera, except under increase contrast. Its colours carry the
    // opacity, so the glyphs blend on the fast path a painter opacity would leave.
    const qreal opacity = textOpacity();
    auto faded = [opacity](QColor colour) {
        colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
        return colour;
    };
    painter.save();
    const QFont name = nameFont(isSelected);
    const QFontMetrics nameMetrics(name);
    int nameWidth = blockWidth;
    QRect badge;
    const QFont badgeFont = smallFont(QFont::DemiBold);
    if (live()) {
        const int badgeWidth = QFontMetrics(badgeFont).horizontalAdvance(QStringLiteral("live")) + 2 * badgePadding;
        nameWidth = std::max(0, blockWidth - titleGap - badgeWidth);
        badge = QRect(0, blockTop + (titleHeight() - badgeHeight) / 2, badgeWidth, badgeHeight);
    }
    const QString title = oneLine(QString::fromStdString(cue_.name), name, nameWidth);
    painter.setFont(name);
    painter.setPen(faded(nameColour()));
    painter.drawText(QRect(left, blockTop, nameWidth, titleHeight()), Qt::AlignLeft | Qt::AlignVCenter, title);
    if (live()) {
        badge.moveLeft(left + nameMetrics.horizontalAdvance(title) + titleGap);
        QColor capsule = Theme::brand();
        capsule.setAlphaF(0.12f);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(views::continuousRoundedRect(QRectF(badge), badgeHeight / 2.0),
                         faded(on ? capsule : Theme::hover()));
        painter.setFont(badgeFont);
        painter.setPen(faded(on ? Theme::brand() : muted));
        painter.drawText(badge, Qt::AlignCenter, QStringLiteral("live"));
    }
    const QFont small = smallFont();
    painter.setFont(small);
    painter.setPen(faded(muted));
    const QString detail = oneLine(detailText(), small, blockWidth);
    painter.drawText(QRect(left, blockTop + titleHeight() + gap, blockWidth, QFontMetrics(small).height()),
                     Qt::AlignLeft | Qt::AlignVCenter, detail);
    painter.restore();

    if (changeShown_ && latest_) {
        const QRect line = changeLine();
        const QFontMetrics metrics(small);
        int room = line.width();
        if (undoButton()) {
            room -= undo_->width() + gap;
        }
        if (latest_->undone) {
            room -= metrics.horizontalAdvance(undoneWords) + gap;
        }
        QFont verbFont = small;
        verbFont.setStrikeOut(latest_->undone);
        const QString verb = oneLine(changeVerb(*latest_, cue_), verbFont, room);
        painter.setFont(verbFont);
        painter.setPen(muted);
        painter.drawText(QRect(line.left(), line.top(), room, line.height()), Qt::AlignLeft | Qt::AlignVCenter, verb);
        if (latest_->undone) {
            painter.setFont(small);
            const int x = line.left() + metrics.horizontalAdvance(verb) + gap;
            painter.drawText(QRect(x, line.top(), line.right() - x, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                             undoneWords);
        }
    }
}

}  // namespace dorediz::library
