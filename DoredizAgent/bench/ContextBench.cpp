// What a chat turn builds on the main thread before its first model step: the workspace
// snapshot of a full workspace (200 cues with data, 20 decks, 40 files, a slide on camera) and
// the history items from the window's anchor over a 5,000-entry log, then both together with
// the log read from disk. Goal: the whole turn input well under 50 ms.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DoredizAgent/Chat/ConversationLog.h"
#include "DoredizAgent/Chat/HistoryWindow.h"
#include "DoredizAgent/Context/ContextBuilder.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/system/Iso8601.h"

namespace {

namespace fs = std::filesystem;
using namespace dorediz::agent;

const auto when = *dorediz::platform::parseInternetDateTime("2025-03-04T08:05:00Z");

ConversationEntry sample(int i) {
    using Kind = ConversationEntry::Kind;
    static const Kind kinds[] = {Kind::user, Kind::agent, Kind::event, Kind::event, Kind::call};
    ConversationEntry e = ConversationEntry::make(kinds[i % 5], {}, when);
    std::string text = "Entry " + std::to_string(i) + ": ";
    while (text.size() < 600) {
        text += "Put the agenda for Thursday's call on the card — é, ü, \"quoted\"\n";
    }
    e.text = std::move(text);
    if (e.kind == Kind::event) {
        e.cueID = "cue-" + std::to_string(i % 16);
        e.source = (i % 3 == 0) ? std::optional<std::string>("watcher") : std::nullopt;
    } else if (e.kind == Kind::user) {
        e.attachments = {"notes.txt"};
    }
    return e;
}

class Fixture {
  public:
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "dorediz-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = pattern;
        const Workspace w(root_);
        w.prepare();
        for (int i = 0; i < 200; ++i) {
            const std::string id = "cue-" + std::to_string(i);
            CueRecord r(id, "Card " + std::to_string(i), "A card about topic " + std::to_string(i),
                        i, 2 * i, i % 2 == 0, std::nullopt, std::nullopt,
                        when + std::chrono::seconds(i), when + std::chrono::seconds(i));
            r.width = 400;
            r.height = 200;
            r.scale = i % 3 == 0 ? 1.5 : 1.0;
            std::optional<JSONValue> data;
            if (i % 4 == 0) {
                r.liveTask = "Tick each item as the call covers it, in the order of the agenda";
                data = JSONValue::parse(R"({"items": [1, 2, 3], "title": "t", "meta": {}})");
            }
            w.writeCue(r, "<div class=\"card\"><h1 style=\"font-size:32px\">" + id + "</h1></div>",
                       data);
            auto stored = *w.cue(id);
            stored.width = 400;
            stored.height = 200;
            w.updateCue(stored);
        }
        for (int d = 0; d < 20; ++d) {
            std::string slides;
            for (int s = 0; s < 10; ++s) {
                slides += std::string(s ? "," : "") + R"({"cues": [{"id": "cue-)" +
                          std::to_string((d * 10 + s) % 200) + R"("}])" +
                          (s == 9 ? R"(, "layout": "strip")" : "") + "}";
            }
            w.writeDeck(
                Deck::fromContent("deck-" + std::to_string(d),
                                  JSONValue::parse(R"({"name": "Deck )" + std::to_string(d) +
                                                   R"(", "slides": [)" + slides + "]}"),
                                  when, when));
        }
        for (int f = 0; f < 40; ++f) {
            w.writeFile("file-" + std::to_string(f) + ".txt", std::string(f * 997, 'x'));
        }
        w.showSlide(3, *w.deck("deck-4"));
        std::vector<ConversationEntry> entries;
        for (int i = 0; i < 5000; ++i) {
            entries.push_back(sample(i));
        }
        ConversationLog(w.conversationURL()).rewrite(entries);
        entries_ = std::move(entries);
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Workspace workspace() const { return Workspace(root_); }
    const std::vector<ConversationEntry>& entries() const { return entries_; }

  private:
    fs::path root_;
    std::vector<ConversationEntry> entries_;
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

const CallState call(true, when, true, true, false, 120, "zoom.us",
                     CallState::OverlayStatus::running);

void BM_Snapshot(benchmark::State& state) {
    const Workspace w = fixture().workspace();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = ContextBuilder::snapshot(w, call, "cue-4", when, "Europe/Berlin");
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["snapshot_bytes"] = static_cast<double>(bytes);
}

void BM_HistoryItems(benchmark::State& state) {
    const auto& entries = fixture().entries();
    std::size_t count = 0;
    for (auto _ : state) {
        const std::size_t anchor = HistoryWindow::anchor(entries, 0);
        const auto items = ContextBuilder::historyItems(
            std::span<const ConversationEntry>(entries).subspan(anchor), "Europe/Berlin");
        count = items.size();
        benchmark::DoNotOptimize(items.data());
    }
    state.counters["items"] = static_cast<double>(count);
}

// The whole first step's input, the log read from disk included.
void BM_TurnInput(benchmark::State& state) {
    const Workspace w = fixture().workspace();
    const ConversationLog log(w.conversationURL());
    for (auto _ : state) {
        const auto entries = log.entries();
        const std::size_t anchor = HistoryWindow::anchor(entries, 0);
        const std::string snapshot =
            ContextBuilder::snapshot(w, call, std::nullopt, when, "Europe/Berlin");
        const auto input =
            ContextBuilder::chatInput(entries, anchor, snapshot, "Next card", {}, "Europe/Berlin");
        benchmark::DoNotOptimize(input.data());
    }
}

// Hostile attachment text: 8 MB of one letter carrying thousands of combining marks per
// character, and 8 MB of emoji families; the cap must stay linear in the size.
void BM_CappedHostileText(benchmark::State& state) {
    std::string text;
    const std::string mark = "\u0301";
    while (text.size() < 8u << 20) {
        if (state.range(0) == 0) {
            text += "e";
            for (int i = 0; i < 4000; ++i) {
                text += mark;
            }
        } else {
            text += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
        }
    }
    for (auto _ : state) {
        const std::string capped = Attachment::capped(text);
        benchmark::DoNotOptimize(capped.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnInput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CappedHostileText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
