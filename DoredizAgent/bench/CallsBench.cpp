// Figures for the call data readers on outside input: the meeting-link finder over a 1 MB
// event description with no link and over 1 MB of near-misses (both linear), one full page
// of 250 calendar events read into calls, and a stored list of 500 prepared calls decoded.
#include <benchmark/benchmark.h>

#include <string>

#include "DoredizAgent/Calls/PreparedCall.h"
#include "DoredizAgent/Google/GoogleCalendar.h"
#include "platform/system/Iso8601.h"

namespace {

using dorediz::agent::GoogleCalendar::calls;
using dorediz::agent::JSONValue;
using dorediz::agent::PreparedCall;
using dorediz::agent::UpcomingCall;

// Measures readers on inputs that are built once in memory, before the timed loop. The text cases
// repeat whole pieces until the wanted size is reached, so 10 bytes of a 4-byte piece give 12, and
// the byte rate uses the real size. The two structured cases also check the count of results on
// every pass, so a reader that turned the input down early could not show up as a fast one.
std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) {
        out += piece;
    }
    return out;
}

void FinderOverAMegabyteOfProse(benchmark::State& state) {
    const std::string text = repeated("Agenda: budget, hiring and the roadmap for next year. ", 1 << 20);
    for (auto _ : state) {
        benchmark::DoNotOptimize(UpcomingCall::linkIn(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(FinderOverAMegabyteOfProse)->Unit(benchmark::kMillisecond);

// Hosts without meeting paths, extra labels and entities at every turn: the worst case.
void FinderOverAMegabyteOfNearMisses(benchmark::State& state) {
    // The pieces start like links and then break off: a.b.zoom.us/j/ has nothing after its path,
    // and meet.google.com has no path.
    const std::string text =
        repeated("zoom.us/q a.b.zoom.us/j/ meet.google.com x@webex.com/ -teams.live.com/meet/ &amp;", 1 << 20);
    for (auto _ : state) {
        benchmark::DoNotOptimize(UpcomingCall::linkIn(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(FinderOverAMegabyteOfNearMisses)->Unit(benchmark::kMillisecond);

void ReadAPageOf250Events(benchmark::State& state) {
    std::string body = R"({"items": [)";
    for (int i = 0; i < 250; ++i) {
        // The link stands behind 2000 filler bytes and contains an escaped ampersand, so finding
        // it means going through the whole description. The comma goes before every event but the
        // first, which keeps the array valid JSON.
        body += (i ? "," : "") + std::string(R"({"id": "ev)") + std::to_string(i) +
                R"(", "status": "confirmed", "summary": "Weekly sync",
                "description": ")" + std::string(2000, 'x') + R"( https://zoom.us/j/12345?pwd=a&amp;b=c",
                "start": {"dateTime": "2026-03-02T10:00:00.000+01:00"},
                "end": {"dateTime": "2026-03-02T11:00:00+01:00"},
                "attendees": [{"email": "me@example.com", "self": true},
                              {"displayName": "Ana Lima", "email": "ana@example.com"},
                              {"email": "bo@example.com"}]})";
    }
    body += "]}";
    // Parsed outside the loop, so the figure covers turning events into calls and not the JSON
    // parsing.
    const JSONValue answer = JSONValue::parse(body);
    // The events start at 10:00+01:00, which is 09:00 UTC, so at this moment all of them are still
    // an hour ahead.
    const auto now = dorediz::platform::parseInternetDateTime("2026-03-02T08:00:00Z").value();
    for (auto _ : state) {
        const auto found = calls(answer, now);
        if (found.size() != 250) {
            state.SkipWithError("events were not read as calls");
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["answer_KB"] = static_cast<double>(body.size()) / 1024.0;
}
BENCHMARK(ReadAPageOf250Events)->Unit(benchmark::kMillisecond);

void DecodeAStoredListOf500PreparedCalls(benchmark::State& state) {
    std::vector<PreparedCall> list;
    for (int i = 0; i < 500; ++i) {
        PreparedCall entry;
        entry.itemID = "deck-" + std::to_string(i);
        entry.call = UpcomingCall::added("Call " + std::to_string(i),
                                         std::chrono::system_clock::now());
        // The people are set through the call assigned just above, so that assignment has to come
        // first.
        entry.call->people = {"Ana", "Bo"};
        list.push_back(entry);
    }
    const std::string stored = PreparedCall::listJSON(list).text();
    for (auto _ : state) {
        // Unlike the calendar case, parsing the text is part of the measured time here.
        const auto decoded = PreparedCall::list(JSONValue::parse(stored));
        // The check for a missing list must come before the size is read.
        if (!decoded || decoded->size() != 500) {
            state.SkipWithError("the list did not decode");
        }
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["stored_KB"] = static_cast<double>(stored.size()) / 1024.0;
}
BENCHMARK(DecodeAStoredListOf500PreparedCalls)->Unit(benchmark::kMillisecond);

}  // namespace
