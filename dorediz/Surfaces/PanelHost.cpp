#include "dorediz/Surfaces/PanelHost.h"

#include <QEvent>
#include <QPainterPath>
#include <QPalette>
#include <QRegion>

#include <algorithm>

#include "dorediz/Views/Theme.h"
#include "dorediz/Surfaces/WidgetSizeKey.h"
#include "dorediz/Surfaces/X11Connection.h"

namespace dorediz::surfaces {

PanelHost::PanelHost(QWidget* content, std::function<void(PanelSize)> report, QWidget* parent)
    : QWidget(parent), content_(content), report_(std::move(report)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(0, 0, 300, 200);
    QPalette tinted = content_->palette();
    tinted.setColor(QPalette::Highlight, views::Theme::brand());
    tinted.setColor(QPalette::Link, views::Theme::brand());
    content_->setPalette(tinted);
    content_->setParent(this);
    content_->installEventFilter(this);
    relayout();
}

void PanelHost::relayout() {
    const QSize ideal = content_->sizeHint().expandedTo(QSize(0, 0));
    content_->setGeometry(int(panel_geometry::margin), int(panel_geometry::margin), ideal.width(),
                          ideal.height());
    WidgetSizeKey::reduce(reported_, {ideal.width() + 2 * panel_geometry::margin,
                                      ideal.height() + 2 * panel_geometry::margin});
    if (report_ && ideal.width() > 0 && ideal.height() > 0) {
        report_(reported_);
    }
    shapeWindow();
}

void PanelHost::shapeWindow() {
    QWidget* top = window();
    if (top == this || content_->width() <= 0 || content_->height() <= 0) {
        return;
    }
    // An opaque window keeps its shape whatever runs.
    if (x11Compositing() && top->testAttribute(Qt::WA_TranslucentBackground)) {
        top->clearMask();
        return;
    }
    // Pills are capsules and cards round their corners by at most 16.
    const QRect shape(mapTo(top, content_->geometry().topLeft()), content_->size());
    const qreal radius = std::min<qreal>(16, shape.height() / 2.0);
    QPainterPath path;
    path.addRoundedRect(QRectF(shape), radius, radius);
    top->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

bool PanelHost::event(QEvent* event) {
    // A change of the content's ideal size (updateGeometry) arrives here.
    if (event->type() == QEvent::LayoutRequest) {
        relayout();
    }
    return QWidget::event(event);
}

bool PanelHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace dorediz::surfaces
