// The page runtime in a real headless Chromium: a scripted run of the runtime's logic under
// virtual time, and a composed page folder rendered to a picture.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/Iso8601.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;
using testing::slurp;
using testing::spit;

const fs::path sourceDir = DOREDIZ_TEST_SOURCE_DIR;

std::string chromium() {
    const char* chosen = std::getenv("DOREDIZ_CHROMIUM");
    return chosen && *chosen ? chosen : "/usr/bin/chromium";
}

// Runs headless Chromium on a page; its standard output, or a failure.
::testing::AssertionResult runChromium(const QStringList& extra, const fs::path& page,
                                       std::string& output) {
    const TestFolder profile;
    QStringList args{"--headless",
                     "--disable-gpu",
                     "--no-first-run",
                     "--disable-background-networking",
                     "--disable-component-update",
                     "--allow-file-access-from-files",
                     "--hide-scrollbars",
                     "--window-size=1920,1080",
                     "--user-data-dir=" + QString::fromStdString(profile.path().string())};
    if (::geteuid() == 0) {
        args << "--no-sandbox";
    }
    args << extra << QString::fromStdString("file://" + page.string());
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QString::fromStdString(chromium()), args);
    if (!process.waitForStarted(30000)) {
        return ::testing::AssertionFailure() << "chromium did not start: " << chromium();
    }
    // Generous: eight builds may share the machine.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        return ::testing::AssertionFailure() << "chromium did not finish";
    }
    output = process.readAllStandardOutput().toStdString();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return ::testing::AssertionFailure()
               << "chromium failed: " << process.readAllStandardError().toStdString();
    }
    return ::testing::AssertionSuccess();
}

void installRuntime(const fs::path& folder) {
    fs::copy_file(sourceDir / "resources/overlay/overlay-runtime.js", folder / "overlay-runtime.js",
                  fs::copy_options::overwrite_existing);
}

TEST(OverlayPageRuntime, ScriptedRunInChromium) {
    TestFolder folder;
    installRuntime(folder.path());
    fs::copy_file(sourceDir / "DoredizAgent/tests/overlay-page/driver.js", folder / "driver.js");
    // The shell with the driver ahead of the runtime, so it can stand in for the folder.
    std::string page = OverlayComposer::shell();
    const std::string runtime = "<script src=\"overlay-runtime.js\"></script>";
    page.replace(page.find(runtime), 0, "<script src=\"driver.js\"></script>\n");
    spit(folder / "test.html", page);

    std::string dom;
    ASSERT_TRUE(
        runChromium({"--virtual-time-budget=40000", "--dump-dom"}, folder / "test.html", dom));
    const auto open = dom.find("<title>");
    const auto close = dom.find("</title>");
    ASSERT_NE(open, std::string::npos) << dom;
    ASSERT_NE(close, std::string::npos);
    const std::string title = dom.substr(open + 7, close - open - 7);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= title.size();) {
        const auto end = std::min(title.find(';', start), title.size());
        lines.push_back(title.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_GE(lines.size(), 30u) << title;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("PASS ", 0), 0u) << line;
    }
}

TEST(OverlayPageRuntime, ComposedPageShowsStyledCards) {
    TestFolder folder;
    platform::ManualClock clock;
    Workspace w(folder / "workspace", clock);
    w.prepare();
    const auto created = *platform::parseInternetDateTime("2026-03-01T09:30:00Z");
    w.writeCue(CueRecord("agenda", "Agenda", "s", 100, 120, true, std::nullopt, std::nullopt,
                         created, created),
               "<div class=\"card\" style=\"width:400px;height:240px\"><div "
               "class=\"title\">Agenda</div><ul class=\"list\"></ul><script>\n"
               "const root = document.currentScript.closest('.cue');\n"
               "dorediz.onData(root, (data) => { root.querySelector('.list').textContent = "
               "data.items.join(', '); });\n</script></div>",
               JSONValue(JSONValue::Object{{"items", JSONValue::Array{"Intros", "Demo"}}}));
    w.writeCue(CueRecord("logo", "Logo", "s", 1300, 700, true, std::nullopt, std::nullopt,
                         created + std::chrono::seconds(1), created + std::chrono::seconds(1)),
               "<div class=\"card\" style=\"width:300px;height:200px\"><style>#cue-logo .card { "
               "background: #ff0000; }</style><div class=\"title\">Logo</div></div>",
               std::nullopt);
    const fs::path resources = sourceDir / "resources/agent";
    const OverlayComposer composer(w, folder / "page", OverlayComposer::baseCSSFrom(resources),
                                   OverlayComposer::presetsFrom(resources));
    ASSERT_EQ(composer.compose(std::nullopt, std::nullopt, false), 1);
    installRuntime(composer.directory());

    std::string dom;
    ASSERT_TRUE(runChromium({"--virtual-time-budget=3000", "--dump-dom"}, composer.pageURL(), dom));
    EXPECT_NE(dom.find("id=\"cue-agenda\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("left: 100px; top: 120px;"), std::string::npos);
    EXPECT_NE(dom.find("left: 1300px; top: 700px;"), std::string::npos);
    EXPECT_NE(dom.find("<ul class=\"list\">Intros, Demo</ul>"), std::string::npos);

    const fs::path shot = folder / "shot.png";
    std::string ignored;
    ASSERT_TRUE(runChromium({"--virtual-time-budget=3000", "--default-background-color=00000000",
                             QString::fromStdString("--screenshot=" + shot.string())},
                            composer.pageURL(), ignored));
    const QImage image(QString::fromStdString(shot.string()));
    ASSERT_EQ(image.width(), 1920);
    ASSERT_EQ(image.height(), 1080);
    // Around the cards the page is transparent.
    for (const auto& [x, y] : {std::pair{20, 20}, {960, 540}, {1900, 1060}, {700, 800}}) {
        EXPECT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
    }
    // The glass surface is a dark, partly see-through card.
    const QRgb agenda = image.pixel(300, 340);
    EXPECT_GT(qAlpha(agenda), 80);
    EXPECT_LT(qAlpha(agenda), 255);
    // The card's own style wins over the look.
    const QRgb logo = image.pixel(1450, 880);
    EXPECT_EQ(qAlpha(logo), 255);
    EXPECT_GT(qRed(logo), 240);
    EXPECT_LT(qGreen(logo), 20);
}

}  // namespace
}  // namespace dorediz::agent
