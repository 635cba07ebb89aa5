#include "dorediz/Session/SessionStageAgent.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>

namespace dorediz::session {

namespace {

// Sees each key press once, as it reaches its window, before any widget does.
class StageKeyFilter final : public QObject {
  public:
    explicit StageKeyFilter(std::function<bool(const model::StageKey&)> handler) : handler_(std::move(handler)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWindowType()) {
            return false;
        }
        model::StageKey key = SessionStageAgent::stageKey(*static_cast<QKeyEvent*>(event));
        key.activeWindow = watched == QGuiApplication::focusWindow();
        if (QObject* focus = QGuiApplication::focusObject()) {
            // Text fields are the objects that take input-method text.
            QInputMethodQueryEvent query(Qt::ImEnabled);
            QCoreApplication::sendEvent(focus, &query);
            key.textFocus = query.value(Qt::ImEnabled).toBool();
        }
        return handler_(key);
    }

  private:
    std::function<bool(const model::StageKey&)> handler_;
};

bool isGuiApplication() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

model::StageKey SessionStageAgent::stageKey(const QKeyEvent& event) {
    model::StageKey key;
    key.key = event.key();
    const Qt::KeyboardModifiers mods = event.modifiers();
    key.shift = mods.testFlag(Qt::ShiftModifier);
    key.control = mods.testFlag(Qt::ControlModifier);
    key.alt = mods.testFlag(Qt::AltModifier) || mods.testFlag(Qt::GroupSwitchModifier);
    key.meta = mods.testFlag(Qt::MetaModifier);
    // With Ctrl held the event's text is a control code; the key names the character.
    if (key.key >= 0x20 && key.key <= 0x7e) {
        key.text = std::string(1, static_cast<char>(QChar(key.key).toLower().toLatin1()));
    } else {
        key.text = event.text().toStdString();
    }
    return key;
}

std::optional<double> SessionStageAgent::refreshRate() const {
    if (!isGuiApplication()) {
        return std::nullopt;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return std::nullopt;
    }
    return screen->refreshRate();
}

model::StageAgent::KeyMonitor SessionStageAgent::monitorKeys(std::function<bool(const model::StageKey&)> handler) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return nullptr;
    }
    auto filter = std::make_shared<StageKeyFilter>(std::move(handler));
    app->installEventFilter(filter.get());
    // Removing happens when the filter object goes: QObject's destructor unregisters it.
    return filter;
}

}  // namespace dorediz::session
