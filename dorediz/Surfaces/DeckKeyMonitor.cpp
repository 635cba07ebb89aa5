#include "dorediz/Surfaces/DeckKeyMonitor.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace dorediz::surfaces {

namespace {

bool isTextField(const QWidget* widget) {
    if (!widget) {
        return false;
    }
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)) {
        return true;
    }
    if (auto* edit = qobject_cast<const QTextEdit*>(widget)) {
        return !edit->isReadOnly();
    }
    if (auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) {
        return !edit->isReadOnly();
    }
    return false;
}

}  // namespace

DeckKeyMonitor::DeckKeyMonitor(Handler handle, std::function<QWidget*()> widgetPanel,
                               std::function<QWidget*()> mainWindow)
    : handle_(std::move(handle)), widgetPanel_(std::move(widgetPanel)), mainWindow_(std::move(mainWindow)) {
    qApp->installEventFilter(this);
}

DeckKeyMonitor::~DeckKeyMonitor() {
    if (qApp) {
        qApp->removeEventFilter(this);
    }
}

model::KeyPress DeckKeyMonitor::describe(const QKeyEvent& event, QWidget* target, QWidget* widgetPanel,
                                         QWidget* mainWindow) {
    model::KeyPress press;
    press.key = event.key();
    const Qt::KeyboardModifiers mods = event.modifiers();
    press.shift = mods & Qt::ShiftModifier;
    press.control = mods & Qt::ControlModifier;
    press.alt = mods & Qt::AltModifier;
    press.meta = mods & Qt::MetaModifier;
    QWidget* window = target ? target->window() : nullptr;
    if (window && window == widgetPanel) {
        press.window = model::KeyPress::Window::widgetPanel;
    } else if (window && window == mainWindow) {
        press.window = model::KeyPress::Window::mainWindow;
    }
    press.textFocus = isTextField(window ? window->focusWidget() : nullptr);
    return press;
}

bool DeckKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    // Widgets only (not the QWindow hop). A press the model leaves is offered again as it
    // climbs to the parent widgets; the answer stays the same, so nothing happens twice.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType() || !handle_) {
        return false;
    }
    auto* target = static_cast<QWidget*>(watched);
    const auto& key = static_cast<const QKeyEvent&>(*event);
    const bool taken = handle_(describe(key, target, widgetPanel_ ? widgetPanel_() : nullptr,
                                        mainWindow_ ? mainWindow_() : nullptr));
    return taken;
}

}  // namespace dorediz::surfaces
