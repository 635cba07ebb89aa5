/*
 * Drives a ledger that keeps a format for each streaming client, in joining order, and one pending
 * request. formatSet records a request; update compares the list of clients with the entries,
 * gives the request to newcomers, and answers with a format to restore when a departure leaves the
 * newest remaining client with another one than the current. Times are passed in, so no test
 * waits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DoredizCore/Pipeline/ClientFormatLedger.h"

using Ledger = dorediz::core::ClientFormatLedger<std::string>;
using Entries = std::vector<Ledger::Entry>;

namespace {

// For a set, pids and restore stay unused.
struct Step {
    enum { set, update } kind;
    std::string format;              // the request, or the current format for an update
    std::vector<std::int32_t> pids;  // streaming list for an update
    double at;
    std::optional<std::string> restore;  // expected answer of an update
};

Ledger with(const Entries& entries) {
    Ledger ledger;
    for (const auto& entry : entries) {
        // Each client joins while its own format is current.
        std::vector<std::int32_t> pids;
        // The clients already present must be listed again, or the update would take them for
        // departed. For A and B this gives updates with {100} and then {100, 200}.
        for (const auto& e : ledger.entries())
            pids.push_back(e.pid);
        pids.push_back(entry.pid);
        ledger.update(pids, entry.format, 0);
    }
    return ledger;
}

}  // namespace

TEST(ClientFormatLedger, CaseTable) {
    struct Case {
        const char* name;
        Entries start;
        std::vector<Step> steps;
        Entries end;
    };
    const double t = 100;
    // The claim window is 2 s: a request stays pending at t + 1.999 and is handed to the newest
    // client by t + 2. In the departure row, 200 gets C and leaves at once, so 100's A differs
    // from the current C and is to be restored.
    const Case cases[] = {
        {"first client takes the current format",
         {},
         {{Step::update, "A", {100}, t, std::nullopt}},
         {{100, "A"}}},
        {"a joining client claims the pending request",
         {{100, "A"}},
         {{Step::set, "B", {}, t, {}}, {Step::update, "B", {100, 200}, t + 0.5, std::nullopt}},
         {{100, "A"}, {200, "B"}}},
        {"the newest client leaves: restore the remaining one's format",
         {{100, "A"}, {200, "B"}},
         {{Step::update, "B", {100}, t, "A"}},
         {{100, "A"}}},
        {"the remaining client's format is already current",
         {{100, "A"}, {200, "B"}},
         {{Step::update, "A", {100}, t, std::nullopt}},
         {{100, "A"}}},
        {"an unclaimed request goes to the newest client after the claim window",
         {{100, "A"}},
         {{Step::set, "C", {}, t, {}}, {Step::update, "C", {100}, t + 3, std::nullopt}},
         {{100, "C"}}},
        {"a request within the window stays pending",
         {{100, "A"}},
         {{Step::set, "C", {}, t, {}}, {Step::update, "C", {100}, t + 1.999, std::nullopt}},
         {{100, "A"}}},
        {"a departure gives the pending request to the newest client before it goes",
         {{100, "A"}, {200, "B"}},
         {{Step::set, "C", {}, t, {}}, {Step::update, "C", {100}, t + 0.5, "A"}},
         {{100, "A"}}},
        {"everybody left",
         {{100, "A"}, {200, "B"}},
         {{Step::update, "A", {}, t, std::nullopt}},
         {}},
        {"an older unclaimed request is committed before a new one is recorded",
         {{100, "A"}},
         {{Step::set, "B", {}, t, {}}, {Step::set, "C", {}, t + 2, {}}},
         {{100, "B"}}},
        {"all newcomers of one update claim the same request",
         {{100, "A"}},
         {{Step::set, "D", {}, t, {}}, {Step::update, "D", {300, 100, 200}, t + 1, std::nullopt}},
         {{100, "A"}, {300, "D"}, {200, "D"}}},
    };
    for (const Case& c : cases) {
        Ledger ledger = with(c.start);
        for (const Step& step : c.steps) {
            if (step.kind == Step::set) {
                ledger.formatSet(step.format, step.at);
            } else {
                EXPECT_EQ(ledger.update(step.pids, step.format, step.at), step.restore) << c.name;
            }
        }
        // Order counts: newcomers are appended as the update lists them, 300 before 200.
        EXPECT_EQ(ledger.entries(), c.end) << c.name;
    }
}

TEST(ClientFormatLedger, PendingRequestIsConsumedOrKept) {
    Ledger ledger = with({{100, "A"}});
    ledger.formatSet("B", 10);
    ASSERT_TRUE(ledger.pending());
    EXPECT_EQ(*ledger.pending(), (Ledger::Pending{"B", 10}));
    ledger.update({100}, "B", 11);
    EXPECT_TRUE(ledger.pending()) << "nobody joined or left within the window";
    // A join 1.5 s after the request claims it, so none is left pending.
    ledger.update({100, 200}, "B", 11.5);
    EXPECT_FALSE(ledger.pending());
    // A request equal to the current format still replaces the pending one.
    ledger.formatSet("B", 20);
    EXPECT_EQ(ledger.pending()->at, 20);
}
