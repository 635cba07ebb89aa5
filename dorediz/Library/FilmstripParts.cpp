#include "dorediz/Library/FilmstripParts.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>
#include <vector>

#include "dorediz/Library/LibraryRow.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::library {

FilmstripHeaderText::FilmstripHeaderText(QString text, const QFont& font, QWidget* parent)
    : QLabel(parent), full_(std::move(text)) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    elide();
}

void FilmstripHeaderText::setFullText(QString text) {
    if (text == full_) {
        return;
    }
    full_ = std::move(text);
    updateGeometry();
    elide();
}

QSize FilmstripHeaderText::sizeHint() const {
    return {fontMetrics().horizontalAdvance(full_) + 1, QLabel::sizeHint().height()};
}

QSize FilmstripHeaderText::minimumSizeHint() const {
    // Room for the ellipsis at least.
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + 1, QLabel::sizeHint().height()};
}

void FilmstripHeaderText::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void FilmstripHeaderText::elide() {
    // Whole until a layout has given it a width.
    const int room = testAttribute(Qt::WA_Resized) ? width() : sizeHint().width();
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, room));
}

namespace {

using views::Theme;

// A slide as assistive technology sees it: one button, selected while it is the current slide.
class ThumbnailAccessible final : public QAccessibleWidget {
  public:
    explicit ThumbnailAccessible(FilmstripThumbnail* thumbnail)
        : QAccessibleWidget(thumbnail, QAccessible::Button) {
        addControllingSignal(QLatin1String("clicked(bool)"));
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            return thumbnail()->accessibleLabel();
        }
        if (t == QAccessible::Help || t == QAccessible::Description) {
            return thumbnail()->toolTip();
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = thumbnail()->face().current;
        return s;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            thumbnail()->click();
        }
    }

  private:
    FilmstripThumbnail* thumbnail() const { return static_cast<FilmstripThumbnail*>(widget()); }
};

QAccessibleInterface* thumbnails(const QString& key, QObject* object) {
    if (key == QLatin1String(FilmstripThumbnail::staticMetaObject.className()) && object) {
        return new ThumbnailAccessible(static_cast<FilmstripThumbnail*>(object));
    }
    return nullptr;
}

// Only plain text can name a slide; anything else is turned away at once.
void offer(QDropEvent* event) {
    if (event->mimeData()->hasText()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void land(QDropEvent* event, const StripHandlers* handlers, DropTarget target, std::optional<std::int64_t> onto) {
    const bool taken = handlers && handlers->onDrop && handlers->onDrop(event->mimeData(), target, onto);
    if (taken) {
        event->acceptProposedAction();
    } else {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
}

// A tag: its words in a capsule of the hover tint, 4 px either side, 15 high.
qreal paintTag(QPainter& p, const QString& text, qreal x, qreal y) {
    const QFont font = views::Fonts::system(12, QFont::Medium);
    const qreal w = QFontMetricsF(font).horizontalAdvance(text) + 8;
    const QRectF r(x, y, w, FilmstripThumbnail::labelHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::hover());
    p.drawPath(views::continuousRoundedRect(r, r.height() / 2));
    p.setFont(font);
    p.setPen(Theme::shade(Theme::Shade::mutedGrey));
    p.drawText(r, Qt::AlignCenter, text);
    return w;
}

// The still picture of a small spinner while the render waits.
void paintBusy(QPainter& p, const QRectF& box) {
    const QRectF ring(box.center().x() - 7, box.center().y() - 7, 14, 14);
    QPen pen(Theme::shade(Theme::Shade::softGrey), 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawArc(ring, 90 * 16, -270 * 16);
}

}  // namespace

FilmstripThumbnail::FilmstripThumbnail(const StripHandlers* handlers, QWidget* parent)
    : QAbstractButton(parent), handlers_(handlers) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(thumbnails);
        return true;
    }();
    (void)factoryInstalled;
    setFocusPolicy(Qt::NoFocus);  // a click must not take the keyboard from the notes
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(boxWidth, height);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (handlers_ && handlers_->onClick) {
            handlers_->onClick(face_.index);
        }
    });
    views::repaintOnAccessibilityChange(this);
}

void FilmstripThumbnail::setFace(ThumbnailFace face) {
    if (face == face_) {
        return;
    }
    face_ = std::move(face);
    setToolTip(face_.onCamera ? QStringLiteral("On camera. Click to take it off")
                              : QStringLiteral("Put this slide on camera"));
    setAccessibleName(accessibleLabel());
    update();
}

QString FilmstripThumbnail::accessibleLabel() const {
    QString label = QStringLiteral("Slide %1").arg(face_.index + 1);
    if (face_.hidden) {
        label += QStringLiteral(", a backup");
    }
    if (face_.strip) {
        label += QStringLiteral(", camera in the strip");
    }
    if (face_.onCamera) {
        label += QStringLiteral(", on camera");
    }
    return label;
}

QMimeData* FilmstripThumbnail::dragData() const {
    auto* data = new QMimeData;
    data->setText(handlers_ && handlers_->dragTextOf ? handlers_->dragTextOf(face_.index) : QString());
    return data;
}

void FilmstripThumbnail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, boxWidth, boxHeight);
    const QPainterPath shape = views::continuousRoundedRect(box, 6);
    p.save();
    p.setClipPath(shape);
    p.fillPath(shape, Theme::well());
    if (face_.picture && !face_.picture->isNull()) {
        // Fitted at 16:9.
        const QSizeF fitted = QSizeF(16, 9).scaled(box.size(), Qt::KeepAspectRatio);
        const QRectF at(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2,
                        fitted.width(), fitted.height());
        p.drawImage(at, *face_.picture);
    } else {
        paintBusy(p, box);
    }
    if (face_.strip) {
        const QRectF mark(2.7, 2.7, 42.6, 75.6);
        const QPainterPath markShape = views::continuousRoundedRect(mark, 3.3);
        const QColor line = QColor::fromRgbF(1, 1, 1, 0.35f);
        p.setBrush(Theme::hover());
        p.setPen(QPen(line, 1));
        p.drawPath(markShape);
        p.setPen(line);
        views::Symbols::paint(p, "person.fill", QRectF(mark.center().x() - 6.5, mark.center().y() - 6.5, 13, 13));
    }
    p.restore();

    // The border: brand on camera, a brighter white for the current slide, faint otherwise.
    QPen border;
    if (face_.onCamera) {
        border = QPen(Theme::brand(), 2);
    } else if (face_.current) {
        border = QPen(LibraryRow::outline(views::Accessibility::shared().increaseContrast()), 2);
    } else {
        border = QPen(Theme::shade(Theme::Shade::hairlineWhite), 1);
    }
    p.setPen(border);
    p.setBrush(Qt::NoBrush);
    const qreal inset = border.widthF() / 2;
    p.drawPath(views::continuousRoundedRect(box.adjusted(inset, inset, -inset, -inset), 6 - inset));

    // The label row.
    const qreal y = boxHeight + 4;
    qreal x = 0;
    const QFont number = views::Fonts::system(12, QFont::DemiBold);
    const QString n = QString::number(face_.index + 1);
    p.setFont(number);
    p.setPen(face_.onCamera ? Theme::brand() : Theme::shade(Theme::Shade::softGrey));
    const qreal nw = QFontMetricsF(number).horizontalAdvance(n);
    p.drawText(QRectF(x, y, nw + 1, labelHeight), Qt::AlignLeft | Qt::AlignVCenter, n);
    x += nw + 4;
    if (face_.onCamera) {
        const QFont medium = views::Fonts::system(12, QFont::Medium);
        const QString words = QStringLiteral("On camera");
        p.setFont(medium);
        p.setPen(Theme::brand());
        const qreal w = QFontMetricsF(medium).horizontalAdvance(words);
        p.drawText(QRectF(x, y, w + 1, labelHeight), Qt::AlignLeft | Qt::AlignVCenter, words);
        x += w + 4;
    }
    if (face_.strip) {
        x += paintTag(p, QStringLiteral("Strip"), x, y) + 4;
    }
    if (face_.showing == agent::DeckEdit::Showing::original) {
        x += paintTag(p, QStringLiteral("Original"), x, y) + 4;
    } else if (face_.showing == agent::DeckEdit::Showing::nothing) {
        x += paintTag(p, QStringLiteral("Nothing"), x, y) + 4;
    }
    if (face_.hasNotes && x + 12 <= boxWidth) {
        p.setPen(Theme::shade(Theme::Shade::mutedGrey));
        views::Symbols::paint(p, "text.alignleft", QRectF(x, y + 1.5, 12, 12));
    }
}

void FilmstripThumbnail::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressedAt_ = event->position().toPoint();
    }
    QAbstractButton::mousePressEvent(event);
}

void FilmstripThumbnail::mouseMoveEvent(QMouseEvent* event) {
    if (pressedAt_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
        pressedAt_.reset();
        setDown(false);  // a drag is no click
        auto* drag = new QDrag(this);
        drag->setMimeData(dragData());
        drag->exec(Qt::MoveAction);
        return;
    }
    QAbstractButton::mouseMoveEvent(event);
}

void FilmstripThumbnail::contextMenuEvent(QContextMenuEvent* event) {
    if (handlers_ && handlers_->onMenu) {
        handlers_->onMenu(face_.index, event->globalPos());
    }
}

void FilmstripThumbnail::dragEnterEvent(QDragEnterEvent* event) { offer(event); }
void FilmstripThumbnail::dragMoveEvent(QDragMoveEvent* event) { offer(event); }
void FilmstripThumbnail::dropEvent(QDropEvent* event) {
    land(event, handlers_, DropTarget::thumbnail, face_.index);
}

FilmstripDropArea::FilmstripDropArea(DropTarget target, const StripHandlers* handlers, QWidget* parent)
    : QWidget(parent), target_(target), handlers_(handlers) {
    setAcceptDrops(true);
    if (target_ == DropTarget::backupLine) {
        setToolTip(QStringLiteral("Backups: the clicker skips them; click one to show it"));
    }
    views::repaintOnAccessibilityChange(this);
}

void FilmstripDropArea::setShowsHint(bool shows) {
    if (shows != showsHint_) {
        showsHint_ = shows;
        update();
    }
}

int FilmstripDropArea::naturalWidth() const {
    if (target_ != DropTarget::backupLine) {
        return 24;
    }
    const int words = QFontMetrics(views::Fonts::system(12, QFont::DemiBold)).horizontalAdvance("Backups");
    return 1 + 12 + std::max(words, showsHint_ ? 120 : 0);
}

void FilmstripDropArea::paintEvent(QPaintEvent*) {
    if (target_ != DropTarget::backupLine) {
        return;  // the end targets are clear
    }
    QPainter p(this);
    p.fillRect(QRectF(0, 0, 1, FilmstripThumbnail::boxHeight), Theme::shade(Theme::Shade::dividerWhite));
    const QColor muted = Theme::shade(Theme::Shade::mutedGrey);
    const QFont title = views::Fonts::system(12, QFont::DemiBold);
    const int lineHeight = QFontMetrics(title).height();
    p.setFont(title);
    p.setPen(muted);
    p.drawText(QRect(13, 0, width() - 13, lineHeight), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Backups"));
    if (showsHint_) {
        p.setFont(views::Fonts::system(12));
        p.drawText(QRect(13, lineHeight + 4, 120, FilmstripThumbnail::boxHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   QStringLiteral("Drag a slide here to keep it off the path"));
    }
}

void FilmstripDropArea::dragEnterEvent(QDragEnterEvent* event) { offer(event); }
void FilmstripDropArea::dragMoveEvent(QDragMoveEvent* event) { offer(event); }
void FilmstripDropArea::dropEvent(QDropEvent* event) { land(event, handlers_, target_, std::nullopt); }

}  // namespace dorediz::library
