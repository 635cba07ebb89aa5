// The collector tracker: new items found in the latest lines (written in the background) and
// the state changes of the items still open.
#include <algorithm>
#include <charconv>

#include "DoredizAgent/Calls/Items.h"
#include "DoredizAgent/Live/LiveFollower.h"
#include "DoredizAgent/Text/WordCount.h"

namespace dorediz::agent {

using platform::Task;

namespace {

// Null when the question `key` went unanswered or its answer lacks `member`. The pointer leads
// into `answers`, which must outlive it.
const JSONValue* answerMember(const JSONValue::Object& answers, const std::string& key,
                              std::string_view member) {
    const auto found = answers.find(key);
    return found == answers.end() ? nullptr : found->second.member(member);
}

// A missing or non-numeric answer counts as 0, so an unanswered question stays under a positive
// threshold instead of stopping the collector.
double noul(const JSONValue::Object& answers, const std::string& key) {
    const JSONValue* value = answerMember(answers, key, "noul");
    return value ? value->number().value_or(0) : 0;
}

// The search resumes after each match in the source text, so a replacement that itself contains
// `what` is not expanded again. `what` must not be empty, because its length is what moves the
// search forward.
std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        const auto found = text.find(what, at);
        if (found == std::string::npos) {
            out.append(text, at, std::string::npos);
            return out;
        }
        out.append(text, at, found - at);
        out.append(with);
        at = found + what.size();
    }
}

JSONValue withState(const JSONValue& item, const std::string& state) {
    if (const auto* members = item.object()) {
        JSONValue::Object copy = *members;
        copy["state"] = JSONValue(state);
        return JSONValue(std::move(copy));
    }
    return item;
}

const JSONValue::Array* listIn(const std::optional<JSONValue>& data, const std::string& key) {
    if (!data || !data->object()) {
        return nullptr;
    }
    const JSONValue* list = data->member(key);
    return list ? list->array() : nullptr;
}

JSONValue replacedList(const JSONValue& data, const std::string& key, JSONValue::Array list) {
    JSONValue::Object copy = *data.object();
    copy[key] = JSONValue(std::move(list));
    return JSONValue(std::move(copy));
}

// An open item: one of the list's (index and text) or a pending one.
struct OpenItem {
    std::size_t index = 0;
    std::string text;
    std::shared_ptr<LiveFollower::Pending> pending;
};

bool isClosingState(std::string state) {
    // The lambda takes unsigned char because tolower is undefined for negative char values, which
    // UTF-8 bytes can be.
    std::transform(state.begin(), state.end(), state.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return state == "answered" || state == "addressed" || state == "resolved" || state == "done";
}

}  // namespace

// Walks from the line being handled back to older ones, so the cap drops older speech first.
// Within a line the sentences keep the order Items::sentences gives them.
std::vector<std::string> LiveFollower::candidateSpans(long long end, long long since,
                                                      bool excludeUser) const {
    std::vector<std::string> spans;
    const long long count = static_cast<long long>(lines_.size());
    // At most three lines are searched, never before `since` or the first line: with end 10 and
    // since 9 the loop covers 10 and 9, with since -4 it covers 10, 9 and 8.
    const long long lowest = std::max<long long>({0, since, end - 2});
    for (long long i = std::min(end, count - 1); i >= lowest; --i) {
        const auto& line = lines_[static_cast<std::size_t>(i)];
        // The line `end` passes unfiltered: handle has already turned away echoes, and collector
        // asks for no new item when an excluded user line is the latest.
        if (i != end && (echoes_.count(line.id) || (excludeUser && line.speaker == Speaker::you))) {
            continue;
        }
        for (auto& sentence : Items::sentences(line.text)) {
            if (text::spaceSeparatedWords(sentence) >= 2 && spans.size() < maxSpans) {
                spans.push_back(std::move(sentence));
            }
        }
    }
    return spans;
}

// One round of questions serves both jobs: whether the latest speech adds an item and whether open
// items changed state. State changes are committed here, while a new item is handed to
// backgroundWrite so the cue's next line need not wait for it. Calls for one cue follow each other
// through cueTask, so each sees the pending items left by the one before.
Task<void> LiveFollower::collector(LiveCue cue, CueShape shape, LiveConfig config,
                                   std::shared_ptr<Tracker> tracker, long long index,
                                   long long since, int generation) {
    // Taken before the first suspension; afterwards it tells whether the follower still exists,
    // and must be tested before any member is read.
    const auto guard = lifetime_.guard();
    const auto key = Items::key(cue.data, cue.record.liveTask);
    if (!key || !cue.data.object()) {
        co_return;
    }
    const JSONValue* listValue = cue.data.member(*key);
    if (!listValue || !listValue->array() || index < 0 ||
        index >= static_cast<long long>(lines_.size())) {
        co_return;
    }
    // Both are copies because lines_ and the cue's stored data can change while the answers are
    // awaited. The snapshot also fixes what each list index means later.
    const JSONValue::Array snapshot = *listValue->array();
    const TranscriptLine latest = lines_[static_cast<std::size_t>(index)];
    std::vector<std::string> listed;
    for (const auto& item : snapshot) {
        listed.push_back(Items::text(item));
    }
    // Items still being written count as listed, so the next line about the same thing can be
    // judged a duplicate before the write lands.
    for (const auto& pending : tracker->pending) {
        listed.push_back(pending->text);
    }
    const std::vector<std::string> spans =
        candidateSpans(index, since, shape.excludeUserLines);
    const std::string word(rawValue(shape.collects));
    const auto question = [](std::string type, std::string instructions) {
        return JSONValue(JSONValue::Object{{"type", JSONValue(std::move(type))},
                                           {"instructions", JSONValue(std::move(instructions))}});
    };

    // New-item questions.
    JSONValue::Object questions;
    // An excluded user line or one under three words asks for no new item, yet the state questions
    // below still go out, since such a line may answer an open item.
    const bool askAdd = !(shape.excludeUserLines && latest.speaker == Speaker::you) &&
                        text::spaceSeparatedWords(latest.text) >= 3 && !spans.empty();
    if (askAdd) {
        questions["add"] = question("noul", config.question("collectAdd"));
        questions["kind"] = question("noul", config.question("collectKind", word));
        if (!listed.empty()) {
            questions["dup"] = question("noul", config.question("collectDup"));
        }
        // A single span needs no choice and stays at index 0. With more, the options are named s0,
        // s1 and so on, and the reply is turned back into an index further down.
        if (spans.size() >= 2) {
            JSONValue::Object criteria;
            for (std::size_t i = 0; i < spans.size(); ++i) {
                criteria["s" + std::to_string(i)] = JSONValue(spans[i]);
            }
            JSONValue span = question("choice", config.question("collectSpan", word));
            JSONValue::Object members = *span.object();
            members["criteria"] = JSONValue(std::move(criteria));
            questions["span"] = JSONValue(std::move(members));
        }
        if (std::find(shape.fields.begin(), shape.fields.end(), "owner") != shape.fields.end()) {
            const std::string user = userName ? userName() : std::string("the user");
            const auto names = Items::names(
                user, std::span<const TranscriptLine>(lines_.data(),
                                                      static_cast<std::size_t>(index) + 1));
            if (!names.empty()) {
                JSONValue::Object criteria;
                for (const auto& name : names) {
                    criteria[name] = JSONValue();
                }
                JSONValue owner =
                    question("choice", replaceAll(config.question("collectOwner"), "{user}", user));
                JSONValue::Object members = *owner.object();
                members["criteria"] = JSONValue(std::move(criteria));
                questions["owner"] = JSONValue(std::move(members));
            }
        }
    }

    // Open items and their state questions.
    std::vector<OpenItem> open;
    if (!shape.initialState.empty()) {
        const std::size_t first = snapshot.size() > maxListWindow ? snapshot.size() - maxListWindow : 0;
        std::vector<OpenItem> recent;
        for (std::size_t j = first; j < snapshot.size(); ++j) {
            const JSONValue& item = snapshot[j];
            const std::string* state = item.object() ? item.stringMember("state") : nullptr;
            if (state && *state == shape.initialState) {
                recent.push_back(OpenItem{j, Items::text(item), nullptr});
            }
        }
        const std::size_t skip = recent.size() > maxOpenListed ? recent.size() - maxOpenListed : 0;
        open.assign(recent.begin() + static_cast<std::ptrdiff_t>(skip), recent.end());
        for (const auto& pending : tracker->pending) {
            if (pending->state == shape.initialState) {
                open.push_back(OpenItem{0, pending->text, pending});
            }
        }
    }
    for (std::size_t i = 0; i < open.size(); ++i) {
        for (const auto& ls : shape.laterStates) {
            const bool closing =
                shape.collects == CueShape::Collects::questions && isClosingState(ls);
            const std::string wording =
                config.question(closing ? "questionAnsweredByNow" : "itemState");
            // The key holds the position in `open` and the target state, such as "st_0_done", and
            // is rebuilt identically when the answers are read.
            questions["st_" + std::to_string(i) + "_" + ls] =
                stateQuestion(open[i].text, ls, shape, config, wording);
        }
    }
    if (questions.empty()) {
        co_return;
    }

    JSONValue::Object state = baseState(index, config, since);
    state["task"] = JSONValue(cue.record.liveTask.value_or(""));
    if (listed.empty()) {
        state["already_in_the_list"] = JSONValue("none yet");
    } else {
        state["already_in_the_list"] = JSONValue(JSONValue::Array(listed.begin(), listed.end()));
    }
    const auto answers = co_await ask(std::move(state), std::move(questions));
    if (!guard || !answers || generation_ != generation) {
        co_return;
    }

    // State changes.
    const double stateThreshold = config.threshold("state");
    std::vector<std::pair<std::size_t, std::string>> moves;
    for (std::size_t i = 0; i < open.size(); ++i) {
        for (const auto& ls : shape.laterStates) {
            // States are tried in the shape's order and the first to reach the threshold wins; a
            // later state with a higher probability is not considered.
            if (noul(*answers, "st_" + std::to_string(i) + "_" + ls) >= stateThreshold) {
                if (open[i].pending) {
                    // The Pending object is shared with the background write, so the new state is
                    // recorded there instead of by index; the loop further down handles one that
                    // has already landed.
                    open[i].pending->state = ls;
                } else {
                    moves.emplace_back(open[i].index, ls);
                }
                break;
            }
        }
    }
    if (!moves.empty()) {
        const auto fresh = reads_.cueData(cue.record.id);
        if (const JSONValue::Array* freshList = listIn(fresh, *key)) {
            JSONValue::Array updated = *freshList;
            std::vector<std::string> notes;
            for (const auto& [at, ls] : moves) {
                // An index holds only while the text there is unchanged since the snapshot. If
                // item 2 was "Send the budget" and another item now sits at 2, that move is
                // dropped.
                if (at < updated.size() &&
                    Items::text(updated[at]) == Items::text(snapshot[at])) {
                    if (updated[at].object()) {
                        updated[at] = withState(updated[at], ls);
                    }
                    notes.push_back(ls + " \u201C" + Items::text(updated[at]) + "\u201D");
                }
            }
            if (!notes.empty()) {
                std::string text = cue.record.name + ": ";
                for (std::size_t i = 0; i < notes.size(); ++i) {
                    text += (i ? ", " : "") + notes[i];
                }
                commit(cue.record, replacedList(*fresh, *key, std::move(updated)), text, "state",
                       index);
            }
        }
    }

    // Pending items that landed before their state changed.
    for (const auto& item : open) {
        if (!item.pending || item.pending->state == shape.initialState || !item.pending->landed) {
            continue;
        }
        // Read again for each item, because a commit above or in the previous pass may have
        // changed the stored data.
        const auto fresh = reads_.cueData(cue.record.id);
        const JSONValue::Array* freshList = listIn(fresh, *key);
        if (!freshList) {
            continue;
        }
        JSONValue::Array updated = *freshList;
        // Matched by whole value, not position; an item edited or removed since landing is left
        // alone.
        const auto found = std::find(updated.begin(), updated.end(), *item.pending->landed);
        if (found == updated.end()) {
            continue;
        }
        if (found->object()) {
            *found = withState(*found, item.pending->state);
        }
        commit(cue.record, replacedList(*fresh, *key, std::move(updated)),
               cue.record.name + ": " + item.pending->state + " \u201C" +
                   Items::text(*item.pending->landed) + "\u201D",
               "state", index);
    }

    // A new item.
    if (!askAdd) {
        co_return;
    }
    const double a = noul(*answers, "add");
    const double k = noul(*answers, "kind");
    const double d = listed.empty() ? 0 : noul(*answers, "dup");
    // Both probabilities must support the item: 0.9 and 0.5 average 0.7, but the lower one, 0.5,
    // must also reach "addFloor". A missing threshold reads as 2, so without "add" or "addFloor"
    // nothing is added, while without "dup" no duplicate answer blocks.
    if (!(config.threshold("add") <= (a + k) * 0.5 && config.threshold("addFloor") <= std::min(a, k) &&
          d < config.threshold("dup"))) {
        co_return;
    }
    // Index 0 stands unless a valid choice arrives, and `spans` is not empty here because askAdd
    // required it.
    std::size_t pick = 0;
    if (const JSONValue* choice = answerMember(*answers, "span", "choice")) {
        const std::string* chosen = choice->string();
        if (chosen && chosen->size() > 1) {
            long long value = -1;
            const char* begin = chosen->data() + 1;
            const char* stop = chosen->data() + chosen->size();
            // Reads the digits after the first character, so "s2" gives 2. Trailing characters, as
            // in "s2x", a negative number or one past the last span leave pick at 0.
            const auto [end, error] = std::from_chars(begin, stop, value);
            if (error == std::errc() && end == stop && value >= 0 &&
                value < static_cast<long long>(spans.size())) {
                pick = static_cast<std::size_t>(value);
            }
        }
    }
    const std::string text = Items::clean(spans[pick], shape.collects);
    if (text.empty() || std::find(listed.begin(), listed.end(), text) != listed.end()) {
        co_return;
    }
    std::optional<std::string> owner;
    if (const JSONValue* choice = answerMember(*answers, "owner", "choice");
        choice && choice->string()) {
        owner = *choice->string();
    }
    auto candidate = std::make_shared<Pending>(Pending{text, shape.initialState, std::nullopt});
    // Listed before the write starts, so the next line's questions already know it.
    tracker->pending.push_back(candidate);
    // Counted before the task starts, since it may run to its end within the call; backgroundWrite
    // gives the count back through finish.
    ++outstanding_;
    backgroundWrite(lifetime_.guard(), candidate, cue, *key, shape, config, tracker, owner, listed,
                    index, generation);
}

// Not awaited by the collector, so it takes its arguments by value: they live in the coroutine's
// own frame after the caller has returned.
Task<void> LiveFollower::backgroundWrite(platform::Lifetime::Guard guard,
                                         std::shared_ptr<Pending> candidate, LiveCue cue,
                                         std::string key, CueShape shape, LiveConfig config,
                                         std::shared_ptr<Tracker> tracker,
                                         std::optional<std::string> owner,
                                         std::vector<std::string> listed, long long index,
                                         int generation) {
    if (!guard) {
        co_return;
    }
    try {
        co_await write(candidate, cue, key, shape, config, tracker, owner, listed, index,
                       generation);
    } catch (const std::exception&) {
        // a failed write leaves the candidate out; the write removes it from the pending list
    }
    // The follower may have been destroyed during the write, so members are touched only behind
    // the guard. A failed write still reaches finish, or idle would wait forever.
    if (guard) {
        syncWrites();  // written after its line ended
        finish();
    }
}

}  // namespace dorediz::agent
