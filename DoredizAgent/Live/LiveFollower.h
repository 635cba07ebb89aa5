#pragma once

#include <coroutine>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DoredizAgent/Calls/CueShape.h"
#include "DoredizAgent/Calls/TranscriptLine.h"
#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizAgent/Chat/ConversationLog.h"
#include "DoredizAgent/Cues/LiveCue.h"
#include "DoredizAgent/Live/CueReads.h"
#include "DoredizAgent/Live/LiveChange.h"
#include "DoredizAgent/Live/LiveConfig.h"
#include "DoredizAgent/Live/LiveSuggestion.h"
#include "DoredizAgent/Live/LiveTransport.h"
#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

namespace live {
// A result many tasks wait for: set once, every waiter (earlier or later) gets a copy.
// Waiters resume from the event loop, never inside the setter. Main thread only.
template <typename T>
class Shared {
  public:
    struct State {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };
    Shared() : state_(std::make_shared<State>()) {}

    void set(T value) {
        state_->value = std::move(value);
        for (auto h : std::exchange(state_->waiters, {})) {
            platform::MainThread::post([h] { h.resume(); });
        }
    }
    bool isSet() const { return state_->value.has_value(); }
    bool operator==(const Shared& other) const { return state_ == other.state_; }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        T await_resume() const { return *state->value; }
    };
    Awaiter wait() const { return Awaiter{state_}; }

  private:
    std::shared_ptr<State> state_;
};
}  // namespace live

// Keeps the data of the live cues current while a call is transcribed. Each new transcript
// line goes to one tracker per live cue (a cue on camera with a live task); the tracker of the
// cue's kind asks the live service whether the line changes the cue and lands the change
// through `commit`. All state lives on the main thread; the tasks it starts hold it weakly
// and stop when `generation` moved on (a reset or a resumption), never by cancellation.
class LiveFollower {
  public:
    // A candidate item of a collector cue while its write is out.
    struct Pending {
        std::string text;
        std::string state;
        std::optional<JSONValue> landed;
    };

    // Per live cue: which lines still count for it, and what the agenda tracker remembers.
    struct Tracker {
        std::optional<live::Shared<bool>> tail;  // the cue's latest line task
        long long from = 0;                      // first line of the cue's current run
        std::optional<long long> seen;           // last line the tracker was shown
        std::optional<std::string> task;
        std::optional<std::vector<std::string>> items;
        long long since = 0;                // the line of the agenda's last move
        std::optional<std::string> before;  // the state the active item had before that move
        std::vector<std::shared_ptr<Pending>> pending;

        // Starts a new run at `index` unless the line directly follows the last one shown
        // with the same task (and, for agenda and checklist shapes, the same item texts).
        void saw(const LiveCue& cue, long long index,
                 const std::optional<std::pair<std::string, CueShape>>& shape);
    };

    LiveFollower(Workspace workspace, ConversationLog log,
                 std::shared_ptr<const LiveTransport> transport,
                 platform::Clock& clock = platform::Clock::system());
    ~LiveFollower();
    LiveFollower(const LiveFollower&) = delete;
    LiveFollower& operator=(const LiveFollower&) = delete;

    const Workspace workspace;
    const ConversationLog log;
    std::shared_ptr<const LiveTransport> transport;  // replaced when the transports are rebuilt
    std::function<std::string()> userName = [] { return std::string("the user"); };
    std::function<void(const ConversationEntry&)> onEntry;
    std::function<void()> onWorkspaceChanged;
    std::function<void(const LiveChange&)> onChange;
    // The cards that may be offered now; the agent session leaves dismissed ones out.
    std::function<LiveCards()> cards = [] { return LiveCards{}; };
    std::function<void(const LiveSuggestion&)> onSuggestion;
    // The listening session's clock in seconds; nothing while not listening.
    std::function<std::optional<double>()> sessionClock = [] { return std::optional<double>(); };

    // ---- For the owners
    // Takes in the store's new lines and dispatches each once.
    void consider(const TranscriptStore& store, platform::Clock::WallTime now);
    // Fetches the configuration and the shapes of the cues live now, ahead of the first line.
    void prepare();
    // Forgets the call. Running tasks stop at their next generation test.
    void reset();
    // Continues the call on a new transcript: indexes and times re-based to its start.
    void resumed();
    bool isBusy() const { return outstanding_ > 0; }
    int outstanding() const { return outstanding_; }
    // Returns once nothing counted is outstanding.
    platform::Task<void> idle();

    const std::vector<TranscriptLine>& lines() const { return lines_; }
    const std::vector<platform::Clock::WallTime>& delivered() const { return delivered_; }
    const std::set<std::string>& echoes() const { return echoes_; }
    int generation() const { return generation_; }
    const std::map<std::string, std::shared_ptr<Tracker>>& trackers() const { return trackers_; }
    const std::optional<LiveConfig>& config() const { return config_; }
    // Cue folders whose latest commits are in place but not yet durable: synced once when the
    // last task of a line ends (and by a background write, a reset or the end).
    const std::vector<std::filesystem::path>& unsynced() const { return unsynced_; }

    // ---- For the kind trackers and writers
    std::vector<LiveCue> liveCues() const;
    platform::Task<std::optional<LiveConfig>> loadConfig();
    platform::Task<CueShape> shape(LiveCue cue);
    // The answers object's members; nothing without questions (no request), on an error
    // (logged by kind and status only) or for an answer that is not an object.
    platform::Task<std::optional<JSONValue::Object>> ask(JSONValue::Object state,
                                                         JSONValue::Object questions);

    // The state context every request starts from.
    JSONValue::Object baseState(long long end, const LiveConfig& config, long long since) const;
    // "#12 [3:07] them (Ana): we can ship on Friday".
    static std::string numbered(const TranscriptLine& line, long long index);
    // Up to `count` context lines ("speaker: text") before `before`, echoes left out.
    JSONValue::Array context(long long before, long long count) const;
    static JSONValue stateQuestion(const std::string& item, const std::string& state,
                                   const CueShape& shape, const LiveConfig& config,
                                   const std::string& question);
    // The configuration's "speakers" with every "{user}" replaced by the user's name.
    std::string speakers(const LiveConfig& config) const;

    platform::Task<void> agenda(LiveCue cue, CueShape shape, LiveConfig config,
                                std::shared_ptr<Tracker> tracker, long long index,
                                long long since, int generation);
    platform::Task<void> checklist(LiveCue cue, CueShape shape, LiveConfig config,
                                   long long index, long long since, int generation);
    platform::Task<void> other(LiveCue cue, LiveConfig config, long long index, long long since,
                               int generation);
    // The collector tracker: new items from the latest lines (written in the background,
    // counted in `outstanding`) and the state changes of the items still open.
    platform::Task<void> collector(LiveCue cue, CueShape shape, LiveConfig config,
                                   std::shared_ptr<Tracker> tracker, long long index,
                                   long long since, int generation);

    // Lands a change: snapshot, progress write, a "watcher" conversation entry, callbacks.
    void commit(const CueRecord& record, const JSONValue& data, const std::string& text,
                const std::string& kind, long long index);
    // Seconds from the end of line `index` to the session clock's now, at least 0.
    std::optional<double> spokenSeconds(long long index) const;
    // Words one collector candidate through the item writer (raced against "writeWait") and
    // appends it through `commit`.
    platform::Task<void> write(std::shared_ptr<Pending> candidate, LiveCue cue, std::string key,
                               CueShape shape, LiveConfig config,
                               std::shared_ptr<Tracker> tracker,
                               std::optional<std::string> owner, std::vector<std::string> listed,
                               long long index, int generation);

    // Sentences of the newest line and the two before that may state a new item.
    std::vector<std::string> candidateSpans(long long end, long long since,
                                            bool excludeUser) const;

    static constexpr std::chrono::seconds configRetry{30};
    static constexpr std::size_t maxSpans = 14;
    static constexpr std::size_t maxCardKeyCharacters = 40;
    static constexpr int foldLimitSeconds = 15;
    // One short key per card, unique among them, safe inside question ids.
    static std::vector<std::string> cardKeys(const std::vector<LiveCard>& cards);
    // When each card was last offered: the end of that line on the transcript clock.
    const std::map<std::string, double>& offered() const { return offered_; }
    static constexpr std::size_t maxListWindow = 64;
    static constexpr std::size_t maxOpenListed = 6;

  private:
    struct ConfigFetch {
        int generation;
        live::Shared<std::optional<LiveConfig>> result;
    };

    void start(long long index);
    platform::Task<void> handle(std::string cueID, long long index, int generation);
    // `line` counts the tasks of the line still running; the last one syncs its commits.
    platform::Task<void> cueTask(platform::Lifetime::Guard guard, std::shared_ptr<Tracker> tracker,
                                 std::optional<live::Shared<bool>> previous,
                                 live::Shared<bool> done, std::string cueID, long long index,
                                 int generation, std::shared_ptr<int> line);
    platform::Task<void> offerTask(platform::Lifetime::Guard guard,
                                   std::optional<live::Shared<bool>> previous,
                                   live::Shared<bool> done, long long index, int generation,
                                   std::shared_ptr<int> line);
    platform::Task<void> prepareTask(platform::Lifetime::Guard guard, int generation);
    // Card suggestions and the rolling memory hook in here.
    platform::Task<void> offer(long long index, int generation);
    void foldIfDue(long long index);
    platform::Task<void> fold(platform::Lifetime::Guard guard, JSONValue content, bool empty,
                              long long end, long long chunk, int epoch);
    platform::Task<void> backgroundWrite(platform::Lifetime::Guard guard,
                                         std::shared_ptr<Pending> candidate, LiveCue cue,
                                         std::string key, CueShape shape, LiveConfig config,
                                         std::shared_ptr<Tracker> tracker,
                                         std::optional<std::string> owner,
                                         std::vector<std::string> listed, long long index,
                                         int generation);
    void finish();
    // Ends a task of a line: the line's last task makes the commits so far durable first.
    void finishLineTask(int& line);
    void syncWrites();

    platform::Clock& clock_;
    mutable CueReads reads_;  // every line looks at every record
    std::vector<TranscriptLine> lines_;
    std::vector<platform::Clock::WallTime> delivered_;
    std::set<std::string> echoes_;
    std::optional<std::string> storeID_;  // the transcript the lines came from
    std::optional<LiveConfig> config_;
    std::optional<ConfigFetch> configTask_;
    std::optional<platform::Clock::WallTime> configFailedAt_;
    std::map<std::string, std::pair<std::string, CueShape>> shapes_;
    std::map<std::string, live::Shared<std::optional<CueShape>>> shapeReads_;
    std::map<std::string, std::shared_ptr<Tracker>> trackers_;
    std::optional<live::Shared<bool>> offerTail_;
    std::map<std::string, double> offered_;
    std::vector<std::filesystem::path> unsynced_;

  public:
    // Rolling memory state, kept and re-based here, advanced by the memory fold.
    std::string memory;
    long long memoryCovered = 0;
    long long memoryStart = 0;
    bool folding = false;
    long long memoryRetryAt = 0;
    int memoryEpoch = 0;

  private:
    int generation_ = 0;
    int outstanding_ = 0;
    std::vector<live::Shared<bool>> waiters_;
    platform::Lifetime lifetime_;  // last: guards end before the state goes
};

}  // namespace dorediz::agent
