#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/PreparedCall.h"
#include "DoredizAgent/Calls/UpcomingCall.h"

namespace dorediz::agent {

// The decisions behind the next-calls list, as pure functions over plain lists; `now` is
// always passed in.
namespace CallList {

// One row of the list: a call with its live material, or material for no call in particular.
struct Row {
    std::optional<UpcomingCall> call;
    std::optional<PreparedCall> prepared;

    // The call's id, or "item-" and the material's itemID.
    std::string id() const;
    friend bool operator==(const Row&, const Row&) = default;
};

// Material without a call first, then the calls still to end by start: the calendar's,
// the hand-added and the prepared entries' own copies, each id once (the calendar's wins).
std::vector<Row> rows(const std::vector<UpcomingCall>& calendar,
                      const std::vector<UpcomingCall>& added,
                      const std::vector<PreparedCall>& prepared, UpcomingCall::Date now);
// The prepared list pointed at the calendar's current version of each call; entries whose
// call is in `off` are dropped. Hand-added calls and material that is over stay as they are.
std::vector<PreparedCall> follow(const std::vector<PreparedCall>& prepared,
                                 const std::vector<UpcomingCall>& calendar,
                                 const std::set<std::string>& off, UpcomingCall::Date now);
// The calendar calls of the coming week that have material but are not in `calendar`, in
// list order (an id prepared for twice comes twice).
std::vector<std::string> missing(const std::vector<PreparedCall>& prepared,
                                 const std::vector<UpcomingCall>& calendar,
                                 UpcomingCall::Date now);
// The list with `entry` last, in place of the entries it replaces: those for the same call,
// or, for material without a call, those without a call for the same item.
std::vector<PreparedCall> adding(const PreparedCall& entry, const std::vector<PreparedCall>& to);

}  // namespace CallList

// Which calls are due for an on-screen reminder.
namespace CallReminders {
inline constexpr std::chrono::seconds lead{60};    // due from this long before the start
inline constexpr std::chrono::seconds stays{180};  // until this long after it

// id + "@" + the start in whole seconds since 1970: a moved call gets a new key.
std::string key(const UpcomingCall& call);
std::vector<UpcomingCall> due(const std::vector<UpcomingCall>& calls,
                              const std::set<std::string>& answered, UpcomingCall::Date now);
// The next time `due` can change, or nothing when every reminder is past.
std::optional<UpcomingCall::Date> nextChange(const std::vector<UpcomingCall>& calls,
                                             UpcomingCall::Date now);
}  // namespace CallReminders

// The prepared material to offer when a call starts.
namespace CallOffer {
inline constexpr std::chrono::seconds early{600};  // offered from this long before the start

// Unshown material for a call about to start or under way, the closest start first; with no
// such call, the newest unshown material without a call.
std::optional<PreparedCall> pick(const std::vector<PreparedCall>& prepared,
                                 UpcomingCall::Date now);
}  // namespace CallOffer

}  // namespace dorediz::agent
