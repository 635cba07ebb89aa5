// The kind trackers of the live follower (agenda, checklist, free-form) and the state context
// they all send.
#include <algorithm>
#include <charconv>

#include "DoredizAgent/Calls/Items.h"
#include "DoredizAgent/Live/LiveFollower.h"

namespace dorediz::agent {

using platform::Task;

namespace {

// Works in one pass from left to right and never scans the inserted text again, so a replacement
// that contains the placeholder itself cannot loop. An empty `what` is turned away first because
// it would match at every position without moving forward.
std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
    if (what.empty()) {
        return text;
    }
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

// A missing answer, a missing member and a value that is not a number all read as 0, so an
// unanswered question falls below any positive threshold.
double numberAt(const JSONValue::Object& answers, const std::string& key,
                std::string_view member) {
    const auto found = answers.find(key);
    if (found == answers.end()) {
        return 0;
    }
    const JSONValue* value = found->second.member(member);
    return value ? value->number().value_or(0) : 0;
}

std::string stateOf(const JSONValue& item) {
    if (const std::string* state = item.stringMember("state"); item.object() && state) {
        return *state;
    }
    return {};
}

// Unlike stateOf, this keeps an item with no state apart from one whose state is the empty string.
// The agenda needs that difference when it remembers what to put back.
std::optional<std::string> stringState(const JSONValue& item) {
    if (const std::string* state = item.stringMember("state"); item.object() && state) {
        return *state;
    }
    return std::nullopt;
}

// Builds a changed copy of the members and replaces the whole value. An item that is not an
// object, such as a plain string, is left as it is.
void setState(JSONValue& item, std::string state) {
    if (const auto* members = item.object()) {
        JSONValue::Object copy = *members;
        copy["state"] = JSONValue(std::move(state));
        item = JSONValue(std::move(copy));
    }
}

// The list under `key` of an object, or nothing.
const JSONValue::Array* listOf(const JSONValue& data, const std::string& key) {
    if (!data.object()) {
        return nullptr;
    }
    const JSONValue* list = data.member(key);
    return list ? list->array() : nullptr;
}

// Dereferences data.object() unchecked, so call it only with data in which listOf has already
// found the list. The other keys of the object are carried over.
JSONValue withList(const JSONValue& data, const std::string& key, JSONValue::Array list) {
    JSONValue::Object copy = *data.object();
    copy[key] = JSONValue(std::move(list));
    return JSONValue(std::move(copy));
}

}  // namespace

std::string LiveFollower::speakers(const LiveConfig& config) const {
    return replaceAll(config.speakers(), "{user}", userName ? userName() : "the user");
}

// The number is the line's position in lines_, counted from 0.
std::string LiveFollower::numbered(const TranscriptLine& line, long long index) {
    return "#" + std::to_string(index) + " [" + TranscriptStore::clock(line.start) + "] " +
           line.speakerLabel() + ": " + line.text;
}

JSONValue::Object LiveFollower::baseState(long long end, const LiveConfig& config,
                                          long long since) const {
    JSONValue::Object state;
    state["speakers"] = JSONValue(speakers(config));
    const long long floor =
        memory.empty() ? 0 : std::max<long long>(0, memoryCovered - config.memoryOverlap());
    const long long start =
        std::min(end, std::max<long long>(floor, end - config.maxContextLines()));
    // Memory is sent when it begins at or after `since`, or when the window has cut off lines from
    // `since` on. Otherwise the transcript alone reaches back to `since`.
    if (!memory.empty() && (memoryStart >= since || since < start)) {
        state["memory_of_earlier_lines"] = JSONValue(memory);
    }
    const long long count = static_cast<long long>(lines_.size());
    JSONValue::Array transcript;
    for (long long i = std::max(start, since); i < end && i < count; ++i) {
        if (i < 0) {
            continue;
        }
        const auto& line = lines_[static_cast<std::size_t>(i)];
        // Echoes are left out but the rest keep their own index, so the numbers sent may have
        // gaps.
        if (!echoes_.count(line.id)) {
            transcript.emplace_back(numbered(line, i));
        }
    }
    state["transcript"] = JSONValue(std::move(transcript));
    if (end >= 0 && end < count) {
        state["latest_line"] = JSONValue(numbered(lines_[static_cast<std::size_t>(end)], end));
    }
    return state;
}

JSONValue::Array LiveFollower::context(long long before, long long count) const {
    JSONValue::Array out;
    const long long size = static_cast<long long>(lines_.size());
    for (long long i = std::max<long long>(0, before - std::max<long long>(0, count));
         i < before && i < size; ++i) {
        const auto& line = lines_[static_cast<std::size_t>(i)];
        if (!echoes_.count(line.id)) {
            out.emplace_back(line.speakerLabel() + ": " + line.text);
        }
    }
    return out;
}

JSONValue LiveFollower::stateQuestion(const std::string& item, const std::string& state,
                                      const CueShape& shape, const LiveConfig& config,
                                      const std::string& question) {
    std::string rule;
    // A rule from the shape is sent word for word. Only the general wording from the
    // configuration, used when the shape has no rule or an empty one, gets {state} filled in.
    if (auto found = shape.rules.find(state); found != shape.rules.end() && !found->second.empty()) {
        rule = found->second;
    } else {
        rule = replaceAll(config.question("itemStateRule"), "{state}", state);
    }
    return JSONValue(JSONValue::Object{
        {"type", "noul"},
        {"instructions", JSONValue(JSONValue::Object{
                             {"item", item},
                             {"rule", rule},
                             {"question", replaceAll(question, "{state}", state)}})}});
}

// ---- Agenda

Task<void> LiveFollower::agenda(LiveCue cue, CueShape shape, LiveConfig config,
                                std::shared_ptr<Tracker> tracker, long long index,
                                long long since, int generation) {
    // The guard is taken before the first suspension and tested first after it, before generation_
    // or any other member is read, because the follower may be gone by then. The parameters are
    // taken by value, so the coroutine keeps its own copies and `list` stays valid across the
    // wait.
    const auto guard = lifetime_.guard();
    const auto key = Items::key(cue.data, cue.record.liveTask);
    if (!key) {
        co_return;
    }
    const JSONValue::Array* list = listOf(cue.data, *key);
    if (!list || list->empty()) {
        co_return;
    }
    const std::size_t count = list->size();
    std::vector<std::string> texts;
    std::optional<std::size_t> active;
    std::set<std::size_t> done;
    for (std::size_t k = 0; k < count; ++k) {
        const JSONValue& item = (*list)[k];
        texts.push_back(Items::text(item));
        const std::string state = stateOf(item);
        // Only the first item in the active state counts as active, while every item in the done
        // state is collected.
        if (!active && state == shape.activeState) {
            active = k;
        }
        if (!shape.doneState.empty() && state == shape.doneState) {
            done.insert(k);
        }
    }

    JSONValue::Object state = baseState(index, config, since);
    state["task"] = JSONValue(cue.record.liveTask.value_or(""));
    JSONValue::Array agendaTexts(texts.begin(), texts.end());
    state["agenda"] = JSONValue(std::move(agendaTexts));
    state["active_item"] = JSONValue(active ? texts[*active] : std::string("none yet"));

    JSONValue::Object criteria;
    for (std::size_t k = 0; k < count; ++k) {
        criteria["i" + std::to_string(k)] = JSONValue(texts[k]);
    }
    criteria["none"] = JSONValue("No item has started yet");
    JSONValue::Object questions;
    questions["now"] = JSONValue(JSONValue::Object{{"type", "choice"},
                                                   {"instructions", config.question("agendaNow")},
                                                   {"criteria", JSONValue(std::move(criteria))}});
    // The choice above offers every item, but a separate question is asked only about items the
    // agenda may move to. With item 0 done, item 1 active and no return allowed, three items leave
    // just "on_2".
    for (std::size_t k = 0; k < count; ++k) {
        if ((active && k == *active) || (!shape.allowReturn && done.count(k))) {
            continue;
        }
        questions["on_" + std::to_string(k)] = JSONValue(JSONValue::Object{
            {"type", "noul"},
            {"instructions", JSONValue(JSONValue::Object{
                                 {"agenda_item", texts[k]},
                                 {"question", config.question("agendaOn")}})}});
    }
    // The questions are moved into ask below, so their keys are kept here to check the pick
    // against afterwards.
    const std::set<std::string> asked = [&] {
        std::set<std::string> keys;
        for (const auto& [k, v] : questions) {
            keys.insert(k);
        }
        return keys;
    }();

    const auto answers = co_await ask(std::move(state), std::move(questions));
    if (!guard || !answers || generation_ != generation || answers->empty()) {
        co_return;
    }
    const auto now = answers->find("now");
    if (now == answers->end()) {
        co_return;
    }
    const std::string* choice = now->second.stringMember("choice");
    // This also ends the run for "none", which does not begin with 'i'. The size test guarantees a
    // character after the 'i' for the parse below.
    if (!now->second.object() || !choice || choice->size() < 2 || (*choice)[0] != 'i') {
        co_return;
    }
    std::size_t chosen = 0;
    const char* first = choice->data() + 1;
    const char* last = choice->data() + choice->size();
    // The whole rest must be a number: "i2" gives 2, while "i2x" stops early and is refused, as is
    // a number too large for the type.
    if (const auto [end, error] = std::from_chars(first, last, chosen);
        error != std::errc() || end != last || !std::isdigit(static_cast<unsigned char>(*first))) {
        co_return;
    }
    if (chosen >= count || (active && chosen == *active) ||
        !asked.count("on_" + std::to_string(chosen))) {
        co_return;
    }
    double pick = 0;
    if (const JSONValue* probabilities = now->second.member("probabilities")) {
        if (const JSONValue* p = probabilities->member(*choice)) {
            pick = p->number().value_or(0);
        }
    }
    // Two answers must agree before the agenda moves: the probability of the picked choice and the
    // answer to that item's own question. A missing probability counts as 0.
    if (pick < config.threshold("agendaPick") ||
        numberAt(*answers, "on_" + std::to_string(chosen), "noul") <
            config.threshold("agendaSure")) {
        co_return;
    }

    // The cue may have been edited while the question was out.
    const auto fresh = reads_.cueData(cue.record.id);
    if (!fresh) {
        co_return;
    }
    const JSONValue::Array* freshList = listOf(*fresh, *key);
    if (!freshList || freshList->size() != count) {
        co_return;
    }
    // The pick is a position, so it holds only if every text is still in its place. States may
    // have changed meanwhile, and the fresh ones are used from here on.
    for (std::size_t k = 0; k < count; ++k) {
        if (Items::text((*freshList)[k]) != texts[k]) {
            co_return;
        }
    }
    JSONValue::Array moved = *freshList;
    for (auto& item : moved) {
        if (stateOf(item) == shape.activeState && stringState(item)) {
            std::string back;
            if (index - tracker->since <= 2 && tracker->before) {
                back = *tracker->before;
            } else if (!shape.doneState.empty()) {
                back = shape.doneState;
            } else {
                back = tracker->before.value_or("");
            }
            setState(item, std::move(back));
            break;
        }
        if (stateOf(item) == shape.activeState) {
            break;  // the first active item is not an object: nothing to put back
        }
    }
    // Must come after the loop above, which still needs the previous item's remembered state, and
    // before setState overwrites the chosen item's own. The tracker is shared, so the next move
    // finds both values.
    tracker->before = stringState(moved[chosen]);
    tracker->since = index;
    setState(moved[chosen], shape.activeState);
    commit(cue.record, withList(*fresh, *key, std::move(moved)),
           cue.record.name + ": now on " + texts[chosen], "move", index);
}

// ---- Checklist

Task<void> LiveFollower::checklist(LiveCue cue, CueShape shape, LiveConfig config,
                                   long long index, long long since, int generation) {
    const auto guard = lifetime_.guard();
    const auto key = Items::key(cue.data, cue.record.liveTask);
    if (!key) {
        co_return;
    }
    const JSONValue::Array* list = listOf(cue.data, *key);
    if (!list || list->empty()) {
        co_return;
    }
    // The states after the item's current one, or nothing when it is not followed.
    const auto following = [&shape](const JSONValue& item) -> std::vector<std::string> {
        const auto state = stringState(item);
        if (!state) {
            return {};
        }
        // The order of shape.states is the order of progress. With states a, b, c, an item in b
        // yields only c, and an item in c or in an unlisted state yields nothing.
        const auto at = std::find(shape.states.begin(), shape.states.end(), *state);
        if (at == shape.states.end()) {
            return {};
        }
        return {at + 1, shape.states.end()};
    };
    const std::string wording = config.question("itemState");
    JSONValue::Object questions;
    JSONValue::Array items;
    for (std::size_t j = 0; j < list->size(); ++j) {
        const JSONValue& item = (*list)[j];
        const std::string text = Items::text(item);
        for (const auto& next : following(item)) {
            // The key joins position and state, as in "st_2_" followed by the state, and is built
            // the same way when the answers are read.
            questions["st_" + std::to_string(j) + "_" + next] =
                stateQuestion(text, next, shape, config, wording);
        }
        const JSONValue* state = item.object() ? item.member("state") : nullptr;
        items.emplace_back(
            JSONValue::Object{{"text", text}, {"state", state ? *state : JSONValue()}});
    }
    // Empty when no item has a later state to reach, so the model is not asked at all.
    if (questions.empty()) {
        co_return;
    }
    const std::size_t count = list->size();
    JSONValue::Object state = baseState(index, config, since);
    state["task"] = JSONValue(cue.record.liveTask.value_or(""));
    state["items"] = JSONValue(std::move(items));

    const auto answers = co_await ask(std::move(state), std::move(questions));
    if (!guard || !answers || generation_ != generation) {
        co_return;
    }
    const auto fresh = reads_.cueData(cue.record.id);
    if (!fresh) {
        co_return;
    }
    const JSONValue::Array* freshList = listOf(*fresh, *key);
    if (!freshList || freshList->size() != count) {
        co_return;
    }
    JSONValue::Array updated = *freshList;
    std::vector<std::string> notes;
    const double threshold = config.threshold("state");
    for (std::size_t j = 0; j < updated.size(); ++j) {
        // The later states are worked out again from the fresh item, so one moved on during the
        // wait is never set back. Going from the last state down lets the furthest one that passes
        // win: from a, with b at 0.9, c at 0.8 and a threshold of 0.7, the item goes straight to
        // c.
        const auto next = following(updated[j]);
        for (auto ls = next.rbegin(); ls != next.rend(); ++ls) {
            if (numberAt(*answers, "st_" + std::to_string(j) + "_" + *ls, "noul") >= threshold) {
                notes.push_back(Items::text(updated[j]) + " " + *ls);
                setState(updated[j], *ls);
                break;
            }
        }
    }
    if (notes.empty()) {
        co_return;
    }
    // All items that moved share one commit, and so one snapshot and one conversation entry.
    std::string text = cue.record.name + ": ";
    for (std::size_t i = 0; i < notes.size(); ++i) {
        text += (i ? ", " : "") + notes[i];
    }
    commit(cue.record, withList(*fresh, *key, std::move(updated)), text, "state", index);
}

// ---- Free-form cues

Task<void> LiveFollower::other(LiveCue cue, LiveConfig config, long long index, long long since,
                               int generation) {
    const auto guard = lifetime_.guard();
    JSONValue::Object state = baseState(index, config, since);
    const std::string task = cue.record.liveTask.value_or("");
    state["task"] = JSONValue(task);
    state["data"] = cue.data;
    JSONValue::Object questions{
        {"change", JSONValue(JSONValue::Object{{"type", "noul"},
                                               {"instructions", config.question("otherChange")}})}};
    const auto answers = co_await ask(std::move(state), std::move(questions));
    if (!guard || !answers || generation_ != generation) {
        co_return;
    }
    // The first question is a gate: the writer is called only when the answer reaches the
    // threshold.
    if (numberAt(*answers, "change", "noul") < config.threshold("otherChange")) {
        co_return;
    }
    if (index < 0 || index >= static_cast<long long>(lines_.size())) {
        co_return;
    }
    const auto& line = lines_[static_cast<std::size_t>(index)];
    JSONValue content(JSONValue::Object{
        {"speakers", speakers(config)},
        {"cue", cue.record.name},
        {"task", task},
        {"data", cue.data},
        {"context", JSONValue(context(index, config.writerLines()))},
        {"flagged", line.speakerLabel() + ": " + line.text}});
    // The call goes through this local copy, so a change of the member during the wait does not
    // touch it.
    const auto through = transport;
    if (!through) {
        co_return;
    }
    JSONValue reply;
    bool failed = false;
    try {
        std::vector<std::string> noFields;
        auto writing = through->write(LiveWrite::data, std::move(content), std::move(noFields));
        reply = co_await std::move(writing);
    } catch (...) {
        failed = true;
    }
    if (failed || !guard || generation_ != generation || !reply.object()) {
        co_return;
    }
    const JSONValue* change = reply.member("change");
    const std::string* written = reply.stringMember("data");
    // A missing or non-boolean "change" counts as no. The new data arrives as a string holding
    // JSON, which is why it is parsed next.
    if (!change || change->boolean() != std::optional<bool>(true) || !written) {
        co_return;
    }
    const auto data = JSONValue::tryParse(*written);
    if (!data || !data->object() || *data == cue.data) {
        co_return;
    }
    const auto fresh = reads_.cueData(cue.record.id);
    // The writer returns the whole data, not a difference, so it lands only if the cue still
    // equals what was sent. Otherwise an edit made during the wait would be overwritten.
    if (!fresh || !(*fresh == cue.data)) {
        co_return;
    }
    commit(cue.record, *data, "Updated " + cue.record.name, "data", index);
}

}  // namespace dorediz::agent
