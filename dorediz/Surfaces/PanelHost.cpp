#include "dorediz/Surfaces/PanelHost.h"

#include <QEvent>
#include <QPalette>

#include "dorediz/Views/Theme.h"
#include "dorediz/Surfaces/WidgetSizeKey.h"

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
