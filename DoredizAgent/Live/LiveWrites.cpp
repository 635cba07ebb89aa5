// Every live change lands here: the cue's snapshot, its progress, the conversation entry.
// Log.h first: Qt defines `emit` as a macro.
#include "platform/system/Log.h"
#include <algorithm>
#include <chrono>

#include "DoredizAgent/Live/LiveFollower.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"
#include "platform/runtime/Timeout.h"

namespace dorediz::agent {

using platform::Task;

namespace {

const platform::Log& logger() {
    static const platform::Log instance("com.revudizer.dorediz", "live");
    return instance;
}

std::string describe(const std::exception& error) {
    if (const auto* w = dynamic_cast<const WorkspaceError*>(&error)) {
        return w->errorDescription();
    }
    return error.what();
}

// An existing list element as text for the duplicate test.
std::string elementText(const JSONValue& element) {
    if (const std::string* s = element.string()) {
        return *s;
    }
    if (const std::string* text = element.stringMember("text"); element.object() && text) {
        return *text;
    }
    return element.text();
}

// A missing key, a value that is not a string and an empty string all come back as empty, so
// callers need one test before falling back.
std::string nonEmpty(const JSONValue& object, std::string_view key) {
    const std::string* s = object.stringMember(key);
    return s && !s->empty() ? *s : std::string();
}

}  // namespace

// Runs without suspending, in a fixed order: store the data, append the conversation entry, then
// call the listeners. A failed store ends it before anything is announced. A failed append is only
// logged, since the data has already changed and the listeners must still hear of it.
void LiveFollower::commit(const CueRecord& record, const JSONValue& data, const std::string& text,
                          const std::string& kind, long long index) {
    if (!CueRecord::isValidID(record.id)) {
        return;
    }
    const auto current = reads_.cue(record.id);
    if (!current || !current->isLive()) {
        return;  // the cue stopped being live while the change was worked out
    }
    std::optional<UndoToken> undo;
    try {
        // The data is refused, if at all, before the snapshot is taken.
        Workspace::StoredProgress stored;
        undo = workspace.snapshotAndWriteCueProgress(record.id, data, unsynced_, &stored);
        // Reached only when the write did not throw, so reads_ is told only of progress that was
        // stored.
        reads_.wrote(record.id, stored);
    } catch (const std::exception& e) {
        logger().error("LiveFollower: write to {} failed: {}", record.id, describe(e));
        return;
    }
    auto entry = ConversationEntry::make(ConversationEntry::Kind::event, text, clock_.now());
    entry.cueID = record.id;
    entry.undo = undo;
    entry.source = std::string(ConversationEntry::Source::watcher);
    try {
        log.append(entry);
    } catch (const std::exception& e) {
        logger().error("LiveFollower: log append failed: {}", e.what());
    }
    if (onEntry) {
        onEntry(entry);
    }
    if (onWorkspaceChanged) {
        onWorkspaceChanged();
    }
    if (onChange) {
        LiveChange change;
        change.kind = kind;
        change.cueID = record.id;
        change.text = text;
        // delivered_ and lines_ are each checked against their own size. An index outside them
        // still sends the change, just without the time or the line's id.
        if (index >= 0 && index < static_cast<long long>(delivered_.size())) {
            change.seconds = std::chrono::duration<double>(
                                 clock_.now() - delivered_[static_cast<std::size_t>(index)])
                                 .count();
        }
        change.spokenSeconds = spokenSeconds(index);
        if (index >= 0 && index < static_cast<long long>(lines_.size())) {
            change.lineID = lines_[static_cast<std::size_t>(index)].id;
        }
        onChange(change);
    }
}

std::optional<double> LiveFollower::spokenSeconds(long long index) const {
    if (index < 0 || index >= static_cast<long long>(lines_.size()) || !sessionClock) {
        return std::nullopt;
    }
    const auto now = sessionClock();
    if (!now) {
        return std::nullopt;
    }
    // Clamped at zero because the line's end may lie ahead of the clock: an end of 12.4 at 12.0
    // gives 0, not -0.4.
    return std::max(0.0, *now - lines_[static_cast<std::size_t>(index)].end);
}

Task<void> LiveFollower::write(std::shared_ptr<Pending> candidate, LiveCue cue, std::string key,
                               CueShape shape, LiveConfig config,
                               std::shared_ptr<Tracker> tracker,
                               std::optional<std::string> owner, std::vector<std::string> listed,
                               long long index, int generation) {
    const auto guard = lifetime_.guard();
    // Finds the candidate by pointer, so another one with the same text stays. Once the guard has
    // passed, each way out of this method calls it, or the candidate would stay pending.
    const auto drop = [&] {
        auto& pending = tracker->pending;
        pending.erase(std::remove(pending.begin(), pending.end(), candidate), pending.end());
    };
    std::string flagged;
    if (index >= 0 && index < static_cast<long long>(lines_.size())) {
        const auto& line = lines_[static_cast<std::size_t>(index)];
        flagged = line.speakerLabel() + ": " + line.text;
    }
    JSONValue content(JSONValue::Object{
        {"speakers", speakers(config)},
        {"cue", cue.record.name},
        {"task", cue.record.liveTask.value_or("")},
        {"items", JSONValue(JSONValue::Array(listed.begin(), listed.end()))},
        {"context", JSONValue(context(index, config.writerLines()))},
        {"flagged", flagged}});
    const double wait = std::max(0.0, config.writeWait());
    // The wait is held between 0 and 3600 seconds before the cast, so -5 becomes 0 and 7200
    // becomes 3600, and a huge setting cannot overflow the clock's duration.
    const auto limit = std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(std::min(wait, 3600.0)));

    std::optional<JSONValue> answer;
    try {
        // Named locals, not temporaries inside the co_await: g++ 12 destroys those twice.
        const auto through = transport;
        if (through) {
            auto operation = [through, content,
                              fields = shape.fields](platform::CancelToken token) {
                return through->write(LiveWrite::item, content, fields, token);
            };
            const platform::CancelToken parent;
            auto timed = platform::withTimeout(limit, std::move(operation), parent, clock_);
            answer = co_await std::move(timed);
        }
    } catch (...) {
        answer.reset();  // a time-out or a transport error: the candidate lands as it is
    }
    if (!guard) {
        co_return;
    }
    if (generation != generation_) {
        drop();
        co_return;
    }
    JSONValue writer(JSONValue::Object{});
    // No answer and a refusal differ. Without an answer, `writer` stays an empty object and the
    // candidate's own values are used, while an answer that does not say "add": true discards the
    // candidate.
    if (answer) {
        const JSONValue* add = answer->member("add");
        if (!answer->object() || !add || add->boolean() != std::optional<bool>(true)) {
            drop();
            co_return;
        }
        if (const JSONValue* item = answer->member("item"); item && item->object()) {
            writer = *item;
        }
    }
    JSONValue::Object item;
    // Only fields the shape names are filled, so extra ones from the writer are ignored. A named
    // field the writer left out becomes an empty string.
    for (const auto& field : shape.fields) {
        if (field == "text") {
            const std::string text = nonEmpty(writer, "text");
            item["text"] = JSONValue(text.empty() ? candidate->text : text);
        } else if (field == "state") {
            // The state comes from the candidate and never from the writer, with "open" when it
            // has none.
            item["state"] = JSONValue(candidate->state.empty() ? std::string("open")
                                                               : candidate->state);
        } else if (field == "owner") {
            const std::string named = nonEmpty(writer, "owner");
            // The writer's owner goes first, then the one passed in, then an empty string.
            item["owner"] = JSONValue(!named.empty() ? named : owner.value_or(""));
        } else if (const JSONValue* value = writer.member(field)) {
            item[field] = *value;
        } else {
            item[field] = JSONValue("");
        }
    }
    // Text is needed for the duplicate test and the entry, so it is added even when the shape does
    // not name it.
    if (!item.count("text")) {
        item["text"] = JSONValue(candidate->text);
    }
    const std::string* text = item["text"].string();
    if (!text || text->empty()) {
        drop();
        co_return;
    }
    const std::string itemText = *text;
    // The list is read again after the wait, so the new item joins the current list and is
    // compared with items added meanwhile. Only an exact match of the text counts as a duplicate.
    const auto data = reads_.cueData(cue.record.id);
    const JSONValue* list = data && data->object() ? data->member(key) : nullptr;
    if (!list || !list->array()) {
        drop();
        co_return;
    }
    for (const auto& element : *list->array()) {
        if (elementText(element) == itemText) {
            drop();
            co_return;
        }
    }
    // Set before the item is moved into the list below, which leaves the local one unusable.
    candidate->landed = JSONValue(item);
    JSONValue::Array grown = *list->array();
    grown.emplace_back(std::move(item));
    JSONValue::Object updated = *data->object();
    updated[key] = JSONValue(std::move(grown));
    commit(cue.record, JSONValue(std::move(updated)),
           cue.record.name + ": added \u201C" + itemText + "\u201D", "add", index);
    // The candidate stays pending until commit returns, so listeners called from there still find
    // it in the tracker.
    drop();
}

}  // namespace dorediz::agent
