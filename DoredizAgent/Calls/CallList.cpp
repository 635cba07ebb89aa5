/*
 * Merges calendar calls, hand-added calls and prepared material into rows, and picks the reminders
 * and material due at a given time. The functions share no state and hand back new lists, so a
 * caller has to store what `follow` or `adding` returns. Calls are matched by id throughout, and
 * material without a call by its itemID. The order of the prepared list carries meaning: `adding`
 * puts the newest entry last, and `pick` reads from that end.
 */
#include "DoredizAgent/Calls/CallList.h"

#include <algorithm>
#include <cstdlib>

namespace dorediz::agent {

namespace {

// Gives pointers into `prepared`, in list order, so the result must not outlive that list.
std::vector<const PreparedCall*> live(const std::vector<PreparedCall>& prepared,
                                      UpcomingCall::Date now) {
    std::vector<const PreparedCall*> out;
    for (const PreparedCall& entry : prepared) {
        if (!entry.isOver(now)) {
            out.push_back(&entry);
        }
    }
    return out;
}

const UpcomingCall* callNamed(const std::vector<UpcomingCall>& calls, const std::string& id) {
    const auto found = std::find_if(calls.begin(), calls.end(),
                                    [&](const UpcomingCall& call) { return call.id == id; });
    return found == calls.end() ? nullptr : &*found;
}

}  // namespace

namespace CallList {

std::string Row::id() const {
    if (call) {
        return call->id;
    }
    return "item-" + (prepared ? prepared->itemID : std::string());
}

std::vector<Row> rows(const std::vector<UpcomingCall>& calendar,
                      const std::vector<UpcomingCall>& added,
                      const std::vector<PreparedCall>& prepared, UpcomingCall::Date now) {
    const auto material = live(prepared, now);
    // The order of the three loops decides which copy of a call wins when an id comes up more than
    // once.
    std::vector<const UpcomingCall*> candidates;
    for (const UpcomingCall& call : calendar) {
        candidates.push_back(&call);
    }
    for (const UpcomingCall& call : added) {
        candidates.push_back(&call);
    }
    for (const PreparedCall* entry : material) {
        if (entry->call) {
            candidates.push_back(&*entry->call);
        }
    }
    std::vector<const UpcomingCall*> calls;
    std::set<std::string> seen;
    for (const UpcomingCall* call : candidates) {
        // The end is tested before the id is recorded, so a copy that has already ended doesn't
        // claim the id, and a later candidate with the same id can still make the row.
        if (call->end > now && seen.insert(call->id).second) {
            calls.push_back(call);
        }
    }
    std::vector<Row> out;
    for (const PreparedCall* entry : material) {
        if (!entry->call) {
            out.push_back(Row{std::nullopt, *entry});
        }
    }
    // Stable, so calls with the same start keep the candidate order, the calendar's ahead of the
    // others.
    std::stable_sort(calls.begin(), calls.end(), [](const UpcomingCall* a, const UpcomingCall* b) {
        return a->start < b->start;
    });
    for (const UpcomingCall* call : calls) {
        Row row{*call, std::nullopt};
        for (const PreparedCall* entry : material) {
            // The first live entry for the call is taken. It keeps its own copy of the call, which
            // can differ from the row's until `follow` has updated it.
            if (entry->call && entry->call->id == call->id) {
                row.prepared = *entry;
                break;
            }
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<PreparedCall> follow(const std::vector<PreparedCall>& prepared,
                                 const std::vector<UpcomingCall>& calendar,
                                 const std::set<std::string>& off, UpcomingCall::Date now) {
    std::vector<PreparedCall> out;
    for (const PreparedCall& entry : prepared) {
        // This test comes first, so a hand-added or finished entry stays even when its call's id
        // is in `off`.
        if (!entry.call || entry.call->isByHand() || entry.isOver(now)) {
            out.push_back(entry);
        } else if (off.count(entry.call->id)) {
            continue;
        } else if (const UpcomingCall* current = callNamed(calendar, entry.call->id)) {
            // Just the call is replaced, so the rest of the entry, such as whether it was shown,
            // carries over.
            PreparedCall moved = entry;
            moved.call = *current;
            out.push_back(std::move(moved));
        } else {
            // Not being in the calendar list isn't taken as cancelled: the entry stays, and
            // `missing` reports its id if it starts within the week.
            out.push_back(entry);
        }
    }
    return out;
}

std::vector<std::string> missing(const std::vector<PreparedCall>& prepared,
                                 const std::vector<UpcomingCall>& calendar,
                                 UpcomingCall::Date now) {
    // 604800 s is 7 days. There is no lower bound on the start, so a call already under way is
    // reported too, as long as its material isn't over.
    const auto horizon = now + std::chrono::seconds(604800);
    std::vector<std::string> out;
    for (const PreparedCall& entry : prepared) {
        if (entry.call && !entry.call->isByHand() && !entry.isOver(now) &&
            entry.call->start < horizon && !callNamed(calendar, entry.call->id)) {
            out.push_back(entry.call->id);
        }
    }
    return out;
}

std::vector<PreparedCall> adding(const PreparedCall& entry, const std::vector<PreparedCall>& to) {
    std::vector<PreparedCall> out;
    for (const PreparedCall& old : to) {
        // Material for a call never replaces material without one, even for the same item, and the
        // other way round.
        const bool replaced = entry.call ? old.call && old.call->id == entry.call->id
                                         : !old.call && old.itemID == entry.itemID;
        if (!replaced) {
            out.push_back(old);
        }
    }
    out.push_back(entry);
    return out;
}

}  // namespace CallList

namespace CallReminders {

std::string key(const UpcomingCall& call) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(call.start.time_since_epoch()).count();
    return call.id + "@" + std::to_string(seconds);
}

std::vector<UpcomingCall> due(const std::vector<UpcomingCall>& calls,
                              const std::set<std::string>& answered, UpcomingCall::Date now) {
    std::vector<UpcomingCall> out;
    for (const UpcomingCall& call : calls) {
        // For a start at 10:00:00 the reminder is due from 9:59:00 and no longer at 10:03:00. An
        // answer is looked up by key, so a call moved to another second is due again.
        if (call.start - lead <= now && now < call.start + stays && !answered.count(key(call))) {
            out.push_back(call);
        }
    }
    return out;
}

std::optional<UpcomingCall::Date> nextChange(const std::vector<UpcomingCall>& calls,
                                             UpcomingCall::Date now) {
    std::optional<UpcomingCall::Date> next;
    for (const UpcomingCall& call : calls) {
        for (const UpcomingCall::Date edge : {call.start - lead, call.start + stays}) {
            // An edge equal to `now` is skipped because `due` already reflects it, so asking again
            // at the returned time moves on to a later edge. Answered calls aren't left out, so an
            // edge can pass with `due` unchanged.
            if (edge > now && (!next || edge < *next)) {
                next = edge;
            }
        }
    }
    return next;
}

}  // namespace CallReminders

namespace CallOffer {

std::optional<PreparedCall> pick(const std::vector<PreparedCall>& prepared,
                                 UpcomingCall::Date now) {
    const auto material = live(prepared, now);
    std::vector<const PreparedCall*> soon;
    for (const PreparedCall* entry : material) {
        if (entry->call && entry->call->start - early <= now && now < entry->call->end) {
            soon.push_back(entry);
        }
    }
    // A call in its window rules out the fallback below even when all its material was shown: the
    // result is then nothing, not unrelated material.
    if (!soon.empty()) {
        const PreparedCall* best = nullptr;
        UpcomingCall::Date::duration bestDistance{};
        for (const PreparedCall* entry : soon) {
            if (entry->shown) {
                continue;
            }
            const auto gap = entry->call->start - now;
            // The distance counts both ways: a call that began 4 minutes ago beats one that starts
            // in 5. On a tie the entry earlier in the list stays.
            const auto distance = gap < gap.zero() ? -gap : gap;
            if (!best || distance < bestDistance) {
                best = entry;
                bestDistance = distance;
            }
        }
        return best ? std::optional<PreparedCall>(*best) : std::nullopt;
    }
    // Walked from the back, where `adding` puts the newest entry.
    for (auto it = material.rbegin(); it != material.rend(); ++it) {
        if (!(*it)->call && !(*it)->shown) {
            return **it;
        }
    }
    return std::nullopt;
}

}  // namespace CallOffer

}  // namespace dorediz::agent
