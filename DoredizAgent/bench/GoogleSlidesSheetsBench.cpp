// Figures for the Slides and Sheets calls: thumbnails of a 30-slide deck from a stand-in that
// answers each in 200 ms, at concurrency 4 and 1 (goal: at least 3 times faster at 4), and a
// spreadsheet of 12 sheets × 300 rows × 30 columns to Markdown (goal: under 50 ms), as text
// alone and as the whole call with the answers already in memory.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <chrono>
#include <string>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/Google/GoogleSheetText.h"
#include "platform/runtime/tests/EventLoop.h"
#include "tools/google-standin/GoogleStandin.h"
#include "tools/google-standin/SlidesSheetsStandin.h"

namespace {

using dorediz::agent::GoogleClient;
using dorediz::agent::GoogleFetch;
using dorediz::agent::GoogleFile;
using dorediz::agent::GoogleRequest;
using dorediz::agent::GoogleResponse;
using dorediz::agent::GoogleSheetText;
using dorediz::agent::GoogleSlidesDeck;
using dorediz::agent::GoogleTransport;
using dorediz::tools::SlidesSheetsStandin;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "GoogleSlidesSheetsBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Blocks until the task finishes or the wait runs out. T needs a default constructor, since a task
// that threw or never finished comes back as T().
template <typename T>
T wait(dorediz::platform::Task<T> task) {
    std::optional<T> out;
    bool done = false;
    auto run = [&]() -> dorediz::platform::Task<void> {
        try {
            out = co_await std::move(task);
        } catch (...) {
        }
        // Set after success and failure alike; otherwise a task that threw would keep the loop
        // spinning until the time limit.
        done = true;
    };
    auto running = run();
    dorediz::platform::testing::spinUntil([&] { return done; }, std::chrono::seconds(120));
    return out.value_or(T());
}

void ThumbnailsOfThirtySlidesAtFourAgainstOne(benchmark::State& state) {
    application();
    dorediz::tools::GoogleStandin standin;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(standin.caPEM())));
    QSslConfiguration::setDefaultConfiguration(config);
    standin.addToken("bench");
    SlidesSheetsStandin slides(standin);
    slides.setLatency(SlidesSheetsStandin::Route::thumbnail, std::chrono::milliseconds(200));
    std::string deckJSON = R"({"title": "Bench", "slides": [)";
    for (int i = 1; i <= 30; ++i) {
        const std::string page = "p" + std::to_string(i);
        deckJSON += std::string(i > 1 ? "," : "") + R"({"objectId": ")" + page + "\"}";
        // The 8-byte PNG signature followed by 200,000 filler bytes: a PNG by its header only,
        // with no image that could be decoded.
        slides.addThumbnail("deck", page, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200000, 'x'));
    }
    deckJSON += "]}";
    slides.addPresentation("deck", deckJSON);
    const GoogleSlidesDeck deck = GoogleSlidesDeck::fromJSON(deckJSON);
    GoogleClient client("bench", GoogleTransport::fetch());
    client.hosts.slides = standin.apiOrigin();

    // Times one full fetch on the steady clock. With 200 ms an answer, 30 slides take at least 30
    // * 0.2 = 6 s one at a time and 8 rounds * 0.2 = 1.6 s four at a time, so latency alone allows
    // a speedup of about 3.75.
    auto seconds = [&](int concurrency) {
        const auto start = std::chrono::steady_clock::now();
        const auto pictures = wait(client.thumbnails(deck, "deck", concurrency));
        if (pictures.size() != 30) {
            state.SkipWithError(("thumbnails missing: got " + std::to_string(pictures.size())).c_str());
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double one = 0;
    double four = 0;
    for (auto _ : state) {
        // Both passes run inside one iteration, so the benchmark's own time is their sum; the
        // separate figures are in the counters.
        four = seconds(4);
        one = seconds(1);
    }
    state.counters["concurrency_4_s"] = four;
    state.counters["concurrency_1_s"] = one;
    state.counters["speedup"] = four > 0 ? one / four : 0;
    state.counters["most_in_flight"] =
        static_cast<double>(slides.maxInFlight(SlidesSheetsStandin::Route::thumbnail));
}
// Wall time is the measure here, because most of the work is waiting for answers and uses little
// CPU.
BENCHMARK(ThumbnailsOfThirtySlidesAtFourAgainstOne)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Columns 0, 7, 14, 21 and 28 hold a pipe and a line break, both of which would break a Markdown
// table row if written as they are.
std::string cell(int sheet, int row, int column) {
    return "s" + std::to_string(sheet) + " r" + std::to_string(row) + " c" + std::to_string(column) +
           (column % 7 == 0 ? " | piped\nline" : " text");
}

// The same cell as JSON string content.
std::string jsonCell(int sheet, int row, int column) {
    std::string out;
    for (const char c : cell(sheet, row, column)) {
        // Only the line break needs escaping, since cell produces no quotes, backslashes or other
        // control characters. Adding any to cell would make the JSON built from it invalid.
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
}

void TwelveSheetsOfThreeHundredRowsAsText(benchmark::State& state) {
    std::vector<GoogleSheetText::Tab> tabs;
    for (int s = 0; s < 12; ++s) {
        // The grid is declared as 5000 by 40, larger than the 300 by 30 cells filled, as in the
        // JSON of the client benchmark below.
        GoogleSheetText::Tab tab{"Sheet " + std::to_string(s), 5000, 40, {}};
        for (int r = 0; r < 300; ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < 30; ++c) {
                row.push_back(cell(s, r, c));
            }
            tab.values.push_back(std::move(row));
        }
        tabs.push_back(std::move(tab));
    }
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string text = GoogleSheetText::markdown("Bench", tabs, 2, {});
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["markdown_MB"] = static_cast<double>(size) / (1024.0 * 1024.0);
}
BENCHMARK(TwelveSheetsOfThreeHundredRowsAsText)->Unit(benchmark::kMillisecond);

void TwelveSheetsOfThreeHundredRowsThroughTheClient(benchmark::State& state) {
    application();
    // Two answers are assembled by hand: book describes the sheets and values holds their cells.
    // Both list the sheets in the same order, 0 to 11.
    std::string book = R"({"properties": {"title": "Bench"}, "sheets": [)";
    std::string values = R"({"valueRanges": [)";
    for (int s = 0; s < 12; ++s) {
        book += std::string(s ? "," : "") + R"({"properties": {"sheetId": )" + std::to_string(s) +
                R"(, "title": "Sheet )" + std::to_string(s) + R"(", "index": )" + std::to_string(s) +
                R"(, "gridProperties": {"rowCount": 5000, "columnCount": 40}}})";
        values += std::string(s ? "," : "") + R"({"values": [)";
        for (int r = 0; r < 300; ++r) {
            values += r ? ",[" : "[";
            for (int c = 0; c < 30; ++c) {
                values += std::string(c ? "," : "") +
                          (c % 3 == 0 ? std::to_string(r * 1.25 + c) : "\"" + jsonCell(s, r, c) + "\"");
            }
            values += "]";
        }
        values += "]}";
    }
    book += "]}";
    values += "]}";
    // Chooses the answer by URL path alone and finishes without suspending. It holds both strings
    // by reference, so they must outlive the client, and each request copies one of them within
    // the timed call.
    GoogleFetch fetch = [&](GoogleRequest request) -> dorediz::platform::Task<GoogleResponse> {
        const bool isValues = request.url.path().contains("values:batchGet");
        co_return GoogleResponse{200, isValues ? values : book, request.url};
    };
    GoogleClient client("bench", fetch);
    // This host is never contacted, because the fetch function above answers every request itself.
    client.hosts.sheets = "https://sheets.example";
    const GoogleFile file("1Bench", "Bench", "application/vnd.google-apps.spreadsheet", std::nullopt);
    for (auto _ : state) {
        const std::string text = wait(client.sheetMarkdown(file));
        // The floor catches the empty string that wait returns on failure. The input has 12 * 300
        // * 30 = 108,000 non-empty cells, so a full document lies above it.
        if (text.size() < 100000) {
            state.SkipWithError("the document was short");
        }
        benchmark::DoNotOptimize(text);
    }
    state.counters["answer_MB"] = static_cast<double>(values.size()) / (1024.0 * 1024.0);
}
BENCHMARK(TwelveSheetsOfThreeHundredRowsThroughTheClient)->Unit(benchmark::kMillisecond);

}  // namespace
