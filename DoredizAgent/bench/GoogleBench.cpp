// Figures for the Google client: lifting 12 pictures of 5 MB each out of an exported Doc's
// Markdown (goal: under 1 s and under 200 MB at the peak), and a 50 MB media download from the
// stand-in over TLS, with and without a Content-Length (goal: the client's peak no more than
// twice the body). Peaks are the
// process's resident high-water mark above what it held before, reset before each run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <fstream>
#include <memory>
#include <string>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/Text/Base64.h"
#include "platform/runtime/tests/EventLoop.h"
#include "tools/google-standin/GoogleStandin.h"

namespace {

using dorediz::agent::GoogleClient;
using dorediz::agent::GoogleFile;
using dorediz::agent::GoogleTransport;

double megabytes(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// VmHWM or VmRSS of this process, in bytes.
std::size_t statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoull(line.substr(std::string(field).size())) * 1024;
        }
    }
    return 0;
}

// Starts a new high-water mark at the present resident size.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "GoogleBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Google's Docs export: the text, then one reference definition per picture, the base64 on
// one line as Google writes it.
std::string docMarkdown(int pictures, std::size_t pictureBytes) {
    std::string picture = std::string("\x89PNG\r\n\x1a\n", 8);
    picture.resize(pictureBytes, '\x5a');
    const std::string base64 = dorediz::text::encodeBase64(picture);
    std::string text = "# Report\n\n";
    for (int i = 1; i <= pictures; ++i) {
        text += "Section " + std::to_string(i) + " ![][image" + std::to_string(i) + "]\n\n";
    }
    for (int i = 1; i <= pictures; ++i) {
        text += "[image" + std::to_string(i) + "]: <data:image/png;base64," + base64 + ">\n\n";
    }
    return text;
}

void LiftTwelvePicturesOfFiveMegabytes(benchmark::State& state) {
    const std::string markdown = docMarkdown(12, 5 * 1024 * 1024);
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = statusBytes("VmRSS:");
        resetPeak();
        auto lifted = GoogleClient::extractPictures(markdown, "Report");
        benchmark::DoNotOptimize(lifted);
        peak = std::max(peak, statusBytes("VmHWM:") - std::min(before, statusBytes("VmHWM:")));
        if (lifted.second.size() != 12) {
            state.SkipWithError("pictures were not lifted");
        }
    }
    state.counters["markdown_MB"] = megabytes(markdown.size());
    state.counters["peak_above_input_MB"] = megabytes(peak);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(markdown.size()));
}
BENCHMARK(LiftTwelvePicturesOfFiveMegabytes)->Unit(benchmark::kMillisecond)->Iterations(3);

void MediaDownloadOfFiftyMegabytes(benchmark::State& state) {
    application();
    dorediz::tools::GoogleStandin standin;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(standin.caPEM())));
    QSslConfiguration::setDefaultConfiguration(config);
    standin.addToken("bench");
    dorediz::tools::StandinFile file;
    file.id = "1benchmarkFiftyMegabytes";
    file.name = "Big.pdf";
    file.mimeType = "application/pdf";
    file.content = "%PDF" + std::string(GoogleClient::sizeLimit - 4, 'x');
    // 1: without Content-Length, so the client cannot size its buffer up front.
    file.chunked = state.range(0) == 1;
    file.chunk = 1 << 20;
    const std::size_t body = file.content.size();
    standin.addFile(std::move(file));

    GoogleClient client("bench", GoogleTransport::fetch());
    client.hosts.drive = standin.apiOrigin();
    const GoogleFile meta("1benchmarkFiftyMegabytes", "Big.pdf", "application/pdf", std::nullopt);
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = statusBytes("VmRSS:");
        resetPeak();
        bool done = false;
        std::size_t got = 0;
        auto run = [&]() -> dorediz::platform::Task<void> {
            try {
                got = (co_await client.media(meta, {}, GoogleClient::sizeLimit)).size();
            } catch (...) {
            }
            done = true;
        };
        auto task = run();
        dorediz::platform::testing::spinUntil([&] { return done; }, std::chrono::seconds(60));
        peak = std::max(peak, statusBytes("VmHWM:") - std::min(before, statusBytes("VmHWM:")));
        if (got != body) {
            state.SkipWithError("the download did not arrive whole");
        }
    }
    state.counters["body_MB"] = megabytes(body);
    state.counters["peak_above_start_MB"] = megabytes(peak);
    state.counters["peak_per_body"] = static_cast<double>(peak) / static_cast<double>(body);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body));
}
BENCHMARK(MediaDownloadOfFiftyMegabytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
