/*
 * Covers the decision whether an update is installed now, offered or held back, and how a hold is
 * reported. UpdatePolicy turns a kind and a Moment into install and offer; UpdateHold names the
 * reason when install is false and limits how often it is reported, using a Record that can be
 * stored as JSON. Fixed times from at() take the place of a clock, and limits are tested on both
 * sides.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "DoredizCore/Updates/UpdateHold.h"
#include "DoredizCore/Updates/UpdatePolicy.h"

namespace dorediz::core {
namespace {

using Kind = UpdatePolicy::Kind;
using Moment = UpdatePolicy::Moment;
using Reason = UpdateHold::Reason;
using Work = UpdateHold::Work;

TEST(UpdatePolicy, KindOfUpdate) {
    // The flag wins over the two strings, which are equal and would otherwise give app.
    EXPECT_EQ(UpdatePolicy::kind("5", "5", true), Kind::required);
    EXPECT_EQ(UpdatePolicy::kind("5", "5", false), Kind::app);
    EXPECT_EQ(UpdatePolicy::kind("6", "5", false), Kind::camera);
    // Equal but empty does not count as a match, and neither does a missing side; both fall back
    // to camera.
    EXPECT_EQ(UpdatePolicy::kind("", "", false), Kind::camera);
    EXPECT_EQ(UpdatePolicy::kind("5", std::nullopt, false), Kind::camera);
    EXPECT_EQ(UpdatePolicy::kind(std::nullopt, "5", false), Kind::camera);
    for (Kind kind : {Kind::app, Kind::camera, Kind::required}) {
        EXPECT_EQ(UpdatePolicy::kindFromRaw(UpdatePolicy::rawValue(kind)), kind);
    }
    EXPECT_EQ(UpdatePolicy::kindFromRaw("App"), std::nullopt);
}

TEST(UpdatePolicy, DecisionsAndHoldReasons) {
    struct Case {
        Kind kind;
        Moment moment;  // cameraInUse, callAppOpen, busy, unseenFor, waited
        // Call, agent turn and drawing, in that order. They matter when the moment is busy: the
        // first camera row sets all three with busy false and still installs.
        Work work;
        bool install;
        bool offer;
        std::optional<Reason> reason;
    };
    // Limits sit on paired rows: unseen for 1800 lets an app update install and 1799 does not; a
    // wait of 172800 brings an offer and 172799 does not. A required update needs no idle time and
    // is offered even when it installs.
    const Case cases[] = {
        {Kind::app, {false, false, false, 1800, 0}, {}, true, false, std::nullopt},
        {Kind::app, {false, false, false, 1799, 0}, {}, false, false, Reason::notIdle},
        {Kind::camera,
         {false, true, false, 5000, 0},
         {true, true, true},
         true,
         false,
         std::nullopt},
        {Kind::required, {false, false, false, 0, 0}, {}, true, true, std::nullopt},
        {Kind::required, {true, false, false, 9999, 0}, {}, false, true, Reason::cameraHeld},
        {Kind::required, {false, false, true, 0, 0}, {}, false, true, Reason::other},
        {Kind::app, {false, false, true, 0, 0}, {}, false, false, Reason::other},
        {Kind::app, {false, false, false, 0, 172800}, {}, false, true, Reason::notIdle},
        {Kind::app, {false, false, false, 0, 172799}, {}, false, false, Reason::notIdle},
        {Kind::camera,
         {true, false, true, 0, 172800},
         {true, true, true},
         false,
         true,
         Reason::cameraHeld},
        {Kind::app, {false, false, true, 0, 0}, {true, true, false}, false, false, Reason::inCall},
        {Kind::app,
         {false, false, true, 0, 0},
         {false, true, true},
         false,
         false,
         Reason::agentTurn},
        {Kind::app,
         {false, false, true, 0, 0},
         {false, false, true},
         false,
         false,
         Reason::drawing},
    };
    int row = 0;
    for (const Case& c : cases) {
        const auto decision = UpdatePolicy::decide(c.kind, c.moment);
        EXPECT_EQ(decision.install, c.install) << "row " << row;
        EXPECT_EQ(decision.offer, c.offer) << "row " << row;
        // In each row a reason is present exactly when install is false. A camera in use is named
        // before any work, the first work flag set decides next, and busy with no flag gives
        // other.
        EXPECT_EQ(UpdateHold::reason(c.kind, c.moment, c.work), c.reason) << "row " << row;
        ++row;
    }
}

TEST(UpdatePolicy, CameraSwapAndOpenCallApps) {
    EXPECT_TRUE(UpdatePolicy::swapsCamera({false, false, false, 0, 0}, false));
    EXPECT_FALSE(UpdatePolicy::swapsCamera({false, true, false, 0, 0}, false));
    // A true second argument lets the swap past an open call app, but not past a camera in use or
    // a busy moment, as the next two checks show.
    EXPECT_TRUE(UpdatePolicy::swapsCamera({false, true, false, 0, 0}, true));
    EXPECT_FALSE(UpdatePolicy::swapsCamera({true, false, false, 0, 0}, true));
    EXPECT_FALSE(UpdatePolicy::swapsCamera({false, false, true, 0, 0}, true));

    const std::set<std::string> used{"us.zoom.Zoom", "firefox"};
    // An app counts when its flag is true and its name is in the used set; slack fails on the name
    // and firefox, below, on the flag.
    EXPECT_TRUE(UpdatePolicy::callAppOpen({{"slack", true}, {"us.zoom.Zoom", true}}, used));
    EXPECT_FALSE(UpdatePolicy::callAppOpen({{"firefox", false}, {"slack", true}}, used));
    EXPECT_FALSE(UpdatePolicy::callAppOpen({}, used));
}

platform::Clock::WallTime at(std::int64_t seconds) {
    // The base is 2026-01-01T00:00:00Z, so at(90) is the 00:01:30 seen in the stored form.
    return platform::Clock::WallTime{std::chrono::seconds(1767225600 + seconds)};
}

TEST(UpdateHold, ReportsEachReasonOnceADayPerVersion) {
    using Record = UpdateHold::Record;
    const auto first = UpdateHold::report(Reason::inCall, "2.1", std::nullopt, at(0));
    EXPECT_EQ(first, (Record{"2.1", {"in_call"}, at(0)}));
    // Nothing is due after 23 hours; at exactly 24 the same reason is due again and the record
    // takes the new time.
    EXPECT_EQ(UpdateHold::report(Reason::inCall, "2.1", first, at(23 * 3600)), std::nullopt);
    EXPECT_EQ(UpdateHold::report(Reason::inCall, "2.1", first, at(24 * 3600)),
              (Record{"2.1", {"in_call"}, at(24 * 3600)}));
    // A reason not yet in the record is due at once, here after 60 seconds, and is added to the
    // list.
    EXPECT_EQ(UpdateHold::report(Reason::drawing, "2.1", first, at(60)),
              (Record{"2.1", {"in_call", "drawing"}, at(60)}));
    // Another version starts a new list, so in_call is gone.
    EXPECT_EQ(UpdateHold::report(Reason::drawing, "2.2", first, at(60)),
              (Record{"2.2", {"drawing"}, at(60)}));
}

TEST(UpdateHold, StoredForm) {
    using Record = UpdateHold::Record;
    const Record record{"2.1", {"in_call", "not_idle"}, at(90)};
    EXPECT_EQ(record.stored(), (nlohmann::json{{"version", "2.1"},
                                               {"reasons", {"in_call", "not_idle"}},
                                               {"lastSentAt", "2026-01-01T00:01:30Z"}}));
    EXPECT_EQ(Record::restore(record.stored()), record);

    // Missing reasons read as an empty list and do not cost the record.
    EXPECT_EQ(
        Record::restore(nlohmann::json{{"version", "2.1"}, {"lastSentAt", "2026-01-01T00:01:30Z"}}),
        (Record{"2.1", {}, at(90)}));
    // One entry that is not text empties the whole list, in_call included, but the record
    // survives.
    EXPECT_EQ(Record::restore(nlohmann::json{{"version", "2.1"},
                                             {"reasons", {"in_call", 3}},
                                             {"lastSentAt", "2026-01-01T00:01:30Z"}})
                  ->reasons,
              std::vector<std::string>{});
    // Version and time are both required: a time that does not parse, a version that is a number
    // and a missing time each give no record.
    for (const nlohmann::json& bad :
         {nlohmann::json{{"version", "2.1"}, {"lastSentAt", "yesterday"}},
          nlohmann::json{{"version", 2}, {"lastSentAt", "2026-01-01T00:01:30Z"}},
          nlohmann::json{{"version", "2.1"}}, nlohmann::json::array()}) {
        EXPECT_EQ(Record::restore(bad), std::nullopt) << bad.dump();
    }
    EXPECT_EQ(Record::restore(std::nullopt), std::nullopt);

    // Written out by hand, so a new Reason has to be added here to be covered.
    const Reason all[] = {Reason::cameraHeld, Reason::inCall,  Reason::agentTurn,
                          Reason::drawing,    Reason::notIdle, Reason::other};
    for (Reason reason : all) {
        EXPECT_EQ(UpdateHold::reasonFromRaw(UpdateHold::rawValue(reason)), reason);
    }
    // The round trip above would pass with any distinct spelling, so one stored text is pinned
    // here.
    EXPECT_EQ(UpdateHold::rawValue(Reason::cameraHeld), "camera_held");
    EXPECT_EQ(UpdateHold::reasonFromRaw("idle"), std::nullopt);
}

}  // namespace
}  // namespace dorediz::core
