// The floating call widget: showing, hiding, folding, the pill's pulse, the first-call tip and
// the keyboard hand-over.
#include <algorithm>
#include <cctype>

#include "DoredizCore/Calls/ConsumerMap.h"
#include "dorediz/Model/AppModel.h"

namespace dorediz::model {

namespace {

// Keeps the widget's visible state, its timed hints and its keyboard focus in step. showWidget,
// hideWidget and setWidgetFolded change the state, and each change to folded or open leads to
// pillShown or widgetOpened. Opening or hiding cancels the pulse and the tip, so neither outlives
// the pill it belongs to. loop_ remembers whether the widget came up by itself and whether it was
// put away during a call. The two stored keys make the pulse and the first-call tip happen once
// across runs, and practice calls do not use them up.
constexpr const char* pillSeenKey = "widget.pillSeen";
constexpr const char* firstCallTipShownKey = "widget.firstCallTipShown";

events::WidgetOpenSource eventSource(WidgetOpenSource source) {
    switch (source) {
        case WidgetOpenSource::pill: return events::WidgetOpenSource::pill;
        case WidgetOpenSource::button: return events::WidgetOpenSource::button;
        case WidgetOpenSource::shortcut: return events::WidgetOpenSource::shortcut;
        case WidgetOpenSource::automatic: return events::WidgetOpenSource::automatic;
        case WidgetOpenSource::offer: return events::WidgetOpenSource::offer;
    }
    return events::WidgetOpenSource::button;
}

std::string lowered(std::string text) {
    // The character goes in as unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The consumer's application id as the call-application lists know it.
std::string consumerApp(const std::string& consumer) {
    // A consumer missing from the map is used as its own id. Lowering matters because callAppOf
    // compares exactly, against lower-case names.
    const std::optional<core::ConsumerMap::Entry> entry = core::ConsumerMap::entry(consumer);
    return lowered(entry ? entry->bundleID : consumer);
}

}  // namespace

// Zoom and Teams by their ids on each platform (the other platform's bundle ids, Flatpak ids
// and executables); Meet runs in a browser.
std::optional<CallApp> callAppOf(const std::string& app) {
    static const char* const zoom[] = {"us.zoom.xos", "us.zoom.zoom", "zoom"};
    static const char* const teams[] = {"com.microsoft.teams2", "com.microsoft.teams",
                                        "com.github.ismaelmartinez.teams_for_linux",
                                        "teams-for-linux"};
    if (std::find(std::begin(zoom), std::end(zoom), app) != std::end(zoom)) {
        return CallApp::zoom;
    }
    if (std::find(std::begin(teams), std::end(teams), app) != std::end(teams)) {
        return CallApp::teams;
    }
    // Any browser is taken for Meet, whatever page it shows; an application that matches nothing
    // gives no value.
    if (core::ConsumerMap::isBrowser(app)) {
        return CallApp::meet;
    }
    return std::nullopt;
}

std::optional<std::string> mirroringNote(CallApp app) {
    switch (app) {
        case CallApp::zoom: return "Cues backwards? Turn off Zoom\u2019s \u201cMirror my video preview\u201d.";
        case CallApp::teams: return "Cues backwards? Turn off Teams\u2019 \u201cMirror my video\u201d.";
        case CallApp::meet: return "Meet mirrors your own view. Everyone else sees cues right.";
        case CallApp::other: return std::nullopt;
    }
    return std::nullopt;
}

void AppModel::showWidget(bool folded, bool automatic, WidgetOpenSource source) {
    // Read before the state is set below; afterwards an unfolded widget would already look open
    // and widgetOpened would not run.
    const bool wasOpen = widgetShowing() && !widgetFolded();
    // An automatic show marks the widget as auto-shown only if it was hidden, so one the user
    // opened keeps its standing. A request by the user clears the mark even on a widget that came
    // up by itself.
    if (automatic) {
        if (!widgetShowing()) {
            loop_.widgetAutoShown = true;
        }
    } else {
        loop_.widgetAutoShown = false;
    }
    widgetShowing.set(true);
    widgetFolded.set(folded);
    widgetController_->present();
    reconcileClickerKeys();
    if (folded) {
        pillShown();
    } else if (!wasOpen) {
        // An automatic show is reported as automatic, whatever source was passed.
        widgetOpened(automatic ? WidgetOpenSource::automatic : source);
    }
}

void AppModel::hideWidget() {
    if (!widgetShowing()) {
        return;
    }
    // Has to come before widgetAutoShown is cleared below, or hiding an auto-shown widget would
    // suppress it for the call as well.
    if (!loop_.widgetAutoShown && activity().active) {
        loop_.widgetSuppressedForCall = true;
    }
    widgetShowing.set(false);
    loop_.widgetAutoShown = false;
    pillPulseTask_.cancel();
    pillPulseAt.set(std::nullopt);
    firstCallTipTask_.cancel();
    firstCallTip.set(std::nullopt);
    widgetController_->dismiss();
    reconcileClickerKeys();
}

void AppModel::setWidgetFolded(bool folded, WidgetOpenSource source) {
    // Leaving early when nothing changes keeps a repeated call from sending a second opened event.
    if (!widgetShowing() || folded == widgetFolded()) {
        return;
    }
    widgetFolded.set(folded);
    if (folded) {
        pillShown();
    } else {
        widgetOpened(source);
    }
}

void AppModel::widgetOpened(WidgetOpenSource source) {
    pillPulseTask_.cancel();
    pillPulseAt.set(std::nullopt);
    firstCallTipTask_.cancel();
    firstCallTip.set(std::nullopt);
    send(events::WidgetOpened{eventSource(source), callStartedAt().has_value()});
}

void AppModel::pillShown() {
    // The pulse is spent on the first real pill: practice returns before the key is stored, so a
    // pill folded in practice still leaves the pulse for later.
    if (!widgetShowing() || !widgetFolded() || practiceCall() ||
        defaults_.getBool(pillSeenKey).value_or(false)) {
        return;
    }
    defaults_.set(pillSeenKey, true);
    pulsePill();
}

void AppModel::pulsePill() {
    if (!widgetShowing() || !widgetFolded()) {
        return;
    }
    pillPulseAt.set(clock_.now());
    platform::Lifetime::Guard guard = lifetime_.guard();
    pillPulseTask_ = platform::MainTimer::after(
        pillPulseLength,
        [this, guard] {
            if (guard) {
                pillPulseAt.set(std::nullopt);
            }
        },
        clock_);
}

// Gives the next-call offer the first chance and falls back to the plain tip. On a first call from
// Zoom the note is the Zoom mirroring text; if offerForCall returns true the tip counts as shown,
// and if false offerFirstCallTip makes its own checks. On later calls the note is empty.
void AppModel::offerAtCallStart(const std::optional<std::string>& consumer) {
    if (!widgetShowing() || practiceCall() || onboarding().stage() == OnboardingStage::setup) {
        return;
    }
    std::optional<std::string> note;
    if (!defaults_.getBool(firstCallTipShownKey).value_or(false) && consumer) {
        if (const std::optional<CallApp> app = callAppOf(consumerApp(*consumer))) {
            note = mirroringNote(*app);
        }
    }
    if (services_.nextCall->offerForCall(note)) {
        defaults_.set(firstCallTipShownKey, true);
    } else {
        offerFirstCallTip(consumer);
    }
}

void AppModel::offerFirstCallTip(const std::optional<std::string>& consumer) {
    // Stricter than offerAtCallStart: the tip needs a folded widget, so an open one gets none and
    // the key stays unspent.
    if (!widgetShowing() || !widgetFolded() || practiceCall() ||
        onboarding().stage() == OnboardingStage::setup ||
        defaults_.getBool(firstCallTipShownKey).value_or(false)) {
        return;
    }
    defaults_.set(firstCallTipShownKey, true);
    std::optional<CallApp> app;
    if (consumer) {
        app = callAppOf(consumerApp(*consumer));
    }
    // The application may be empty, when there is no consumer or it is not recognised; the tip is
    // still shown.
    firstCallTip.set(FirstCallTip{app});
    platform::Lifetime::Guard guard = lifetime_.guard();
    firstCallTipTask_ = platform::MainTimer::after(
        firstCallTipLength,
        [this, guard] {
            if (guard) {
                firstCallTip.set(std::nullopt);
            }
        },
        clock_);
}

void AppModel::dismissFirstCallTip() {
    firstCallTipTask_.cancel();
    firstCallTip.set(std::nullopt);
}

// With a deck open, the shortcut moves the keyboard and never hides the widget: one press opens it
// and takes the keyboard, and the next, while the widget has it, gives it back. With no deck, one
// press opens and the next hides.
void AppModel::toggleWidgetFromShortcut() {
    if (agent().openDeckID()) {
        if (widgetShowing() && !widgetFolded() && widgetHasKeyboard()) {
            widgetController_->giveKeyboardBack();
            return;
        }
        showWidget(/*folded=*/false, /*automatic=*/false, WidgetOpenSource::shortcut);
        // Next turn, once the panel is up: key presses go to the deck keys, not the composer.
        platform::Lifetime::Guard guard = lifetime_.guard();
        platform::MainThread::post([this, guard] {
            if (guard && widgetController_->hasPanel()) {
                widgetController_->takeKeyboard();
            }
        });
        return;
    }
    if (widgetShowing() && !widgetFolded()) {
        hideWidget();
        return;
    }
    // Both focus signals are set before showWidget, so they are already in place when the panel is
    // presented.
    widgetWantsKeyboard_ = true;
    // A counter rather than a flag, so each request is a new value: 3 becomes 4 even if nobody
    // reset anything.
    widgetFocusRequest.set(widgetFocusRequest() + 1);
    showWidget(/*folded=*/false, /*automatic=*/false, WidgetOpenSource::shortcut);
}

void AppModel::takeWidgetKeyboardForDeck() {
    // Does nothing unless a deck is open and the panel exists, so the composer keeps the keyboard
    // when there are no slides to steer.
    if (!agent().openDeckID() || !widgetShowing() || !widgetController_->hasPanel()) {
        return;
    }
    widgetController_->takeKeyboard();
}

}  // namespace dorediz::model
