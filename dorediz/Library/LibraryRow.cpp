#include "dorediz/Library/LibraryRow.h"

#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>

#include <cmath>
#include <map>
#include <tuple>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Hover.h"
#include "dorediz/Views/Symbols.h"

namespace dorediz::library {

namespace {

// A row as assistive technology sees it: a button with its name and the row's own value.
class RowAccessible final : public QAccessibleWidget {
  public:
    explicit RowAccessible(LibraryRow* row) : QAccessibleWidget(row, QAccessible::Button) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return static_cast<LibraryRow*>(widget())->accessibleValue();
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* rows(const QString&, QObject* object) {
    if (auto* row = qobject_cast<LibraryRow*>(object)) {
        return new RowAccessible(row);
    }
    return nullptr;
}

}  // namespace

LibraryRow::LibraryRow(QWidget* parent)
    : QAbstractButton(parent), hover_(new views::Hover(this, [this](bool) { hoverChanged(); })) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(rows);
        return true;
    }();
    (void)factoryInstalled;
}

bool LibraryRow::hovering() const {
    return hover_->hovering();
}

QFont LibraryRow::nameFont(bool emphasised) {
    return views::Fonts::system(13, emphasised ? QFont::DemiBold : QFont::Normal);
}

QString LibraryRow::oneLine(QString line, const QFont& font, int width) {
    for (QChar& c : line) {
        const char16_t u = c.unicode();
        if (u == '\n' || u == '\r' || u == '\t' || u == 0x2028 || u == 0x2029 || u == 0x0B || u == 0x0C ||
            u == 0x85) {
            c = QLatin1Char(' ');
        }
    }
    return QFontMetrics(font).elidedText(line, Qt::ElideRight, std::max(width, 0));
}

void LibraryRow::paintSymbol(QPainter& painter, const char* symbol, const QColor& colour, const QRectF& rect) {
    const int size = static_cast<int>(std::floor(std::min(rect.width(), rect.height())));
    if (size <= 0) {
        return;
    }
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    using Key = std::tuple<std::string, QRgb, int, qreal>;
    static std::map<Key, QPixmap> kept;
    const Key key{symbol, colour.rgba(), size, dpr};
    auto found = kept.find(key);
    if (found == kept.end()) {
        if (kept.size() > 64) {
            kept.clear();  // only a handful of symbols and colours are ever drawn
        }
        found = kept.emplace(key, views::Symbols::pixmap(symbol, size, colour, dpr)).first;
    }
    const QPointF at(rect.center().x() - size / 2.0, rect.center().y() - size / 2.0);
    painter.drawPixmap(QRectF(at, QSizeF(size, size)), found->second, QRectF(found->second.rect()));
}

void LibraryRow::contextMenuEvent(QContextMenuEvent* event) {
    // A row without a menu of its own lets the event go on to its parent.
    if (std::unique_ptr<QMenu> menu = contextMenu()) {
        menu->exec(event->globalPos());
    } else {
        event->ignore();
    }
}

QColor LibraryRow::outline(bool increaseContrast) {
    return QColor::fromRgbF(1, 1, 1, increaseContrast ? 0.7f : 0.36f);
}

QRectF LibraryRow::plate() const {
    return QRectF(rect()).adjusted(outside + 0.5, 0.5, -outside - 0.5, -0.5);
}

void LibraryRow::paintPlate(QPainter& painter, const QColor& fill, bool outlined, bool increaseContrast) const {
    if (!fill.isValid() && !outlined) {
        return;
    }
    const QPainterPath path = views::continuousRoundedRect(plate(), radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill.isValid()) {
        painter.fillPath(path, fill);
    }
    if (outlined) {
        QPen pen(outline(increaseContrast), 1);
        pen.setMiterLimit(10);
        painter.strokePath(path, pen);
    }
    painter.restore();
}

}  // namespace dorediz::library
