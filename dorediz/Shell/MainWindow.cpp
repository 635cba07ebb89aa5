#include "dorediz/Shell/MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>
#include <QUndoStack>
#include <QWindow>

#include <unistd.h>

#include "dorediz/Views/Theme.h"
#include "platform/desktop/WindowList.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::shell {

MainWindow::MainWindow(QWidget* root) {
    platform::MainThread::assertCurrent("MainWindow");
    setObjectName(identifier);
    setWindowTitle("dorediz");
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, views::Theme::window());
    palette.setColor(QPalette::Highlight, views::Theme::brand());
    palette.setColor(QPalette::Link, views::Theme::brand());
    setPalette(palette);
    if (!root) {
        root = new QWidget;
        root->setAutoFillBackground(true);
    }
    // The content's minimum holds the window's; the menu bar comes on top of it.
    root->setMinimumSize(minimumWidth, minimumHeight);
    setCentralWidget(root);
    resize(minimumWidth, minimumHeight);
}

void MainWindow::open() {
    if (!placed_) {
        placed_ = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QSize size = sizeHint().expandedTo(minimumSizeHint()).expandedTo(this->size());
            const QRect area = screen->availableGeometry();
            move(area.x() + std::max(0, (area.width() - size.width()) / 2),
                 area.y() + std::max(0, (area.height() - size.height()) / 2));
        }
    }
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void MainWindow::bringForward() {
    if (!isVisible()) {
        open();
        return;
    }
    raise();
    activateWindow();
    // As a pager asks: the manager may refuse an application's own request for the focus.
    platform::WindowList windows;
    windows.activate(static_cast<std::int32_t>(::getpid()));
}

void MainWindow::setFloating(bool floating) {
    if (QWindow* handle = windowHandle()) {
        // On the platform window: the widget would be hidden and made again.
        handle->setFlag(Qt::WindowStaysOnTopHint, floating);
    } else {
        setWindowFlag(Qt::WindowStaysOnTopHint, floating);
    }
}

bool MainWindow::floating() const {
    const QWindow* handle = windowHandle();
    return (handle ? handle->flags() : windowFlags()).testFlag(Qt::WindowStaysOnTopHint);
}

void MainWindow::clearUndo() {
    for (QUndoStack* stack : undoGroup_.stacks()) {
        stack->clear();
    }
    for (QTextEdit* edit : findChildren<QTextEdit*>()) {
        edit->document()->clearUndoRedoStacks();
    }
    for (QPlainTextEdit* edit : findChildren<QPlainTextEdit*>()) {
        edit->document()->clearUndoRedoStacks();
    }
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        // Setting the text is the line edit's only way to forget its history.
        const int cursor = edit->cursorPosition();
        edit->setText(edit->text());
        edit->setCursorPosition(cursor);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (onWillClose) {
        onWillClose();
    }
    event->accept();  // hidden, never destroyed: the app has no window to quit with
}

}  // namespace dorediz::shell
