#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/google-standin/GoogleStandin.h"

namespace dorediz::tools {

// One event of the stand-in's primary calendar.
struct StandinEvent {
    using Time = std::chrono::system_clock::time_point;

    std::string id;
    std::string status = "confirmed";  // "confirmed", "tentative" or "cancelled"
    std::optional<std::string> summary;
    std::optional<std::string> description;
    std::optional<std::string> location;
    std::optional<std::string> hangoutLink;
    nlohmann::json conferenceData;                      // null: none
    nlohmann::json attendees = nlohmann::json::array();  // empty: none
    Time start;
    Time end;
    bool allDay = false;         // "date" only (whole UTC days), no "dateTime"
    int offsetMinutes = 0;       // the zone offset "dateTime" is written with
    bool fraction = false;       // "dateTime" with milliseconds
    int repeatDaily = 0;         // a daily series of this many occurrences when above 0
};

// Calendar v3 of the stand-in on the primary calendar, as a route of GoogleStandin: the event
// list (timeMin, timeMax, singleEvents with recurring series expanded into their instances,
// orderBy, maxResults with Google's page tokens, showDeleted, the field mask) and single
// events (404 for unknown ids, cancelled events answered as such). Tokens and quotas are the
// stand-in's own. State is shared with the route, so either may outlive the other.
class CalendarStandin {
  public:
    CalendarStandin();

    void add(StandinEvent event);
    // The single-event answer for `id` is the event `served` (an answer whose id differs).
    void answerWith(std::string id, std::string served);
    // Install on a stand-in once.
    GoogleStandin::Route route() const;

    static constexpr int defaultMaxResults = 250;
    static constexpr int maxMaxResults = 2500;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace dorediz::tools
