// Figures for a picked deck's fetch: a 30-slide Slides deck whose thumbnails the Google
// stand-in answers in 200 ms each, from the picker's callback to the sheets offer (goal: at
// most 2.5 s with 4 pictures at a time), with the process's peak memory; and the main-thread
// time of one progress report with a view subscribed (goal: at most 0.2 ms).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/Google/GoogleHosts.h"
#include "DoredizAgent/Presentation/SlideOriginals.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/ManualClock.h"
#include "tools/google-standin/GoogleStandin.h"
#include "tools/google-standin/SlidesSheetsStandin.h"
#include "tools/signin-standin/SigninStandin.h"

namespace {

using namespace dorediz;
using Import = model::GoogleDriveImport;
using Phase = Import::Phase;
namespace fs = std::filesystem;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "DriveFetchBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

struct KeptBrowser final : account::UrlOpener {
    QUrl last;
    bool open(const QUrl& url) override {
        last = url;
        return true;
    }
};

void trust(const std::string& pem) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(pem)));
    QSslConfiguration::setDefaultConfiguration(config);
}

// A slide picture as Google renders it: 1600 × 900 with some detail, so storing it scales.
std::string slidePicture(int n) {
    QImage image(1600, 900, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(n * 11 % 360, 120, 230));
    for (int y = 0; y < 900; y += 30) {
        for (int x = (y / 30 % 2) * 40; x < 1600; x += 80) {
            image.setPixel(x, y, qRgb(20, 20, 20));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The browser's part: the picker page's redirect back to the app, as its query items.
std::vector<model::URLQueryItem> followPicker(QNetworkAccessManager& network, const QUrl& page) {
    QNetworkRequest request(page);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    platform::testing::spinUntil([&] { return reply->isFinished(); });
    const std::optional<model::OpenURL> parts = model::OpenURL::split(reply->rawHeader("Location").toStdString());
    return parts ? parts->queryItems : std::vector<model::URLQueryItem>{};
}

void ThirtySlideDeckFromCallbackToSheetsOffer(benchmark::State& state) {
    application();
    const fs::path scratch = fs::temp_directory_path() / ("drive-fetch-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    ::setenv("DOREDIZ_RUNTIME_FOLDER", (scratch / "runtime").c_str(), 1);

    tools::SigninStandin signin;
    tools::GoogleStandin google;
    trust(signin.caPEM());
    trust(google.caPEM());
    google.addToken(signin.driveAccessToken());
    tools::SlidesSheetsStandin slides(google);
    slides.setLatency(tools::SlidesSheetsStandin::Route::thumbnail, std::chrono::milliseconds(200));
    const std::string id = "1BenchDeckOfThirtySlides0";
    std::string json = R"({"title": "Bench", "slides": [)";
    for (int n = 1; n <= 30; ++n) {
        const std::string page = "p" + std::to_string(n);
        json += std::string(n > 1 ? "," : "") + R"({"objectId": ")" + page + R"(", "pageElements": [)" +
                (n == 4 ? R"({"sheetsChart": {"spreadsheetId": "1BenchSpreadsheet00000000", "chartId": 1}})" : "") +
                "]}";
        slides.addThumbnail(id, page, slidePicture(n));
    }
    slides.addPresentation(id, json + "]}");
    tools::StandinFile file;
    file.id = id;
    file.name = "Bench";
    file.mimeType = "application/vnd.google-apps.presentation";
    file.exports[std::string(agent::GoogleClient::pptxMime)] = "PK\x03\x04" + std::string(2 << 20, 'p');
    google.addFile(file);
    agent::GoogleHosts hosts = agent::GoogleHosts::current();
    hosts.drive = hosts.slides = hosts.sheets = google.apiOrigin();
    agent::GoogleHosts::setCurrent(hosts);
    signin.setPick({id, ""});

    agent::SlideOriginals originals(scratch / "originals");
    KeptBrowser browser;
    QNetworkAccessManager network;
    const std::string idToken = signin.issueIDToken("uid-bench");
    Import::Environment env;
    env.tokenProvider = [idToken](platform::CancelToken) -> platform::Task<std::string> { co_return idToken; };
    env.signInOrigin = QUrl(QString::fromStdString(signin.origin()));
    env.opener = &browser;
    env.network = &network;
    env.originals = &originals;
    env.log = [](const std::string&) {};
    Import import(std::move(env));
    int reports = 0;
    std::chrono::steady_clock::time_point lastPicture;
    model::Subscription counting = import.phase.subscribe([&](const Phase& p) {
        if (p.text.rfind("Getting its slides", 0) == 0) {
            ++reports;
            lastPicture = std::chrono::steady_clock::now();
        }
    });
    double picturesSeconds = 0;

    for (auto _ : state) {
        import.cancel();
        std::error_code ignored;
        fs::remove_all(originals.root(), ignored);
        import.start(Import::Purpose::deck, std::nullopt);
        const std::vector<model::URLQueryItem> back = followPicker(network, browser.last);
        const auto start = std::chrono::steady_clock::now();
        import.handleCallback(back);
        platform::testing::spinUntil([&] { return import.phase().kind != Phase::Kind::fetching; },
                                     std::chrono::seconds(60));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (import.phase().kind != Phase::Kind::offeringSheets) {
            state.SkipWithError(("the deck did not arrive: " + import.phase().text).c_str());
            break;
        }
        state.SetIterationTime(seconds);
        picturesSeconds += std::chrono::duration<double>(lastPicture - start).count();
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // Until the last picture arrived; the rest is storing them.
    state.counters["pictures_s"] = benchmark::Counter(picturesSeconds, benchmark::Counter::kAvgIterations);
    state.counters["progress_texts"] = benchmark::Counter(reports, benchmark::Counter::kAvgIterations);
    import.cancel();
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}
BENCHMARK(ThirtySlideDeckFromCallbackToSheetsOffer)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One progress report as it reaches the main thread, with one subscribed view.
void ProgressReportOnTheMainThread(benchmark::State& state) {
    application();
    platform::ManualClock clock;
    KeptBrowser browser;
    Import::Environment env;
    env.signInOrigin = QUrl("https://127.0.0.1:9");
    env.opener = &browser;
    env.clock = &clock;
    env.log = [](const std::string&) {};
    Import import(std::move(env));
    std::size_t shown = 0;
    model::Subscription view = import.phase.subscribe([&](const Phase& p) { shown += p.text.size(); });
    std::int64_t done = 0;
    for (auto _ : state) {
        if (done == 0) {
            import.phase.set(Phase::fetching("Getting your deck from Google Drive\u2026"));
            import.discard();
        }
        import.progress(done, 150);
        done = (done + 1) % 151;
    }
    benchmark::DoNotOptimize(shown);
}
BENCHMARK(ProgressReportOnTheMainThread)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
