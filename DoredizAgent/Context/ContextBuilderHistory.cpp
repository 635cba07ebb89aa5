/*
 * Turns the conversation log into the messages a chat turn sends to the model. historyItems walks
 * the entries once in log order: user, agent and question entries become messages of their own,
 * while neighbouring event and call entries are gathered and handed to noteLines, whose lines make
 * one developer message. noteLines folds long runs further. chatInput cuts the log at the anchor,
 * converts the rest and appends the snapshot and the new user message.
 */
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "DoredizAgent/Context/ContextBuilder.h"

namespace dorediz::agent {

namespace {

using Kind = ConversationEntry::Kind;

std::string joined(const std::vector<std::string>& items, std::string_view with) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += with;
        }
        out += items[i];
    }
    return out;
}

// An undone change does not count, so it splits a run of watcher changes and gets its own line,
// where the undo is spelled out.
bool isWatcherChange(const ConversationEntry& entry) {
    return entry.kind == Kind::event && entry.source == ConversationEntry::Source::watcher &&
           !entry.undone;
}

JSONValue message(std::string_view role, JSONValue content) {
    return JSONValue(JSONValue::Object{{"role", JSONValue(role)}, {"content", std::move(content)}});
}

JSONValue part(std::string_view type, std::string_view text) {
    return JSONValue(JSONValue::Object{{"type", JSONValue(type)}, {"text", JSONValue(text)}});
}

JSONValue assistant(std::string text) {
    return message("assistant", JSONValue(JSONValue::Array{part("output_text", text)}));
}

}  // namespace

std::string_view ContextBuilder::actor(const ConversationEntry& entry) {
    if (!entry.source) {
        return "agent";
    }
    const std::string& source = *entry.source;
    if (source == ConversationEntry::Source::watcher) {
        return "watcher";
    }
    if (source == ConversationEntry::Source::user) {
        return "user";
    }
    if (source == ConversationEntry::Source::error || source == ConversationEntry::Source::app) {
        return "app";
    }
    if (source == ConversationEntry::Source::remote) {
        return "remote";
    }
    // A source that matches none of the texts above counts as the agent, as a missing one does.
    return "agent";
}

std::vector<std::string> ContextBuilder::noteLines(std::span<const ConversationEntry> entries,
                                                   std::string_view timeZone) {
    std::vector<std::string> lines;
    const auto ordinary = [&](const ConversationEntry& e) {
        std::string line = "[" + clock(e.at, timeZone) + "] ";
        line += actor(e);
        line += ": ";
        line += e.text;
        if (e.undone) {
            line += " (undone by the user)";
        }
        lines.push_back(std::move(line));
    };
    std::size_t i = 0;
    while (i < entries.size()) {
        const ConversationEntry& entry = entries[i];
        if (entry.kind == Kind::call) {
            std::size_t end = i;
            while (end < entries.size() && entries[end].kind == Kind::call) {
                ++end;
            }
            const std::size_t run = end - i;
            // Three markers fold into one line; two are written singly. A short run advances by
            // one entry and is measured again from the next, which cannot fold it later, since the
            // rest is shorter still.
            if (run > callFoldThreshold) {
                lines.push_back(
                    fmt::format("[{}–{}] {} call markers (a connection coming and going); last: {}",
                                clock(entry.at, timeZone), clock(entries[end - 1].at, timeZone),
                                run, entries[end - 1].text));
                i = end;
                continue;
            }
            lines.push_back("[" + clock(entry.at, timeZone) + "] " + entry.text);
            ++i;
            continue;
        }
        if (isWatcherChange(entry)) {
            std::size_t end = i;
            while (end < entries.size() && isWatcherChange(entries[end])) {
                ++end;
            }
            const std::size_t run = end - i;
            if (run > watcherFoldThreshold) {
                // Counts keep the order in which cues first changed, which a sorted map would
                // lose: changes to b, a, b, b give "3 to b, 1 to a".
                std::vector<std::pair<std::string, std::size_t>> perCue;
                for (std::size_t k = i; k < end; ++k) {
                    const std::string cue = entries[k].cueID.value_or("other");
                    auto it = std::find_if(perCue.begin(), perCue.end(),
                                           [&](const auto& p) { return p.first == cue; });
                    if (it == perCue.end()) {
                        perCue.emplace_back(cue, 1);
                    } else {
                        ++it->second;
                    }
                }
                std::vector<std::string> counts;
                for (const auto& [cue, count] : perCue) {
                    counts.push_back(fmt::format("{} to {}", count, cue));
                }
                lines.push_back(
                    fmt::format("[{}–{}] watcher: {} changes ({}); the cue data shows the result",
                                clock(entry.at, timeZone), clock(entries[end - 1].at, timeZone),
                                run, joined(counts, ", ")));
                i = end;
                continue;
            }
            // A run of up to three is listed whole here, so the jump to its end skips nothing.
            for (std::size_t k = i; k < end; ++k) {
                ordinary(entries[k]);
            }
            i = end;
            continue;
        }
        ordinary(entry);
        ++i;
    }
    return lines;
}

std::vector<JSONValue> ContextBuilder::historyItems(std::span<const ConversationEntry> entries,
                                                    std::string_view timeZone) {
    std::vector<JSONValue> items;
    std::size_t pending = 0;  // first entry of the run of changes and call marks
    std::size_t pendingCount = 0;
    // Emits the gathered run as one developer message and empties it. Each entry with a message of
    // its own calls this first, so the notes stand before it, as in the log; with nothing gathered
    // no message is added.
    const auto flush = [&](std::size_t at) {
        if (pendingCount > 0) {
            items.push_back(
                message("developer",
                        JSONValue(joined(
                            noteLines(entries.subspan(pending, pendingCount), timeZone), "\n"))));
        }
        pendingCount = 0;
        pending = at;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ConversationEntry& entry = entries[i];
        switch (entry.kind) {
            case Kind::event:
            case Kind::call:
                // Only the first entry of a run sets the start. The run is contiguous because
                // every other kind flushes it, so start and count describe it fully: in user,
                // event, call, agent the start is 1 and the count 2 when the agent entry flushes.
                if (pendingCount == 0) {
                    pending = i;
                }
                ++pendingCount;
                continue;
            case Kind::user: {
                flush(i + 1);
                std::string text = entry.text;
                // Earlier attachments are only listed by their recorded text; content parts are
                // sent just for the new message.
                if (!entry.attachments.empty()) {
                    text += "\n[attached: " + joined(entry.attachments, ", ") + "]";
                }
                items.push_back(message("user", JSONValue(std::move(text))));
                break;
            }
            case Kind::agent:
                flush(i + 1);
                items.push_back(assistant(entry.text));
                break;
            case Kind::question: {
                flush(i + 1);
                std::string text = entry.text;
                // The choices become part of the assistant's text, as in "Options: Yes / No", so
                // the next user entry can be read as an answer to them.
                if (!entry.options.empty()) {
                    text += "\nOptions: " + joined(entry.options, " / ");
                }
                items.push_back(assistant(std::move(text)));
                break;
            }
        }
    }
    // Changes after the last message are still gathered here and would be lost without this call.
    flush(entries.size());
    return items;
}

JSONValue ContextBuilder::userMessage(std::string_view text,
                                      const std::vector<Attachment>& attachments) {
    JSONValue::Array content{part("input_text", text)};
    for (const Attachment& attachment : attachments) {
        for (JSONValue& p : attachment.parts()) {
            content.push_back(std::move(p));
        }
    }
    return message("user", JSONValue(std::move(content)));
}

std::vector<JSONValue> ContextBuilder::chatInput(std::span<const ConversationEntry> entries,
                                                 std::int64_t anchor, std::string_view snapshot,
                                                 std::string_view text,
                                                 const std::vector<Attachment>& attachments,
                                                 std::string_view timeZone) {
    // Clamped because subspan needs a start within the log. With ten entries, anchor 4 keeps
    // entries 4 to 9, zero or less keeps all, and 25 becomes 10, which leaves no history.
    const std::size_t from =
        anchor <= 0 ? 0 : std::min(static_cast<std::size_t>(anchor), entries.size());
    std::vector<JSONValue> items = historyItems(entries.subspan(from), timeZone);
    items.push_back(message("developer", JSONValue(snapshot)));
    items.push_back(userMessage(text, attachments));
    return items;
}

}  // namespace dorediz::agent
