// Log.h first: Qt defines `emit` as a macro.
#include "platform/system/Log.h"
#include "DoredizAgent/Live/LiveFollower.h"

#include <exception>

#include "DoredizAgent/Calls/Items.h"
#include "DoredizAgent/Protocol/AgentError.h"
#include "platform/runtime/CancelToken.h"
#include "platform/system/AtomicFile.h"

namespace dorediz::agent {

using platform::Task;

namespace {

const platform::Log& logger() {
    static const platform::Log instance("com.revudizer.dorediz", "live");
    return instance;
}

// What a failed request was, without anything the service sent back: an echoing service
// would otherwise put transcript text into the journal.
std::string errorKind(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AgentError& e) {
        switch (e.kind()) {
            case AgentError::Kind::http:
                return "HTTP status " + std::to_string(e.status());
            case AgentError::Kind::api:
                return "service error";
            case AgentError::Kind::malformed:
                return "malformed answer";
            case AgentError::Kind::notSignedIn:
                return "not signed in";
            case AgentError::Kind::noAPIKey:
                return "no API key";
            case AgentError::Kind::definitionMissing:
                return "definition missing";
        }
    } catch (const platform::TimeoutError&) {
        return "timed out";
    } catch (const platform::CancelledError&) {
        return "cancelled";
    } catch (...) {
    }
    return "transport error";
}

// Nothing, as opposed to an empty list, means the cue has no list at all. Tracker::saw compares
// these results, and two absent lists compare equal.
std::optional<std::vector<std::string>> itemTexts(const LiveCue& cue) {
    const auto key = Items::key(cue.data, cue.record.liveTask);
    if (!key) {
        return std::nullopt;
    }
    const JSONValue* list = cue.data.member(*key);
    if (!list || !list->array()) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    texts.reserve(list->array()->size());
    for (const auto& item : *list->array()) {
        texts.push_back(Items::text(item));
    }
    return texts;
}

// Which cues are on camera, decided per record: the same rule as Workspace::onCamera (a
// visible cue, unless a slide on camera decides for the cues of its deck), without reading
// every record again for each cue a line is handled for.
class CameraRule {
  public:
    // Both sets are filled only when the current slide, its deck and its camera choice all exist;
    // otherwise holds falls back to the record's own visibility.
    explicit CameraRule(const Workspace& workspace) {
        const auto slide = workspace.slide();
        const auto deck = slide ? workspace.deck(slide->deck) : std::nullopt;
        camera_ = deck ? slide->camera(*deck) : std::nullopt;
        if (camera_) {
            const auto ids = deck->cueIDs();
            deckCues_.insert(ids.begin(), ids.end());
        }
    }
    bool holds(const CueRecord& record) const {
        // A cue the slide names is on camera even if its record says hidden, and a deck cue it
        // leaves out is off even if visible. Cues outside the deck follow `visible`.
        if (camera_ && camera_->count(record.id)) {
            return true;
        }
        if (camera_ && deckCues_.count(record.id)) {
            return false;
        }
        return record.visible;
    }

  private:
    std::optional<std::set<std::string>> camera_;
    std::set<std::string> deckCues_;
};

}  // namespace

// Keeps `from`, the first line of the unbroken run over which this cue has been live with the same
// task. handle ignores lines before it and passes it on as `since`.
void LiveFollower::Tracker::saw(const LiveCue& cue, long long index,
                                const std::optional<std::pair<std::string, CueShape>>& shape) {
    auto now = itemTexts(cue);
    const std::string liveTask = cue.record.liveTask.value_or("");
    // Edits to the items restart the run for agendas and checklists only. A collector's list
    // changes through the follower's own commits, which must not count as a restart.
    const bool counts = shape && shape->first == liveTask &&
                        (shape->second.kind == CueShape::Kind::agenda ||
                         shape->second.kind == CueShape::Kind::checklist);
    const bool continues =
        seen && index == *seen + 1 && task == liveTask && (!counts || items == now);
    if (!continues) {
        from = index;
    }
    seen = index;
    task = liveTask;
    items = std::move(now);
}

// `this->` matters for reads_: the bare name would mean the constructor parameter, which has been
// moved from.
LiveFollower::LiveFollower(Workspace workspace, ConversationLog log,
                           std::shared_ptr<const LiveTransport> transport, platform::Clock& clock)
    : workspace(std::move(workspace)),
      log(std::move(log)),
      transport(std::move(transport)),
      clock_(clock),
      reads_(this->workspace) {}

LiveFollower::~LiveFollower() {
    syncWrites();
}

// ---- Intake and dispatch

void LiveFollower::consider(const TranscriptStore& store, platform::Clock::WallTime now) {
    const auto taken = store.lines();
    // A different store is a new transcript even when it holds as many lines as the last.
    if (taken.size() < lines_.size() || (storeID_ && *storeID_ != store.id())) {
        resumed();
    }
    storeID_ = store.id();
    // A revised line replaces the kept copy without being handled again; lines are started once,
    // when they are appended below.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (!(taken[i] == lines_[i])) {
            lines_[i] = taken[i];
        }
    }
    echoes_ = store.echoIDs();
    // Each line and its delivery time are stored before start, which needs the index to exist.
    // With 3 known lines and 5 taken, start runs for 3 and then 4.
    while (lines_.size() < taken.size()) {
        lines_.push_back(taken[lines_.size()]);
        delivered_.push_back(now);
        start(static_cast<long long>(lines_.size()) - 1);
    }
}

void LiveFollower::start(long long index) {
    const int g = generation_;
    // Held by this loop too: a task that needs no wait ends before the next one starts.
    const auto line = std::make_shared<int>(1);
    for (const auto& cue : liveCues()) {
        auto& tracker = trackers_[cue.record.id];
        if (!tracker) {
            tracker = std::make_shared<Tracker>();
        }
        std::optional<std::pair<std::string, CueShape>> cached;
        if (auto found = shapes_.find(cue.record.id); found != shapes_.end()) {
            cached = found->second;
        }
        // The tracker is told about the line now, before any waiting, so that a later line can
        // move `from` while this one is still queued.
        tracker->saw(cue, index, cached);
        ++outstanding_;
        ++*line;
        live::Shared<bool> done;
        // Each task waits for the one before it on the same tracker and signals `done` for the
        // next. Lines are thus handled in order within a cue, while different cues run side by
        // side.
        auto previous = std::exchange(tracker->tail, done);
        cueTask(lifetime_.guard(), tracker, std::move(previous), done, cue.record.id, index, g,
                line);
    }
    ++outstanding_;
    ++*line;
    live::Shared<bool> done;
    auto previous = std::exchange(offerTail_, done);
    offerTask(lifetime_.guard(), std::move(previous), done, index, g, line);
    // Gives up the loop's own share; the sync happens here only when all tasks of the line have
    // already ended.
    if (--*line == 0) {
        syncWrites();
    }
    foldIfDue(index);
}

// The unnamed argument keeps the tracker alive while the task runs. Work of an earlier generation
// still waits its turn but then does nothing.
Task<void> LiveFollower::cueTask(platform::Lifetime::Guard guard, std::shared_ptr<Tracker>,
                                 std::optional<live::Shared<bool>> previous,
                                 live::Shared<bool> done, std::string cueID, long long index,
                                 int generation, std::shared_ptr<int> line) {
    if (previous) {
        co_await previous->wait();
    }
    if (guard && generation_ == generation) {
        try {
            co_await handle(cueID, index, generation);
        } catch (const std::exception& e) {
            if (guard) {
                logger().error("LiveFollower: handling failed: {}", e.what());
            }
        }
    }
    // Set even after a failure, a stale generation or the follower's end; otherwise the next task
    // in the chain would wait forever.
    done.set(true);
    if (guard) {
        finishLineTask(*line);
    }
}

Task<void> LiveFollower::offerTask(platform::Lifetime::Guard guard,
                                   std::optional<live::Shared<bool>> previous,
                                   live::Shared<bool> done, long long index, int generation,
                                   std::shared_ptr<int> line) {
    if (previous) {
        co_await previous->wait();
    }
    if (guard && generation_ == generation) {
        try {
            co_await offer(index, generation);
        } catch (const std::exception& e) {
            if (guard) {
                logger().error("LiveFollower: offer failed: {}", e.what());
            }
        }
    }
    done.set(true);
    if (guard) {
        finishLineTask(*line);
    }
}


// The last task of a line syncs its cue folders together, and before finish, so that whoever waits
// in idle resumes after the sync was tried.
void LiveFollower::finishLineTask(int& line) {
    if (--line == 0) {
        syncWrites();
    }
    finish();
}

// The renames are atomic already; this only makes them survive a crash. A failure leaves the
// new contents in place and is logged.
void LiveFollower::syncWrites() {
    if (unsynced_.empty()) {
        return;
    }
    const auto folders = std::exchange(unsynced_, {});
    if (const auto error = platform::AtomicFile::syncFolders(folders)) {
        logger().error("LiveFollower: sync of {} cue folders failed: {}", folders.size(),
                       error.message());
    }
}

void LiveFollower::finish() {
    if (--outstanding_ == 0) {
        // The list is taken out before waking anyone, because a resumed waiter may call idle again
        // and append to waiters_ during the loop.
        for (auto& waiter : std::exchange(waiters_, {})) {
            waiter.set(true);
        }
    }
}

Task<void> LiveFollower::idle() {
    if (outstanding_ == 0) {
        co_return;
    }
    live::Shared<bool> waiter;
    waiters_.push_back(waiter);
    co_await waiter.wait();
}

// Handles one line for one cue, in the order configuration, stored record and data, shape, then
// the routine for that kind of cue. Each suspension can outlast the follower, the generation or
// the cue's run, so these are tested again along the way.
Task<void> LiveFollower::handle(std::string cueID, long long index, int generation) {
    const auto guard = lifetime_.guard();
    if (index < 0 || index >= static_cast<long long>(lines_.size()) ||
        echoes_.count(lines_[static_cast<std::size_t>(index)].id)) {
        co_return;
    }
    const auto config = co_await loadConfig();
    if (!guard || !config || generation_ != generation) {
        co_return;
    }
    // Read again rather than taken from start, because the cue may have been edited, hidden or
    // removed while the task waited.
    auto record = reads_.cue(cueID);
    if (!record || !record->isLive() || !CameraRule(workspace).holds(*record)) {
        co_return;
    }
    auto data = reads_.cueData(cueID);
    if (!data) {
        co_return;
    }
    if (auto t = trackers_.find(cueID); t != trackers_.end() && index < t->second->from) {
        co_return;
    }
    LiveCue cue{std::move(*record), std::move(*data)};
    const CueShape shaped = co_await shape(cue);
    if (!guard || generation_ != generation) {
        co_return;
    }
    const auto found = trackers_.find(cueID);
    if (found == trackers_.end() || index < found->second->from) {
        co_return;
    }
    // A shared copy, so the tracker survives reset clearing trackers_ during the calls below.
    const auto tracker = found->second;
    const long long since = tracker->from;
    switch (shaped.kind) {
        case CueShape::Kind::other:
            co_await other(std::move(cue), *config, index, since, generation);
            break;
        case CueShape::Kind::collector:
            co_await collector(std::move(cue), shaped, *config, tracker, index, since, generation);
            break;
        case CueShape::Kind::checklist:
            co_await checklist(std::move(cue), shaped, *config, index, since, generation);
            break;
        case CueShape::Kind::agenda:
            if (shaped.activeState.empty()) {
                co_await checklist(std::move(cue), shaped, *config, index, since, generation);
            } else {
                co_await agenda(std::move(cue), shaped, *config, tracker, index, since,
                                generation);
            }
            break;
    }
}

std::vector<LiveCue> LiveFollower::liveCues() const {
    const CameraRule camera(workspace);
    std::vector<LiveCue> out;
    const auto live = [&camera](const CueRecord& record) {
        return record.isLive() && camera.holds(record);
    };
    for (auto& record : reads_.cues(live)) {
        if (auto data = reads_.cueData(record.id)) {
            out.push_back(LiveCue{std::move(record), std::move(*data)});
        }
    }
    return out;
}

// ---- Preparation, reset, resumption

void LiveFollower::prepare() {
    // Counted so idle also waits for preparation. It fetches the configuration and shapes early,
    // so that the first line can find them in the cache.
    ++outstanding_;
    prepareTask(lifetime_.guard(), generation_);
}

Task<void> LiveFollower::prepareTask(platform::Lifetime::Guard guard, int generation) {
    if (!guard) {
        co_return;
    }
    try {
        const auto config = co_await loadConfig();
        if (guard && config && generation_ == generation) {
            for (auto& cue : liveCues()) {
                co_await shape(std::move(cue));
                // Leaves the loop instead of returning, so that finish below still balances
                // prepare's count.
                if (!guard || generation_ != generation) {
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        if (guard) {
            logger().error("LiveFollower: prepare failed: {}", e.what());
        }
    }
    if (guard) {
        finish();
    }
}

// Drops the transcript, and configuration, shapes and trackers with it. Raising generation_ makes
// running tasks stop at their next check; outstanding_ is left alone because those tasks still
// call finish.
void LiveFollower::reset() {
    syncWrites();
    ++generation_;
    lines_.clear();
    delivered_.clear();
    echoes_.clear();
    storeID_.reset();
    config_.reset();
    configTask_.reset();
    configFailedAt_.reset();
    shapes_.clear();
    shapeReads_.clear();
    trackers_.clear();
    reads_.clear();
    offerTail_.reset();
    offered_.clear();
    memory.clear();
    memoryCovered = 0;
    memoryStart = 0;
    memoryRetryAt = 0;
    folding = false;
    ++memoryEpoch;
}

void LiveFollower::resumed() {
    ++generation_;
    const auto n = static_cast<long long>(lines_.size());
    const double d = lines_.empty() ? 0 : lines_.back().end;
    for (auto& [id, tracker] : trackers_) {
        tracker->since -= n;
        tracker->from -= n;
        if (tracker->seen) {
            *tracker->seen -= n;
        }
    }
    // Offer times move back by the end time of the old transcript, so elapsed time still counts:
    // 100 with the last line ending at 120 becomes -20.
    for (auto& [id, at] : offered_) {
        at -= d;
    }
    memoryStart -= n;
    lines_.clear();
    delivered_.clear();
    echoes_.clear();
    storeID_.reset();
    memoryCovered = 0;
    memoryRetryAt = 0;
    folding = false;
    ++memoryEpoch;
}

// ---- Configuration, shapes, questions

// QCoro moves from an lvalue given to co_return, even a member: members go back as copies.
Task<std::optional<LiveConfig>> LiveFollower::loadConfig() {
    const auto guard = lifetime_.guard();
    if (config_) {
        co_return std::optional<LiveConfig>(config_);
    }
    // After a failure no new fetch starts until configRetry has passed, so a failing service is
    // not asked again for each cue and line.
    if (configFailedAt_ && clock_.now() - *configFailedAt_ < configRetry) {
        co_return std::nullopt;
    }
    // Callers that arrive during a fetch share it, each waiting on the same result.
    if (!configTask_) {
        live::Shared<std::optional<LiveConfig>> result;
        configTask_ = ConfigFetch{generation_, result};
        // The lambda captures nothing and takes parameters, which live in the coroutine frame;
        // captures would die with the temporary lambda at the end of this statement.
        [](std::shared_ptr<const LiveTransport> transport,
           live::Shared<std::optional<LiveConfig>> result) -> Task<void> {
            std::optional<LiveConfig> config;
            try {
                if (transport) {
                    config = LiveConfig::fromJSON(co_await transport->config());
                }
            } catch (...) {
            }
            // Reached after an exception as well, with an empty result; callers waiting on it
            // would otherwise never resume.
            result.set(std::move(config));
        }(transport, result);
    }
    const ConfigFetch fetch = *configTask_;
    auto result = co_await fetch.result.wait();
    if (!guard) {
        co_return std::nullopt;
    }
    // Only this fetch's own record is cleared, and a fetch from before a reset never becomes
    // the next call's configuration.
    if (configTask_ && configTask_->result == fetch.result) {
        configTask_.reset();
    }
    if (fetch.generation != generation_) {
        co_return std::optional<LiveConfig>(config_);
    }
    if (!result) {
        configFailedAt_ = clock_.now();
        co_return std::nullopt;
    }
    config_ = std::move(result);
    co_return std::optional<LiveConfig>(config_);
}

Task<CueShape> LiveFollower::shape(LiveCue cue) {
    const auto guard = lifetime_.guard();
    const std::string id = cue.record.id;
    const std::string task = cue.record.liveTask.value_or("");
    if (auto found = shapes_.find(id); found != shapes_.end() && found->second.first == task) {
        co_return CueShape(found->second.second);
    }
    // The zero byte separates the two parts: id "a" with task "bc" and id "ab" with task "c" would
    // otherwise share a key.
    std::string key = id;
    key.push_back('\0');
    key += task;
    auto found = shapeReads_.find(key);
    if (found == shapeReads_.end()) {
        live::Shared<std::optional<CueShape>> result;
        found = shapeReads_.emplace(key, result).first;
        JSONValue::Object entry{{"id", id},
                                {"name", cue.record.name},
                                {"task", task},
                                {"data", cue.data}};
        JSONValue request(JSONValue::Object{{"cues", JSONValue::Array{JSONValue(entry)}}});
        [](std::shared_ptr<const LiveTransport> transport, JSONValue request, std::string id,
           live::Shared<std::optional<CueShape>> result) -> Task<void> {
            std::optional<CueShape> read;
            try {
                if (transport) {
                    std::vector<std::string> noFields;
                    auto writing =
                        transport->write(LiveWrite::shape, std::move(request), std::move(noFields));
                    const JSONValue answer = co_await std::move(writing);
                    const JSONValue* cues = answer.member("cues");
                    if (answer.object() && cues && cues->array()) {
                        for (const auto& element : *cues->array()) {
                            const std::string* elementID = element.stringMember("id");
                            if (element.object() && elementID && *elementID == id) {
                                read = CueShape::fromJSON(element);
                                break;
                            }
                        }
                    }
                }
            } catch (...) {
            }
            result.set(std::move(read));
        }(transport, std::move(request), id, result);
    }
    // Copied out, since `found` may be invalid once the map changes during the wait.
    const auto read = found->second;
    const auto result = co_await read.wait();
    if (!guard) {
        co_return result.value_or(CueShape::fallback(cue.data, task));
    }
    // After a reset another read may stand under this key; comparing the results leaves that one
    // in place.
    if (auto again = shapeReads_.find(key); again != shapeReads_.end() && again->second == read) {
        shapeReads_.erase(again);
    }
    // A fallback is cached like a real answer, so a failed read is not repeated until the cue's
    // task changes or reset clears it.
    CueShape out = result.value_or(CueShape::fallback(cue.data, task));
    shapes_[id] = {task, out};
    co_return out;
}

// No value covers an empty question list, no transport, a failed request and an answer that is not
// an object; the collector then stops without changing anything.
Task<std::optional<JSONValue::Object>> LiveFollower::ask(JSONValue::Object state,
                                                         JSONValue::Object questions) {
    if (questions.empty()) {
        co_return std::nullopt;
    }
    const auto guard = lifetime_.guard();
    // A local share keeps the transport alive through the request even if the follower is
    // destroyed.
    const auto through = transport;
    if (!through) {
        co_return std::nullopt;
    }
    std::exception_ptr error;
    JSONValue answer;
    try {
        answer = co_await through->ask(JSONValue(std::move(state)), JSONValue(std::move(questions)));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        logger().error("LiveFollower: ask failed: {}", errorKind(error));
        co_return std::nullopt;
    }
    if (const auto* members = answer.object()) {
        co_return JSONValue::Object(*members);
    }
    co_return std::nullopt;
}

}  // namespace dorediz::agent
