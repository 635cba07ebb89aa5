/*
 * Turns a JSON Lines transcript into a list of typed events, then plays them in order into a
 * LiveFollower on a manual clock. Parsing checks the whole text first and throws at the first bad
 * record, so playback gets complete events only. During playback most events change the transcript
 * store, the clock or the cards on offer, and the follower is then asked to consider the store.
 * Its work finishes while the Qt event loop is pumped, and its callbacks append to the result
 * lists, print and compose the page. Records that hold or end the call follow their own path,
 * because there the order of reset, release and waiting matters.
 */
#include "tools/live-replay/LiveReplay.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cmath>
#include <set>
#include <fmt/format.h>
#include <fstream>

#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizAgent/Chat/ConversationLog.h"
#include "DoredizAgent/Live/LiveFollower.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "platform/system/Folders.h"
#include "platform/system/ManualClock.h"

namespace dorediz::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Returns the exception instead of throwing it, so each caller writes "throw bad(...)" and its
// control flow visibly ends there.
std::runtime_error bad(std::size_t record, const std::string& what) {
    return std::runtime_error(fmt::format("transcript record {}: {}", record, what));
}

// A missing key and a value of another type give the same error; an empty string is accepted.
std::string stringAt(const json& object, const char* key, std::size_t record) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        throw bad(record, fmt::format("\"{}\" must be a string", key));
    }
    return found->get<std::string>();
}

// Only an absent key gives nullopt. A key that is present must hold a string, so {"label": null}
// is refused.
std::optional<std::string> optionalString(const json& object, const char* key,
                                          std::size_t record) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw bad(record, fmt::format("\"{}\" must be a string", key));
    }
    return found->get<std::string>();
}

// Integers pass as well as fractions: 3 and 3.0 both come back as 3.0.
double numberAt(const json& object, const char* key, std::size_t record) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number() || !std::isfinite(found->get<double>())) {
        throw bad(record, fmt::format("\"{}\" must be a finite number", key));
    }
    return found->get<double>();
}

}  // namespace

// The size is taken before anything is allocated, so a file over the limit costs no memory. A file
// that shrank after that makes the read come up short, which sets the stream's fail state and
// throws. An empty file gives a script with no events.
ReplayScript ReplayScript::read(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) {
        throw std::runtime_error("cannot read " + file.string());
    }
    if (size > maxBytes) {
        throw std::runtime_error(file.string() + " is larger than 16 MiB");
    }
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return parse(text);
}

ReplayScript ReplayScript::parse(std::string_view text) {
    ReplayScript script;
    std::size_t record = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        // A last line without a newline runs to the end of the text.
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view raw = text.substr(at, end - at);
        at = end + 1;
        // Counted before blank lines are skipped, so the number in an error is the line number in
        // the file, starting at 1.
        ++record;
        if (raw.find_first_not_of(" \t\r") == std::string_view::npos) {
            continue;
        }
        if (raw.size() > maxRecordBytes) {
            throw bad(record, "longer than 1 MiB");
        }
        // With exceptions off, a syntax error comes back as a discarded value and can be reported
        // with its record number. The size test below also makes begin() valid to dereference.
        const json value = json::parse(raw, nullptr, false);
        if (value.is_discarded() || !value.is_object() || value.size() != 1) {
            throw bad(record, "not a JSON object with one member");
        }
        const auto member = value.begin();
        const std::string kind = member.key();
        const json& body = member.value();
        ReplayEvent event;
        if (kind == "line") {
            if (!body.is_object()) {
                throw bad(record, "\"line\" must be an object");
            }
            const auto speaker = agent::speaker(stringAt(body, "speaker", record));
            if (!speaker) {
                throw bad(record, "\"speaker\" must be you, them or unknown");
            }
            event.kind = ReplayEvent::Kind::line;
            event.line = agent::TranscriptLine(
                stringAt(body, "id", record), numberAt(body, "start", record),
                numberAt(body, "end", record), *speaker, stringAt(body, "text", record),
                optionalString(body, "label", record));
        } else if (kind == "revise") {
            // Only the id of event.line is filled. An absent text or label stays nullopt, which
            // keeps it distinct from one set to an empty string.
            if (!body.is_object()) {
                throw bad(record, "\"revise\" must be an object");
            }
            event.kind = ReplayEvent::Kind::revise;
            event.line.id = stringAt(body, "id", record);
            event.text = optionalString(body, "text", record);
            event.label = optionalString(body, "label", record);
        } else if (kind == "echo") {
            if (!body.is_string()) {
                throw bad(record, "\"echo\" must be a line id");
            }
            event.kind = ReplayEvent::Kind::echo;
            event.line.id = body.get<std::string>();
        } else if (kind == "pause") {
            // Both ends are allowed: 0 is valid, and so is a full day of 86400 seconds.
            if (!body.is_number() || !std::isfinite(body.get<double>()) ||
                body.get<double>() < 0 || body.get<double>() > 86400) {
                throw bad(record, "\"pause\" must be seconds between 0 and 86400");
            }
            event.kind = ReplayEvent::Kind::pause;
            event.seconds = body.get<double>();
        } else if (kind == "held") {
            // The type test refuses -1 and 2.0. The value is compared as 64 bits, before it is
            // narrowed to size_t.
            if (!body.is_number_unsigned() || body.get<std::uint64_t>() > 1000) {
                throw bad(record, "\"held\" must be a count from 0 to 1000");
            }
            event.kind = ReplayEvent::Kind::held;
            event.held = body.get<std::size_t>();
        } else if (kind == "end") {
            // Compares with the JSON value true, so false, 1 and "true" are all refused.
            if (body != true) {
                throw bad(record, "\"end\" must be true");
            }
            event.kind = ReplayEvent::Kind::end;
        } else if (kind == "cards") {
            // An empty array is valid and takes every card off offer, since playback replaces the
            // whole list.
            if (!body.is_array() || body.size() > 1000) {
                throw bad(record, "\"cards\" must be an array of at most 1000 cards");
            }
            event.kind = ReplayEvent::Kind::cards;
            for (const auto& card : body) {
                if (!card.is_object()) {
                    throw bad(record, "each card must be an object");
                }
                agent::LiveCard made;
                made.title = stringAt(card, "title", record);
                made.text = stringAt(card, "text", record);
                // "cue" wins: when it is present, "deck" and "slide" are not looked at.
                if (card.contains("cue")) {
                    made.target = agent::LiveCard::Cue{stringAt(card, "cue", record)};
                } else {
                    // Read as a double so that 2.5 is refused, not cut to 2. After the range and
                    // floor checks the cast to int below is exact.
                    const double slide = numberAt(card, "slide", record);
                    if (slide < 0 || slide > 100000 || slide != std::floor(slide)) {
                        throw bad(record, "\"slide\" must be a slide position");
                    }
                    made.target =
                        agent::LiveCard::Backup{stringAt(card, "deck", record), static_cast<int>(slide)};
                }
                event.cards.push_back(std::move(made));
            }
        } else if (kind == "dismiss") {
            if (!body.is_string()) {
                throw bad(record, "\"dismiss\" must be a card id");
            }
            event.kind = ReplayEvent::Kind::dismiss;
            event.line.id = body.get<std::string>();
        } else if (kind == "standin") {
            if (!body.is_object()) {
                throw bad(record, "\"standin\" must be an object");
            }
            // Kept beside the events, not among them: the continue skips the push, so this record
            // takes no position in the list. A later one replaces an earlier one.
            script.standin = body;
            continue;
        } else {
            throw bad(record, "unknown record \"" + kind + "\"");
        }
        script.events.push_back(std::move(event));
    }
    return script;
}

LiveReplay::LiveReplay(agent::Workspace workspace,
                       std::shared_ptr<const agent::LiveTransport> transport,
                       fs::path pageFolder, std::function<void(const std::string&)> print)
    : workspace_(std::move(workspace)),
      transport_(std::move(transport)),
      pageFolder_(std::move(pageFolder)),
      print_(std::move(print)) {}

// A missing cue or line id prints as "-" and a missing text as nothing, so the line keeps its
// shape.
std::string LiveReplay::describe(const agent::LiveChange& change) {
    return fmt::format("{} {} line {}: {} ({:.3f} s)", change.kind, change.cueID.value_or("-"),
                       change.lineID.value_or("-"), change.text.value_or(""), change.seconds);
}

// The id printed first is the one a "dismiss" record has to name to drop this card.
std::string LiveReplay::describe(const agent::LiveSuggestion& suggestion) {
    return fmt::format("suggest {} ({}): {} ({:.3f} s)", suggestion.card.id(),
                       suggestion.card.title,
                       suggestion.quote ? "\u201C" + *suggestion.quote + "\u201D" : "no quote",
                       suggestion.seconds);
}

// Clock, store, follower and cards are made anew for each call, but changes_ and suggestions_ are
// not cleared, so a second run adds to them.
void LiveReplay::run(const ReplayScript& script, std::chrono::milliseconds limit) {
    platform::ManualClock clock;
    const auto started = clock.uptime();
    agent::LiveFollower follower(workspace_,
                                 agent::ConversationLog(workspace_.root() / "conversation.jsonl"),
                                 transport_, clock);
    const fs::path agentResources = platform::Folders::resources() / "agent";
    const agent::OverlayComposer composer(workspace_, pageFolder_,
                                          agent::OverlayComposer::baseCSSFrom(agentResources),
                                          agent::OverlayComposer::presetsFrom(agentResources));
    // Session time moves only with "pause" records: after pauses of 2 and 1.5 seconds this gives
    // 3.5, however long the replay really took.
    follower.sessionClock = [&clock, started] {
        return std::optional<double>(
            std::chrono::duration<double>(clock.uptime() - started).count());
    };
    follower.onChange = [&](const agent::LiveChange& change) {
        changes_.push_back(change);
        print_(describe(change));
        const auto version = composer.compose(std::nullopt, std::nullopt, true);
        print_(fmt::format("composed version {}", version));
    };
    std::vector<agent::LiveCard> cards;
    std::set<std::string> dismissed;
    // Filtered afresh on each call. Dismissed ids outlive the card list, so a card that returns in
    // a later "cards" record stays hidden.
    follower.cards = [&] {
        agent::LiveCards out;
        for (const auto& card : cards) {
            if (!dismissed.count(card.id())) {
                out.cards.push_back(card);
            }
        }
        return out;
    };
    follower.onSuggestion = [&](const agent::LiveSuggestion& suggestion) {
        suggestions_.push_back(suggestion);
        print_(describe(suggestion));
    };
    // Measured on the real clock, because the manual one stands still during a wait. The limit
    // applies to each wait separately, so a whole run may take longer. A condition that already
    // holds returns without pumping events.
    const auto until = [&](const std::function<bool()>& done, const char* what) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                throw std::runtime_error(what);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    };
    const auto waitIdle = [&] {
        bool done = false;
        // The follower and the flag are passed as parameters, not captured: captures would live in
        // the lambda object, which is gone after this statement, while parameters are kept in the
        // coroutine's frame.
        [](agent::LiveFollower& f, bool& flag) -> platform::Task<void> {
            co_await f.idle();
            flag = true;
        }(follower, done);
        until([&] { return done; }, "the follower stayed busy");
    };
    // Checked when the record is played, not when it is parsed, so the events before it have
    // already run.
    const auto needService = [&] {
        if (!heldAnswers || !releaseAnswers) {
            throw std::runtime_error("\"held\" and \"end\" need the built-in live stand-in");
        }
    };

    agent::TranscriptStore store;
    // What prepare() starts is finished before the first event is played, so it cannot mix with
    // that event's results.
    follower.reset();
    follower.prepare();
    waitIdle();
    for (std::size_t at = 0; at < script.events.size(); ++at) {
        const ReplayEvent& event = script.events[at];
        if (event.kind == ReplayEvent::Kind::held) {
            needService();
            // The count is a running total, hence ">=": after "held" 2, a "held" 3 waits for one
            // more answer.
            until([&] { return heldAnswers() >= event.held; },
                  "the live service never held that many answers");
            if (afterEvent) {
                afterEvent(at);
            }
            continue;
        }
        if (event.kind == ReplayEvent::Kind::end) {
            needService();
            // The reset comes before the release, so held answers arrive at a follower that has
            // already been reset. Releasing first would leave nothing outstanding to test. The
            // store, clock and cards stay as they are for later records.
            follower.reset();
            bool done = false;
            [](agent::LiveFollower& f, bool& flag) -> platform::Task<void> {
                co_await f.idle();
                flag = true;
            }(follower, done);
            // Printed before the release, so it shows the state right after the reset, such as
            // "reset with 1 outstanding, not idle".
            print_(fmt::format("reset with {} outstanding{}", follower.outstanding(),
                               done ? "" : ", not idle"));
            releaseAnswers();
            until([&] { return done; }, "the follower stayed busy after the reset");
            print_("idle");
            if (afterEvent) {
                afterEvent(at);
            }
            continue;
        }
        switch (event.kind) {
            case ReplayEvent::Kind::line:
                store.append(event.line);
                break;
            case ReplayEvent::Kind::revise:
                store.revise(event.line.id, event.text, event.label);
                break;
            case ReplayEvent::Kind::echo:
                store.markEcho(event.line.id);
                break;
            case ReplayEvent::Kind::pause:
                // Moves virtual time at once, without sleeping; fractions finer than the clock's
                // tick are dropped.
                clock.advance(std::chrono::duration_cast<platform::Clock::Duration>(
                    std::chrono::duration<double>(event.seconds)));
                break;
            case ReplayEvent::Kind::cards:
                cards = event.cards;
                break;
            case ReplayEvent::Kind::dismiss:
                dismissed.insert(event.line.id);
                break;
            // Both were handled above and never get here; they are listed so that the switch names
            // every kind.
            case ReplayEvent::Kind::held:
            case ReplayEvent::Kind::end:
                break;
        }
        // Runs for pauses, cards and dismissals too, though they leave the store unchanged, so the
        // follower can react to time or offers alone.
        follower.consider(store, clock.now());
        // Held answers are let go only by an "end" record, so waiting for idle here could run into
        // the limit. In line, held 1, end, the line skips the wait, and afterEvent still runs for
        // it at once.
        const bool holding = at + 1 < script.events.size() &&
                             script.events[at + 1].kind == ReplayEvent::Kind::held;
        if (!holding) {
            waitIdle();
        }
        if (afterEvent) {
            afterEvent(at);
        }
    }
    // Runs even when no change was reported, so every completed replay composes the page at least
    // once.
    composer.compose(std::nullopt, std::nullopt, true);
}

}  // namespace dorediz::tools
