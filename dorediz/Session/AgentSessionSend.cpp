// Sending messages: files into the workspace, attachments read off the main thread in send
// order, turns handed to the chat agent; and the quick turn about one card.

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "DoredizAgent/Protocol/Attachment.h"
#include "DoredizAgent/Text/Unicode.h"
#include "dorediz/Session/AgentSession.h"
#include "platform/runtime/BlockingPool.h"

namespace dorediz::session {

namespace fs = std::filesystem;

namespace {

// Turns a message and its dropped files into an agent turn. The send method stores the files and
// chains a coroutine behind the previous send; sendTask reads the attachments and waits for its
// predecessor; run then queues the message into a running turn or starts a new one, which turnTask
// follows to its end. Quick edits take a shorter path for one cue: they poll until the agent is
// idle, then may move the card so its edges stay put. Coroutines that touch the session after a
// wait keep a weak anchor and lock it again, so they simply end if the session has gone.
constexpr auto busyPoll = std::chrono::milliseconds(200);

// Unicode white space off both ends: a message of no-break spaces is no message.
std::string trimmed(std::string_view text) {
    return std::string(text::trimmed(text));
}

// Why a dropped item is not copied, or none when it may be. Only plain local files are
// taken: a folder could be any size, a link may point at a file someone else planted, and
// a file larger than the agent reads is never of use to it.
std::optional<std::string> refusal(const QUrl& url, fs::path& path) {
    if (!url.isLocalFile()) {
        return "it is not a file on this computer";
    }
    // Filled in for the caller, which uses the path only when no refusal comes back.
    path = fs::path(url.toLocalFile().toStdString());
    struct stat entry {};
    // lstat sees a link itself rather than its target, so the ownership rule below applies to
    // links. The folder, type and size checks then look at what the link leads to.
    if (::lstat(path.c_str(), &entry) != 0) {
        return std::string(std::strerror(errno));
    }
    struct stat target = entry;
    if (S_ISLNK(entry.st_mode)) {
        if (::stat(path.c_str(), &target) != 0) {
            return std::string(std::strerror(errno));
        }
        if (target.st_uid != ::getuid()) {
            return "it links to another user's file";
        }
    }
    if (S_ISDIR(target.st_mode)) {
        return "it is a folder";
    }
    if (!S_ISREG(target.st_mode)) {
        return "it is not a regular file";
    }
    // A file of exactly the limit is accepted. The shift turns bytes into whole megabytes for the
    // message: 10485760 >> 20 gives 10.
    if (static_cast<std::uint64_t>(target.st_size) > agent::Attachment::maxFileBytes) {
        return "it is larger than " + std::to_string(agent::Attachment::maxFileBytes >> 20) + " MB";
    }
    return std::nullopt;
}

std::string lastComponent(const QUrl& url) {
    QString name = url.fileName();
    // The file name is empty when the path ends in a slash, as for a folder. Stripping that slash
    // and taking the last section turns /tmp/docs/ into docs.
    if (name.isEmpty()) {
        name = url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash)
                   .section('/', -1);
    }
    return name.toStdString();
}

// Each file opened beneath the workspace's root: a link put in a stored file's place since
// it was stored is not followed.
std::vector<agent::Attachment> readAttachments(const fs::path& root, const fs::path& folder,
                                               const std::vector<std::string>& names) {
    std::vector<agent::Attachment> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        // A file that cannot be loaded keeps its place as an unread attachment, so the result has
        // one entry per name, in the same order.
        std::optional<agent::Attachment> read =
            agent::Attachment::load(agent::FileEntry{name, 0}, root, folder / name);
        out.push_back(read ? std::move(*read) : agent::Attachment::unread(name));
    }
    return out;
}

}  // namespace

// Trims before looking for the line end, so leading blank lines do not give an empty result: a
// line break followed by "Hi" and a second line gives "Hi".
std::string AgentSession::firstLine(std::string_view text) {
    const std::string whole = trimmed(text);
    const std::size_t end = whole.find_first_of("\r\n");
    return end == std::string::npos ? whole : whole.substr(0, end);
}

// Finds the newest user message, then walks back from the end until it reaches it. Of several
// errors after that message the newest wins. With user, error, user, reply the result is empty,
// since the error belongs to an earlier message; without any user message it is empty too.
std::optional<std::string> AgentSession::turnError(const std::vector<agent::ConversationEntry>& entries) {
    using Kind = agent::ConversationEntry::Kind;
    auto user = std::find_if(entries.rbegin(), entries.rend(),
                             [](const agent::ConversationEntry& e) { return e.kind == Kind::user; });
    if (user == entries.rend()) {
        return std::nullopt;
    }
    for (auto it = entries.rbegin(); it != user; ++it) {
        if (it->kind == Kind::event && it->source == agent::ConversationEntry::Source::error) {
            return it->text;
        }
    }
    return std::nullopt;
}

// Returns whether a message went on its way, not whether every file was stored; a file that failed
// is told through published.lastError. With needsFile set, text alone is not enough: if the one
// file is refused the result is false, but if one of two is stored the message still goes.
bool AgentSession::send(std::string text, const std::vector<QUrl>& fileURLs, bool needsFile,
                        std::optional<agent::CallInterview::Turn> interview) {
    text = trimmed(text);
    if (text.empty() && fileURLs.empty()) {
        return false;
    }
    brandImportPending_ = false;
    std::vector<std::string> stored;
    std::optional<std::string> failure;
    for (const QUrl& url : fileURLs) {
        fs::path path;
        std::string why;
        if (std::optional<std::string> refused = refusal(url, path)) {
            why = *refused;
        } else {
            try {
                stored.push_back(workspace_.addFile(path));
                continue;
            } catch (...) {
                why = described(std::current_exception());
            }
        }
        // Each failure overwrites the one before, so of two files left behind the later one is
        // told.
        failure = "Could not add " + lastComponent(url) + ": " + why;
        published.lastError.set(failure);
    }
    // Nothing left to send: a message that needed its file, or no text and no file stored.
    if (stored.empty() && (needsFile || text.empty())) {
        log("AgentSession: nothing sent: " + failure.value_or("no file was stored"));
        return false;
    }
    refresh();
    if (!fileURLs.empty()) {
        compose();
        localChanged();
        // A good composition clears lastError; a file left behind must still be told.
        keepFailure(failure);
    }
    ++sends_;
    // Raised here and lowered in sendTask once its place in the chain comes up, so the count
    // includes sends that wait for an earlier one and sends without files.
    published.readingFiles.set(published.readingFiles() + 1);
    // The new task takes over the previous one and awaits it, so a third send holds the second,
    // which holds the first. The move has to come first, because emplace destroys whatever
    // sendChain_ still holds.
    std::optional<platform::Task<void>> previous = std::move(sendChain_);
    sendChain_.emplace(sendTask(anchor_, std::move(stored), std::move(previous), std::move(text),
                                std::move(interview)));
    return true;
}

// Waits for its own files first and for its predecessor second. A send with a small file may be
// read before an earlier one with a large file, yet its turn still starts after that one's.
platform::Task<void> AgentSession::sendTask(std::weak_ptr<Anchor> anchor, std::vector<std::string> stored,
                                            std::optional<platform::Task<void>> previous, std::string text,
                                            std::optional<agent::CallInterview::Turn> interview) {
    std::vector<agent::Attachment> attachments;
    if (!stored.empty()) {
        // The paths are copied out while the session is held, so the work on the pool thread needs
        // nothing from the session.
        fs::path root;
        fs::path folder;
        if (const std::shared_ptr<Anchor> strong = anchor.lock()) {
            root = strong->self->workspace_.root();
            folder = strong->self->workspace_.filesURL();
        } else {
            co_return;
        }
        platform::Task<std::vector<agent::Attachment>> reading = platform::BlockingPool::shared().run(
            [root, folder, stored] { return readAttachments(root, folder, stored); });
        attachments = co_await std::move(reading);
    }
    if (previous) {
        co_await std::move(*previous);
    }
    const std::shared_ptr<Anchor> strong = anchor.lock();
    if (!strong) {
        co_return;
    }
    AgentSession& self = *strong->self;
    // The early returns above skip this step, but they are taken when the anchor is gone, and the
    // counter with it. The lower bound keeps the count from going negative.
    self.published.readingFiles.set(std::max(0, self.published.readingFiles() - 1));
    if (text.empty()) {
        std::string names;
        for (const agent::Attachment& attachment : attachments) {
            names += (names.empty() ? "" : ", ") + attachment.name;
        }
        text = "I attached " + names + ".";
    }
    self.run(std::move(text), std::move(attachments), std::move(interview));
}

void AgentSession::runLastSend() {
    if (!lastSend_) {
        return;
    }
    // The arguments are copies taken before the turn replaces lastSend_; one copy of the
    // files' bytes is enough.
    run(lastSend_->text, lastSend_->attachments, lastSend_->again);
}

void AgentSession::run(std::string text, std::vector<agent::Attachment> attachments,
                       std::optional<agent::CallInterview::Turn> interview) {
    const agent::CallState call = callState ? callState() : agent::CallState{};
    const std::optional<std::string> selected = published.selectedCueID();
    // The message is passed without moving it, since it is still needed below when enqueue
    // declines. When enqueue accepts, no turnTask is started for it and the shown turn error stays
    // as it is.
    if (chat_.enqueue(text, attachments, call, selected, false, false, interview)) {
        lastPickedStarterPrompt_.reset();
        return;
    }
    published.turnError.set(std::nullopt);
    // Only first lines are compared, so a starter prompt with text added on later lines still
    // counts. A picked prompt that does not match is kept for a later message.
    nextTurnIsStarter_ = lastPickedStarterPrompt_ && firstLine(*lastPickedStarterPrompt_) == firstLine(text);
    if (nextTurnIsStarter_) {
        lastPickedStarterPrompt_.reset();
    }
    platform::Task<void> turn =
        chat_.send(std::move(text), std::move(attachments), call, selected, false, false, std::move(interview));
    keepTask(turnTask(anchor_, std::move(turn)));
}

platform::Task<void> AgentSession::turnTask(std::weak_ptr<Anchor> anchor, platform::Task<void> turn) {
    co_await std::move(turn);
    if (const std::shared_ptr<Anchor> strong = anchor.lock()) {
        AgentSession& self = *strong->self;
        // Set before the refresh, so new cues the refresh brings up are credited to the agent. The
        // error is looked up afterwards because it is read from the refreshed entries.
        self.writingSource_ = Telemetry::CueSource::agent;
        self.refresh();
        self.published.turnError.set(turnError(self.published.entries()));
    }
}

// Finished tasks are cleared out when another is added, not when they end, so the list can hold
// completed ones in between. A task that is already done is not stored at all.
void AgentSession::keepTask(platform::Task<void> task) {
    std::erase_if(tasks_, [](const platform::Task<void>& t) { return t.isReady(); });
    if (!task.isReady()) {
        tasks_.push_back(std::move(task));
    }
}

// Tests for unfinished tasks rather than an empty list, because finished ones may linger. The list
// also holds the turns started by run, so an ordinary turn in progress gives true as well.
bool AgentSession::quickEditsRunning() const {
    return std::any_of(tasks_.begin(), tasks_.end(), [](const platform::Task<void>& t) { return !t.isReady(); });
}

// Starts an agent turn about one cue and marks the cue as being edited until quickTask removes the
// mark. For an unknown cue it returns at once and does not call done.
void AgentSession::quickEdit(std::string text, std::string cueID, bool compact,
                             std::optional<agent::CueScale::Box> keep, std::function<void(std::int64_t)> done) {
    const std::optional<agent::CueRecord> cue = workspace_.cue(cueID);
    if (!cue) {
        return;
    }
    const platform::Clock::TimePoint started = clock_->uptime();
    const agent::CallState call = callState ? callState() : agent::CallState{};
    ++sends_;
    published.turnError.set(std::nullopt);
    std::set<std::string> running = published.quickEdits();
    running.insert(cueID);
    // Published before the task is created, so a task that finishes at once still finds its mark
    // to remove.
    published.quickEdits.set(std::move(running));
    // The cue's origin is captured now, so that keepEdges can tell later whether the card was
    // moved while the agent worked.
    keepTask(quickTask(anchor_, std::move(text), std::move(cueID), compact, call, keep, {cue->x, cue->y}, started,
                       std::move(done)));
}

platform::Task<void> AgentSession::quickTask(std::weak_ptr<Anchor> anchor, std::string text, std::string cueID,
                                             bool compact, agent::CallState call,
                                             std::optional<agent::CueScale::Box> keep,
                                             std::pair<std::int64_t, std::int64_t> placedAt,
                                             platform::Clock::TimePoint started,
                                             std::function<void(std::int64_t)> done) {
    // Kept outside the lock because the polling sleep runs while the anchor is released.
    platform::Clock* clock = nullptr;
    std::optional<platform::Task<void>> turn;
    // No strong hold on the anchor across a wait: the session may go meanwhile.
    if (const std::shared_ptr<Anchor> strong = anchor.lock()) {
        clock = strong->self->clock_;
        turn.emplace(strong->self->chat_.send(text, {}, call, cueID, true, compact, std::nullopt));
    } else {
        co_return;
    }
    co_await std::move(*turn);
    // The quick message may have joined a running turn's queue: wait until the agent is idle.
    while (true) {
        {
            // The braces release the anchor before the sleep. Idleness is tested before the first
            // sleep, so an agent that is already done costs no extra delay.
            const std::shared_ptr<Anchor> strong = anchor.lock();
            if (!strong) {
                co_return;
            }
            if (!strong->self->chat_.isBusy()) {
                break;
            }
        }
        platform::Task<bool> wait = platform::sleepFor(busyPoll, {}, *clock);
        co_await std::move(wait);
    }
    if (const std::shared_ptr<Anchor> strong = anchor.lock()) {
        strong->self->refresh();
    } else {
        co_return;
    }
    if (keep) {
        platform::Task<void> edges = keepEdges(anchor, cueID, *keep, placedAt);
        co_await std::move(edges);
    }
    const std::shared_ptr<Anchor> strong = anchor.lock();
    if (!strong) {
        co_return;
    }
    AgentSession& self = *strong->self;
    self.published.turnError.set(turnError(self.published.entries()));
    std::set<std::string> running = self.published.quickEdits();
    running.erase(cueID);
    self.published.quickEdits.set(std::move(running));
    if (done) {
        // Both ends come from the clock's uptime, and the span includes the wait for idle and the
        // edge step. It is rounded to the nearest millisecond: 1234.6 becomes 1235.
        const double elapsed = std::chrono::duration<double, std::milli>(clock->uptime() - started).count();
        done(static_cast<std::int64_t>(std::llround(elapsed)));
    }
}

// Moves a card whose drawn size changed so that it stays against the side it was on. It gives up
// if the card was moved since placedAt was taken, because the new place then takes precedence over
// the old box.
platform::Task<void> AgentSession::keepEdges(std::weak_ptr<Anchor> anchor, std::string id, agent::CueScale::Box box,
                                             std::pair<std::int64_t, std::int64_t> placedAt) {
    platform::Task<std::vector<agent::CanvasRender::Measurement>> measuring;
    {
        const std::shared_ptr<Anchor> strong = anchor.lock();
        if (!strong) {
            co_return;
        }
        const std::optional<agent::CueRecord> cue = strong->self->workspace_.cue(id);
        if (!cue || cue->x != placedAt.first || cue->y != placedAt.second) {
            co_return;
        }
        measuring = strong->self->measure({id});
    }
    const std::vector<agent::CanvasRender::Measurement> measured = co_await std::move(measuring);
    const std::shared_ptr<Anchor> strong = anchor.lock();
    if (!strong) {
        co_return;
    }
    AgentSession& self = *strong->self;
    const auto found = std::find_if(measured.begin(), measured.end(),
                                    [&](const agent::CanvasRender::Measurement& m) { return m.id == id; });
    // A card that is absent from the render or drawn smaller than one pixel gives no usable size,
    // so its position is left alone.
    if (found == measured.end() || found->width < 1 || found->height < 1) {
        co_return;
    }
    // The edge nearer the canvas border stays: the right edge of a card in the right half,
    // the bottom edge of one in the lower half.
    auto kept = [](double start, double length, double drawn, double centre, std::int64_t placed) {
        // With a centre of 640, a box from 900 with length 200 has its middle at 1000 and its far
        // edge at 1100; drawn 260 long, it now starts at 840 and still ends at 1100. A box from
        // 100 with length 200 keeps its placed start. A middle exactly on the centre counts as the
        // far half.
        if (start + length * 0.5 >= centre) {
            return static_cast<std::int64_t>(std::round(start + length - drawn));
        }
        return placed;
    };
    const std::int64_t x = kept(box.x, box.width, static_cast<double>(found->width),
                                static_cast<double>(agent::Workspace::canvasWidth) / 2, placedAt.first);
    const std::int64_t y = kept(box.y, box.height, static_cast<double>(found->height),
                                static_cast<double>(agent::Workspace::canvasHeight) / 2, placedAt.second);
    if (x == placedAt.first && y == placedAt.second) {
        co_return;
    }
    // Read again after the wait: the card may be gone, and the scale written back should be the
    // current one.
    const std::optional<agent::CueRecord> cue = self.workspace_.cue(id);
    if (!cue) {
        co_return;
    }
    try {
        // A card that outgrew its side is held at the canvas origin: a far edge at 700 and a drawn
        // width of 800 would give -100, which is stored as 0. A cue without a scale is written
        // with 1.0.
        self.workspace_.setScale(id, cue->scale.value_or(1.0), std::max<std::int64_t>(0, x),
                                 std::max<std::int64_t>(0, y));
    } catch (...) {
        self.log("AgentSession: keeping " + id + "'s edges failed: " + described(std::current_exception()));
        co_return;
    }
    self.refreshComposeSync();
}

// An empty request and a failed render both give an empty list, so a caller has to look its id up
// in the result rather than count on a position.
platform::Task<std::vector<agent::CanvasRender::Measurement>> AgentSession::measure(std::vector<std::string> ids) {
    if (ids.empty()) {
        co_return std::vector<agent::CanvasRender::Measurement>{};
    }
    platform::Task<std::optional<agent::CanvasRender>> rendering =
        renderCanvas(std::set<std::string>{}, std::move(ids));
    std::optional<agent::CanvasRender> render = co_await std::move(rendering);
    if (!render) {
        co_return std::vector<agent::CanvasRender::Measurement>{};
    }
    co_return std::move(render->measurements);
}

}  // namespace dorediz::session
