#include "dorediz/Onboarding/Practice/PracticeCallModel.h"

#include <cmath>
#include <fstream>
#include <unordered_map>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Onboarding/Practice/PracticePlayer.h"
#include "dorediz/Session/AgentSession.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Log.h"

namespace dorediz::practice {

namespace {

using namespace std::chrono_literals;
using Clock = platform::Clock;

constexpr Clock::Duration cameraPoll = 80ms;
constexpr Clock::Duration cuePoll = 80ms;
constexpr Clock::Duration speechPoll = 100ms;
constexpr Clock::Duration answerQuiet = 1400ms;
constexpr Clock::Duration stallLimit = 5s;
// Caption files are a few hundred bytes; anything far larger is not a caption file.
constexpr std::size_t captionFileLimit = 1 << 20;

double seconds(Clock::Duration d) {
    return std::chrono::duration<double>(d).count();
}

Clock::Duration duration(double s) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(s));
}

std::int64_t roundedSeconds(Clock::Duration d) {
    return static_cast<std::int64_t>(std::llround(seconds(d)));
}

double finiteOrZero(double value) {
    return std::isfinite(value) ? value : 0;
}

template <typename T>
void assign(platform::Observable<T>& field, T value) {
    if (!(field() == value)) {
        field.set(std::move(value));
    }
}

}  // namespace

PracticeCallModel::PracticeCallModel(model::AppModel& app, std::optional<std::string> staticCueID, Options options)
    : beat(Beat::camera),
      app_(app),
      clock_(app.clock()),
      staticCueID_(std::move(staticCueID)),
      player_(std::move(options.player)),
      steps_(options.steps ? std::move(*options.steps) : Script::steps()),
      folder_(options.folder.empty() ? Script::folder() : std::move(options.folder)),
      log_(std::move(options.log)),
      beatStartedAt_(app.clock().now()) {
    if (!log_) {
        log_ = [](const std::string& line) {
            static const platform::Log log("com.revudizer.dorediz", "practice");
            log.write(platform::LogLevel::info, line);
        };
    }
    if (!player_) {
        player_ = std::make_unique<PracticePlayer>(folder_, clock_, log_);
    }
    if (!steps_.empty()) {
        beat.set(steps_.front().beat);
    }
}

PracticeCallModel::~PracticeCallModel() {
    lifetime_.end();
    runCancel_.cancel();
    lookCancel_.cancel();
}

PracticeCallModel::WallTime PracticeCallModel::now() const {
    return clock_.now();
}

void PracticeCallModel::start(bool listening) {
    if (runTask_) {
        return;
    }
    player_->prepare();
    if (listening) {
        app_.beginPracticeCall(*this);
    }
    running_ = true;
    runTask_.emplace(run(runCancel_.token()));
}

void PracticeCallModel::end() {
    runCancel_.cancel();
    runTask_.reset();
    running_ = false;
    lookCancel_.cancel();
    lookTask_.reset();
    assign(look, std::optional<Look>());
    player_->stop();
    app_.endPracticeCall(*this);
}

void PracticeCallModel::switchCamera() {
    assign(doredizCamera, true);
    app_.setPracticePlainCamera(false);
}

// --- The run.

platform::Task<void> PracticeCallModel::run(platform::CancelToken token) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    {
        auto ring = platform::sleepFor(ringTime, token, clock_);
        const bool rang = co_await std::move(ring);
        if (!guard || !rang || token.isCancelled()) {
            co_return;
        }
    }
    phase.set(Phase::live);
    connectedAt.set(now());
    beatStartedAt_ = now();

    // How the step before ended, for the coach line rule.
    enum class Before { start, clip, done, skipped, noLine };
    Before before = Before::start;
    for (const Script::Step& step : steps_) {
        if (token.isCancelled()) {
            co_return;
        }
        if (step.beat != beat()) {
            reportBeat();
            beat.set(step.beat);
            beatStartedAt_ = now();
            beatSkipped_ = false;
        }
        const std::optional<Wait> wait = step.wait();
        if (wait == Wait::showCue && !cueExists()) {
            beatSkipped_ = true;
            before = Before::noLine;
            continue;
        }
        if (before != Before::noLine) {
            const std::optional<std::string>& line =
                before == Before::skipped && step.coachAfterSkip ? step.coachAfterSkip : step.coach;
            if (line) {
                coach.set(Script::coach(*line, cueName().value_or("your cue")));
                send(step.look, /*held=*/wait.has_value());
            }
        }
        if (const std::optional<std::string> clip = step.clip()) {
            auto played = play(*clip, step.move, token);
            co_await std::move(played);
            if (!guard) {
                co_return;
            }
            before = Before::clip;
            continue;
        }
        auto paused = pause(*wait, token);
        const Outcome outcome = co_await std::move(paused);
        if (!guard || token.isCancelled()) {
            co_return;
        }
        if (outcome != Outcome::done) {
            beatSkipped_ = true;
        }
        if (step.move) {
            apply(*step.move);
        }
        before = outcome == Outcome::done ? Before::done : outcome == Outcome::skipped ? Before::skipped : Before::noLine;
    }
    if (token.isCancelled()) {
        co_return;
    }
    finish();
}

void PracticeCallModel::finish() {
    reportBeat();
    phase.set(Phase::ended);
    lookCancel_.cancel();
    lookTask_.reset();
    assign(look, std::optional<Look>());
    assign(caption, std::string());
    coach.set(std::string(Script::closingCoach));
    player_->stop();
    running_ = false;
    app_.endPracticeCall(*this);
    // The owner may drop the model from here: nothing of it is touched afterwards.
    if (std::function<void()> finished = onFinished) {
        finished();
    }
}

void PracticeCallModel::send(std::optional<Look> value, bool held) {
    lookCancel_.cancel();
    lookTask_.reset();
    look.set(value);
    if (!value || held) {
        return;
    }
    lookCancel_ = platform::CancelSource();
    lookTask_.emplace(clearLookLater(lookCancel_.token()));
}

platform::Task<void> PracticeCallModel::clearLookLater(platform::CancelToken token) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    auto wait = platform::sleepFor(lookTime, token, clock_);
    const bool slept = co_await std::move(wait);
    if (guard && slept && !token.isCancelled()) {
        look.set(std::nullopt);
    }
}

void PracticeCallModel::apply(const Script::Move& move) {
    moveAgenda(move.item);
    if (move.coach) {
        coach.set(*move.coach);
        send(Look::camera, /*held=*/false);
    }
}

void PracticeCallModel::moveAgenda(const Script::Item& item) {
    if (auto* session = dynamic_cast<session::AgentSession*>(&app_.agent())) {
        session->movePracticeAgenda(item.words, item.position);
    }
}

// --- Clips.

platform::Task<void> PracticeCallModel::play(std::string name, std::optional<Script::Move> move,
                                             platform::CancelToken token) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    const std::vector<agent::PracticeCaption> caps = captions(name);
    std::optional<std::size_t> sayer;
    if (move && move->after) {
        sayer = agent::PracticeCaptions::index(*move->after, caps);
    }
    auto loading = player_->play(name);
    const std::optional<double> length = co_await std::move(loading);
    if (!guard) {
        co_return;
    }
    const double expected = length ? *length : !caps.empty() ? caps.back().end + 0.5 : 2.0;
    const WallTime startedAt = now();
    assign(caption, std::string());
    bool failed = false;
    auto fail = [&](const char* reason) {
        if (!failed && !token.isCancelled()) {
            failed = true;
            reportMediaFailure(reason);
        }
    };
    if (!length) {
        fail("load");
    }
    double markTime = finiteOrZero(player_->currentTime());
    WallTime markAt = now();
    std::optional<std::size_t> active;
    std::optional<double> silenceFrom;
    bool moved = false;
    for (;;) {
        if (token.isCancelled()) {
            co_return;
        }
        const double elapsed = seconds(now() - startedAt);
        double clipTime = elapsed;
        if (length) {
            const double current = player_->currentTime();
            if (player_->failedMidway()) {
                fail("play");
            } else if (player_->itemStatus() == PracticePlayback::ItemStatus::failed) {
                fail(std::isfinite(current) && current > 0 ? "play" : "load");
            }
            clipTime = finiteOrZero(current);
        }
        if (std::abs(clipTime - markTime) > 0.01) {
            markTime = clipTime;
            markAt = now();
        } else if (now() - markAt >= stallLimit && clipTime < expected - 0.1) {
            fail("stalled");
        }

        std::optional<std::size_t> current;
        for (std::size_t i = 0; i < caps.size(); ++i) {
            if (caps[i].start <= clipTime && clipTime < caps[i].end) {
                current = i;
                break;
            }
        }
        if (current && current == active) {
            assign(caption, caps[*current].spoken(clipTime));
        }
        if (active && current != active) {
            finishWindow();
            assign(caption, caps[*active].text);
            if (sayer == active && !moved) {
                apply(*move);
                moved = true;
            }
        }
        if (current && current != active) {
            captionStartedAt_ = now();
            assign(vudaSpeaking, true);
            assign(caption, caps[*current].spoken(clipTime));
        }
        if (current) {
            silenceFrom.reset();
        } else {
            assign(vudaSpeaking, false);
            if (!silenceFrom) {
                silenceFrom = clipTime;
            }
            if (clipTime - *silenceFrom > 0.9 && !caption().empty()) {
                caption.set(std::string());
            }
        }
        active = current;
        refreshHeard();
        if (!(clipTime < expected - 0.03 && elapsed <= expected + 3)) {
            break;
        }
        auto wait = platform::sleepFor(tick, token, clock_);
        co_await std::move(wait);
        if (!guard) {
            co_return;
        }
    }
    if (active) {
        finishWindow();
    }
    assign(vudaSpeaking, false);
    if (move && !moved && !token.isCancelled()) {
        apply(*move);
    }
}

void PracticeCallModel::finishWindow() {
    vudaWindows_.emplace_back(captionStartedAt_.value_or(now()), now());
    captionStartedAt_.reset();
}

std::vector<agent::PracticeCaption> PracticeCallModel::captions(const std::string& name) const {
    std::ifstream in(folder_ / (name + ".vtt"), std::ios::binary);
    std::string text;
    if (in) {
        text.resize(captionFileLimit + 1);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (!in.is_open() || in.bad() || text.size() > captionFileLimit) {
        log_("PracticeCallModel: " + name + ".vtt is not bundled; Vuda says nothing in that clip");
        return {};
    }
    return agent::PracticeCaptions::parse(text);
}

void PracticeCallModel::reportMediaFailure(const std::string& reason) {
    app_.sendEvent(::dorediz::Telemetry::PracticeMediaFailed{std::string(Script::rawValue(beat())), reason,
                                               roundedSeconds(now() - beatStartedAt_)});
}

void PracticeCallModel::reportBeat() {
    app_.sendEvent(::dorediz::Telemetry::PracticeBeat{std::string(Script::rawValue(beat())), beatSkipped_ ? "skipped" : "done",
                                        roundedSeconds(now() - beatStartedAt_)});
}

// --- Waits.

platform::Task<PracticeCallModel::Outcome> PracticeCallModel::pause(Wait wait, platform::CancelToken token) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    skipRequested_ = false;
    answered_ = false;
    heardLines_.clear();
    assign(heardText, std::string());
    assign(caption, std::string());
    player_->pauseSpeech();
    waiting.set(wait);
    Outcome outcome = Outcome::skipped;
    if (wait == Wait::switchCamera) {
        auto t = waitForCamera(token);
        outcome = co_await std::move(t);
    } else if (wait == Wait::showCue) {
        auto t = waitForCue(token);
        outcome = co_await std::move(t);
    } else {
        auto t = waitForSpeech(token);
        outcome = co_await std::move(t);
    }
    if (guard) {
        waiting.set(std::nullopt);
        assign(cannotHear, false);
    }
    co_return outcome;
}

platform::Task<PracticeCallModel::Outcome> PracticeCallModel::pollEvery(Clock::Duration interval,
                                                                         std::function<std::optional<Outcome>()> check,
                                                                         platform::CancelToken token) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    for (;;) {
        if (token.isCancelled()) {
            co_return Outcome::skipped;
        }
        if (const std::optional<Outcome> outcome = check()) {
            co_return *outcome;
        }
        auto wait = platform::sleepFor(interval, token, clock_);
        co_await std::move(wait);
        if (!guard) {
            co_return Outcome::skipped;
        }
    }
}

platform::Task<PracticeCallModel::Outcome> PracticeCallModel::waitForCamera(platform::CancelToken token) {
    auto polling = pollEvery(
        cameraPoll,
        [this]() -> std::optional<Outcome> {
            if (doredizCamera()) {
                return Outcome::done;
            }
            if (skipRequested_) {
                switchCamera();
                return Outcome::skipped;
            }
            return std::nullopt;
        },
        token);
    co_return co_await std::move(polling);
}

platform::Task<PracticeCallModel::Outcome> PracticeCallModel::waitForCue(platform::CancelToken token) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    if (!cueExists()) {
        co_return Outcome::missing;
    }
    const std::string id = *staticCueID_;
    app_.agent().setPracticeCueWanted(id);
    app_.showPracticeWidget();
    auto polling = pollEvery(
        cuePoll,
        [this, id]() -> std::optional<Outcome> {
            if (app_.agent().onCamera().count(id)) {
                return Outcome::done;
            }
            if (skipRequested_) {
                if (auto* session = dynamic_cast<session::AgentSession*>(&app_.agent())) {
                    session->setPracticeCue(id, /*onCamera=*/true);
                }
                return Outcome::skipped;
            }
            return std::nullopt;
        },
        token);
    const Outcome outcome = co_await std::move(polling);
    if (guard) {
        app_.agent().setPracticeCueWanted(std::nullopt);
    }
    co_return outcome;
}

platform::Task<PracticeCallModel::Outcome> PracticeCallModel::waitForSpeech(platform::CancelToken token) {
    auto polling = pollEvery(
        speechPoll,
        [this]() -> std::optional<Outcome> {
            refreshHeard();
            assign(cannotHear, !listening());
            if (answered_ && now() - lastHeardAt_ >= answerQuiet) {
                return Outcome::done;
            }
            if (skipRequested_) {
                return Outcome::skipped;
            }
            return std::nullopt;
        },
        token);
    co_return co_await std::move(polling);
}

bool PracticeCallModel::listening() const {
    using Kind = model::ListeningSession::Status::Kind;
    const Kind kind = app_.listening().status().kind;
    return kind == Kind::listening || kind == Kind::starting;
}

// --- Hearing the person.

void PracticeCallModel::heard(const agent::TranscriptLine& line) {
    if (line.speaker != agent::Speaker::you || phase() != Phase::live || waiting() != Wait::speak) {
        return;
    }
    const WallTime at = now();
    double sessionNow = line.start;
    if (const std::optional<model::ClockMark> mark = app_.listening().clockMark()) {
        sessionNow = mark->seconds + seconds(clock_.uptime() - mark->at);
    }
    WallTime when = at - duration(sessionNow - line.start);
    if (when > at) {
        when = at;
    }
    for (const auto& [from, to] : vudaWindows_) {
        if (when >= from - 300ms && when <= to + 400ms) {
            return;
        }
    }
    if (captionStartedAt_ && when >= *captionStartedAt_ - 300ms) {
        return;
    }
    heardLines_.push_back({line.id, line.text});
    heardText.set(joinedHeard());
    lastHeardAt_ = at;
    answered_ = true;
}

std::string PracticeCallModel::joinedHeard() const {
    std::string joined;
    for (const HeardLine& taken : heardLines_) {
        joined += joined.empty() ? taken.text : " " + taken.text;
    }
    return joined;
}

void PracticeCallModel::refreshHeard() {
    if (heardLines_.empty()) {
        return;
    }
    const std::shared_ptr<agent::TranscriptStore> store = app_.listening().transcript();
    if (!store) {
        return;
    }
    std::unordered_map<std::string, std::size_t> byID;
    for (std::size_t i = 0; i < heardLines_.size(); ++i) {
        byID.emplace(heardLines_[i].id, i);
    }
    bool changed = false;
    for (const agent::TranscriptLine& line : store->lines()) {
        const auto found = byID.find(line.id);
        if (found != byID.end() && heardLines_[found->second].text != line.text) {
            heardLines_[found->second].text = line.text;
            changed = true;
        }
    }
    if (!changed) {
        return;
    }
    heardText.set(joinedHeard());
    lastHeardAt_ = now();
}

// --- The person's cue.

bool PracticeCallModel::cueExists() const {
    return cueName().has_value();
}

std::optional<std::string> PracticeCallModel::cueName() const {
    if (!staticCueID_) {
        return std::nullopt;
    }
    for (const model::AgentCue& cue : app_.agent().cues()) {
        if (cue.id == *staticCueID_) {
            return cue.name;
        }
    }
    return std::nullopt;
}

}  // namespace dorediz::practice
