/*
 * Builds a model whose agent session, hot keys, next call, onboarding and telemetry are parts a
 * test can set and read back. The fixture's makeModel moves the parts into the environment and
 * keeps plain pointers to four of them, so a test still reaches them once the model owns them. The
 * session and the telemetry write to one shared list, which makes the order between them visible,
 * while the hot keys keep a log of their own. A test calls makeModel before it uses those pointers
 * or sets the camera state.
 */
#pragma once

// Recording parts for the widget, key, practice and quit tests: an agent session with a deck,
// hot keys that can be refused, a next-call model, onboarding at a chosen stage.

#include <fmt/format.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dorediz/Model/HeadlessWidgetPanel.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Model/tests/ModelTesting.h"

namespace dorediz::model::testing {

inline std::string viaWord(AgentSession::SlideVia via) {
    switch (via) {
        case AgentSession::SlideVia::click: return "click";
        case AgentSession::SlideVia::keyboard: return "keyboard";
        case AgentSession::SlideVia::clicker: return "clicker";
        case AgentSession::SlideVia::suggestion: return "suggestion";
    }
    return "?";
}

// Navigation calls are logged and nothing more: the deck stays as the test left it, and slide
// numbers are written down without a range check. busy, building and reading are answers the test
// sets by hand.
struct DeckSession final : AgentSession {
    std::vector<std::string>* log;
    std::optional<agent::Deck> deck;
    bool busy = false;
    bool building = false;
    int reading = 0;
    explicit DeckSession(std::vector<std::string>* l) : log(l) {}

    std::optional<int> slideOnCamera() const override { return std::nullopt; }
    void setLayout(int, DeckLayout) override {}
    bool isStarted() const override { return false; }
    void setCueSyncWanted(bool) override {}
    void startCueSync() override {}
    void stopCueSync() override {}
    void reloadTransport() override {}
    std::vector<AgentCue> cues() const override { return {}; }
    void livePrepare() override {}
    void liveConsider(const std::shared_ptr<agent::TranscriptStore>&, platform::Clock::WallTime) override {}

    std::optional<agent::Deck> openDeck() const override { return deck; }
    void nextSlide(SlideVia via) override { log->push_back("next " + viaWord(via)); }
    void previousSlide(SlideVia via) override { log->push_back("previous " + viaWord(via)); }
    void goToSlide(std::int64_t n, SlideVia via) override {
        log->push_back(fmt::format("go {} {}", n, viaWord(via)));
    }
    void undoLast() override { log->push_back("undo"); }
    void showSuggestion() override { log->push_back("suggestion"); }
    bool isBusy() const override { return busy; }
    bool isBuildingDeck() const override { return building; }
    int readingFiles() const override { return reading; }
    void setPracticeCueWanted(std::optional<std::string>) override { log->push_back("practice cue none"); }
    void start() override { log->push_back("agent start"); }
    void stop() override { log->push_back("agent stop"); }

    // A deck of four slides whose first and last are hidden backups.
    void open(std::string id) {
        agent::Deck d;
        d.id = id;
        // Indexes 0 and 3 are hidden, which leaves 1 and 2 visible, so counting with the hidden
        // slides (4) and without them (2) gives different results.
        d.slides.resize(4);
        d.slides[0].hidden = true;
        d.slides[3].hidden = true;
        // The deck goes in before the id is set, so code that reacts to openDeckID finds the new
        // deck in openDeck().
        deck = d;
        openDeckID.set(std::move(id));
    }
    void close() {
        deck.reset();
        openDeckID.set(std::nullopt);
    }
};

// Registers unless the key is in `refused`; the held keys and their actions stay visible.
struct RecordingHotKeys final : GlobalHotKeys {
    struct Held {
        HotKeySpec spec;
        std::function<void()> action;
        bool registered = false;
    };
    // Read only at the moment of registration; adding an id later does not disable a key already
    // held.
    std::set<std::uint32_t> refused;
    std::map<std::uint32_t, Held> held;  // by id, while the handle lives
    std::vector<std::string> log;

    std::unique_ptr<GlobalHotKey> registerKey(const HotKeySpec& spec, std::function<void()> action) override {
        const bool ok = !refused.count(spec.id);
        log.push_back(fmt::format("register {} {}", spec.id, ok ? "ok" : "refused"));
        // A refused key is stored too, marked as not registered, so a test can see what was asked
        // for while press() leaves its action alone.
        held[spec.id] = Held{spec, std::move(action), ok};
        return std::make_unique<Handle>(this, spec.id, ok);
    }
    void press(std::uint32_t id) {
        auto it = held.find(id);
        if (it != held.end() && it->second.registered) {
            it->second.action();
        }
    }

  private:
    struct Handle final : GlobalHotKey {
        RecordingHotKeys* owner;
        std::uint32_t id;
        bool ok;
        Handle(RecordingHotKeys* o, std::uint32_t i, bool r) : owner(o), id(i), ok(r) {}
        // Destroying the handle is the release: it is logged, also for a refused key, and the
        // entry goes, after which press() of this id does nothing. The owner must outlive its
        // handles.
        ~Handle() override {
            owner->log.push_back(fmt::format("release {}", id));
            owner->held.erase(id);
        }
        bool registered() const override { return ok; }
    };
};

struct OfferingNextCall final : TestNextCall {
    bool offers = false;
    std::vector<std::optional<std::string>> notes;
    bool offerForCall(const std::optional<std::string>& note) override {
        notes.push_back(note);
        return offers;
    }
};

struct StagedOnboarding final : Onboarding {
    OnboardingStage current = OnboardingStage::done;
    std::optional<platform::Clock::WallTime> entered;
    void tick(const std::string&, const std::string&) override {}
    std::optional<bool> listeningChoice() const override { return std::nullopt; }
    OnboardingStage stage() const override { return current; }
    std::optional<platform::Clock::WallTime> stepEnteredAt() const override { return entered; }
    std::optional<CallApp> named, last;
    std::optional<CallApp> callApp() const override { return named; }
    std::optional<CallApp> lastCallApp() const override { return last; }
};

struct RecordingPractice final : PracticeCall {
    bool composed = true;
    std::vector<std::string> sizes;
    bool isRunning() const override { return true; }
    std::vector<std::string> lines;
    void heard(const agent::TranscriptLine& line) override { lines.push_back(line.text); }
    bool onDoredizCamera() const override { return composed; }
    void setWidgetSize(double w, double h) override { sizes.push_back(fmt::format("{}x{}", w, h)); }
};

// A model with these parts and the headless panel owned by the test.
class ControlFixture : public ModelFixture {
  protected:
    AppModel& makeModel(std::function<void(AppModel::Environment&)> adjust = {}) {
        AppModel::Environment env = environment();
        auto session = std::make_unique<DeckSession>(&events);
        agentSession = session.get();
        env.services.agent = std::move(session);
        auto keys = std::make_unique<RecordingHotKeys>();
        hotKeys = keys.get();
        env.services.hotKeys = std::move(keys);
        auto next = std::make_unique<OfferingNextCall>();
        nextCall = next.get();
        env.services.nextCall = std::move(next);
        auto tour = std::make_unique<StagedOnboarding>();
        onboarding = tour.get();
        env.services.onboarding = std::move(tour);
        env.services.telemetry = std::make_unique<RecordingTelemetry>(&events);
        env.widgetPanel = &panel;
        // Runs last, with the pointers already set, so a test can refuse keys or swap a part
        // before the model is constructed. A part replaced here is destroyed, and its pointer in
        // the fixture must not be used afterwards. The default is an empty function, which would
        // throw if called.
        if (adjust) {
            adjust(env);
        }
        return make(std::move(env));
    }

    void setCameraInUse(bool active) {
        core::ActivityState state;
        state.active = active;
        model->activity.set(state);
    }

    std::vector<std::string> telemetry(const std::string& name) const {
        std::vector<std::string> found;
        for (const std::string& e : events) {
            if (e.rfind("telemetry " + name + " ", 0) == 0) {
                // Skips the word telemetry, the name and two spaces: for the name quit that is 11
                // + 4 = 15 characters, and the properties' JSON text remains. The space after the
                // name in the test above keeps quit from matching quit_now.
                found.push_back(e.substr(11 + name.size()));
            }
        }
        return found;
    }

    // The model holds the addresses of this list and of the panel. Members of this class are
    // destroyed before those of the base, so it is the reset in the base's TearDown that ends the
    // model while both still exist.
    std::vector<std::string> events;
    HeadlessWidgetPanel panel;
    DeckSession* agentSession = nullptr;
    RecordingHotKeys* hotKeys = nullptr;
    OfferingNextCall* nextCall = nullptr;
    StagedOnboarding* onboarding = nullptr;
};

}  // namespace dorediz::model::testing
