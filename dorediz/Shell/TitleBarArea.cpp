#include "dorediz/Shell/TitleBarArea.h"

#include <QMouseEvent>
#include <QWindow>

namespace dorediz::shell {

TitleBarArea::TitleBarArea(QWidget* parent) : QWidget(parent) {
    actionSource_ = [] { return platform::DesktopSettings().read().doubleClick; };
}

TitleBarArea* TitleBarArea::behind(QWidget& bar) {
    auto* area = new TitleBarArea(&bar);
    area->setGeometry(bar.rect());
    area->lower();
    bar.installEventFilter(area);
    area->show();
    return area;
}

bool TitleBarArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void TitleBarArea::doubleClicked(QWidget& window, Action action) {
    switch (action) {
        case Action::minimize: window.showMinimized(); break;
        case Action::none: break;
        case Action::zoom:
            if (window.isMaximized()) {
                window.showNormal();
            } else {
                window.showMaximized();
            }
            break;
    }
}

void TitleBarArea::mousePressEvent(QMouseEvent* event) {
    QWidget* top = window();
    if (!top || top == this || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The second press of a double click never comes here: Qt turns it into the double click.
    if (QWindow* handle = top->windowHandle(); handle && handle->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TitleBarArea::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget* top = window();
    if (!top || top == this || event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    doubleClicked(*top, actionSource_ ? actionSource_() : Action::zoom);
}

}  // namespace dorediz::shell
