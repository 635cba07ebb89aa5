// Clicker keys (system-wide Page Down and Page Up while a deck is open and in view), the
// in-app deck keys, and the app's own hot keys.
#include <Qt>

#include <fmt/format.h>

#include "dorediz/Model/AppModel.h"

namespace dorediz::model {

namespace {

// Turns key presses into slide moves and app actions along two paths. System-wide keys are
// registered with services_.hotKeys and run callbacks that test a lifetime guard first; presses in
// the app's own windows arrive through keyPressed, which returns true only when the press was
// used. openDeckChanged steers both: it reconciles the paging keys and opens or shuts the
// in-window path through deckKeyMonitor_. In-window presses end in moveSlide, while the paging
// keys call the agent directly with the clicker source.
constexpr int controlOption = Qt::ControlModifier | Qt::AltModifier;

}  // namespace

// Only first and last look up the deck, since they need its bounds; with no deck open they do
// nothing. Previous and next go straight to the agent.
void AppModel::moveSlide(SlideMove move, AgentSession::SlideVia via) {
    switch (move) {
        case SlideMove::previous: agent().previousSlide(via); break;
        case SlideMove::next: agent().nextSlide(via); break;
        case SlideMove::first:
        case SlideMove::last: {
            const std::optional<agent::Deck> deck = agent().openDeck();
            if (deck) {
                agent().goToSlide(move == SlideMove::first ? deck->firstSlide() : deck->lastSlide(), via);
            }
            break;
        }
    }
}

// Can be called repeatedly and acts only on a difference, so it belongs after each change to the
// deck, the window or the widget. clickerKeysHeld has three states: empty when the keys are not
// wanted, true when both are registered, false when at least one is not.
void AppModel::reconcileClickerKeys() {
    const bool wanted =
        agent().openDeckID().has_value() && (activity().active || windowVisible_ || widgetShowing());
    if (!wanted) {
        pageDownHotKey_.reset();
        pageUpHotKey_.reset();
        // Tests whether a value is present, not what it is, so a stored false is cleared too.
        if (clickerKeysHeld()) {
            clickerKeysHeld.set(std::nullopt);
        }
        return;
    }
    // The Page Down handle stands for the pair. A handle that came back unregistered is kept and
    // not tried again until the keys have been released once.
    if (!pageDownHotKey_) {
        platform::Lifetime::Guard guard = lifetime_.guard();
        auto slide = [this, guard](bool forward) {
            return [this, guard, forward] {
                if (guard) {
                    forward ? agent().nextSlide(AgentSession::SlideVia::clicker)
                            : agent().previousSlide(AgentSession::SlideVia::clicker);
                }
            };
        };
        pageDownHotKey_ = services_.hotKeys->registerKey({Qt::Key_PageDown, 0, 4}, slide(true));
        pageUpHotKey_ = services_.hotKeys->registerKey({Qt::Key_PageUp, 0, 5}, slide(false));
        for (const auto* key : {&pageDownHotKey_, &pageUpHotKey_}) {
            if (!*key || !(*key)->registered()) {
                log(fmt::format("AppModel: the {} hot key is held elsewhere",
                                key == &pageDownHotKey_ ? "Page Down" : "Page Up"));
            }
        }
    }
    const bool held = pageDownHotKey_ && pageDownHotKey_->registered() && pageUpHotKey_ &&
                      pageUpHotKey_->registered();
    // An empty optional equals neither true nor false, so the first pass after a release publishes
    // even a false.
    if (clickerKeysHeld() == held) {
        return;
    }
    clickerKeysHeld.set(held);
}

void AppModel::openDeckChanged(const std::optional<std::string>& deckID) {
    reconcileClickerKeys();
    deckKeyMonitor_ = deckID.has_value();
}

bool AppModel::keyPressed(const KeyPress& event) {
    if (!deckKeyMonitor_) {
        return false;
    }
    // A press in the panel while text has focus falls through, and isStudioKey then refuses it
    // because it is not from the main window.
    if (event.window == KeyPress::Window::widgetPanel && widgetController_->hasPanel() &&
        !event.textFocus) {
        return handleDeckKey(event);
    }
    if (isStudioKey(event)) {
        return handleClickerKey(event);
    }
    return false;
}

bool AppModel::handleDeckKey(const KeyPress& event) {
    // Shift is let through here, unlike in handleClickerKey.
    if (event.control || event.alt || event.meta || !agent().openDeck()) {
        return false;
    }
    const std::optional<SlideMove> move = DeckKeys::deckKey(event.key);
    if (!move) {
        return false;
    }
    moveSlide(*move, AgentSession::SlideVia::keyboard);
    return true;
}

bool AppModel::isStudioKey(const KeyPress& event) const {
    return page() == AppPage::studio && event.window == KeyPress::Window::mainWindow &&
           !event.textFocus;
}

bool AppModel::handleClickerKey(const KeyPress& event) {
    if (event.shift || event.control || event.alt || event.meta || !agent().openDeck()) {
        return false;
    }
    const std::optional<SlideMove> move = DeckKeys::studioKey(event.key);
    if (!move) {
        return false;
    }
    moveSlide(*move, AgentSession::SlideVia::keyboard);
    return true;
}

void AppModel::registerHotKeys() {
    platform::Lifetime::Guard guard = lifetime_.guard();
    auto action = [this, guard](auto body) {
        return [this, guard, body] {
            if (guard) {
                body();
            }
        };
    };
    // Holds a pointer to the member that owns each registration, so one loop can replace them all.
    struct Key {
        std::unique_ptr<GlobalHotKey>* field;
        HotKeySpec spec;
        std::function<void()> run;
        const char* name;
    };
    Key keys[] = {
        {&widgetHotKey_, {Qt::Key_O, controlOption, 1}, action([this] { toggleWidgetFromShortcut(); }),
         "widget"},
        {&undoHotKey_, {Qt::Key_Z, controlOption, 2}, action([this] { agent().undoLast(); }), "undo"},
        {&drawHotKey_, {Qt::Key_D, controlOption, 3}, action([this] { toggleDrawing(); }), "drawing"},
        {&suggestionHotKey_, {Qt::Key_S, controlOption, 6}, action([this] { agent().showSuggestion(); }),
         "suggestion"},
    };
    for (Key& key : keys) {
        key.field->reset();  // the earlier registration goes first, so the new one can take the key
        *key.field = services_.hotKeys->registerKey(key.spec, std::move(key.run));
        // A failure is only logged; the remaining keys are still registered.
        if (!*key.field || !(*key.field)->registered()) {
            log(fmt::format("AppModel: the {} hot key could not be registered", key.name));
        }
    }
}

}  // namespace dorediz::model
