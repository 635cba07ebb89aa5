// The `dorediz` program as the desktop starts it, on a private Xvfb display managed by openbox
// with a throw-away home (scripts/with-services "xvfb wm"): its one window, later launches,
// addresses, closing, the login launch, an update's quiet relaunch and the quit reasons. The
// app is told the session bus is its system bus, so a connection of this test owning logind's
// name stands in for logind. Every wait on the app is a bounded wait on a real process.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QProcess>
#include <QProcessEnvironment>

#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dorediz/Listening/tests/LogindStandin.h"
#include "dorediz/Shell/tests/ProcessTable.h"
#include "dorediz/Shell/tests/TrayHostClient.h"
#include "dorediz/Shell/tests/X11Desktop.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/Defaults.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::shell {
namespace {

using platform::testing::eventually;

using testing::run;

std::optional<std::uint32_t> activeWindow() {
    const QString text = run("xprop", {"-root", "_NET_ACTIVE_WINDOW"});
    const qsizetype at = text.indexOf("0x");
    if (at < 0) {
        return std::nullopt;
    }
    bool ok = false;
    const std::uint32_t id = text.mid(at).section(',', 0, 0).trimmed().toUInt(&ok, 16);
    return ok && id != 0 ? std::optional<std::uint32_t>(id) : std::nullopt;
}

std::optional<std::int32_t> pidOf(std::uint32_t window) {
    const QString text = run("xprop", {"-id", QString::number(window), "_NET_WM_PID"});
    const qsizetype at = text.indexOf("= ");
    if (at < 0) {
        return std::nullopt;
    }
    bool ok = false;
    const int pid = text.mid(at + 2).trimmed().toInt(&ok);
    return ok ? std::optional<std::int32_t>(pid) : std::nullopt;
}

// One run of the program; its log goes to standard error.
class App {
  public:
    explicit App(const QStringList& arguments = {}, const std::map<QString, QString>& more = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DOREDIZ_LOG_STDERR", "1");
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", environment.value("DBUS_SESSION_BUS_ADDRESS"));
        for (const auto& [name, value] : more) {
            environment.insert(name, value);
        }
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral(DOREDIZ_APP), arguments);
        process_.waitForStarted(10000);
    }
    ~App() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }
    bool running() const { return process_.state() == QProcess::Running; }
    const QString& log() {
        process_.waitForReadyRead(10);
        log_ += QString::fromUtf8(process_.readAll());
        return log_;
    }
    bool logs(const QString& text) {
        return eventually([&] { return log().contains(text); }, std::chrono::seconds(20));
    }
    // The app's window while it is mapped.
    std::optional<std::uint32_t> window() {
        const QStringList ids = run("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(pid()),
                                                "--name", "^dorediz$"})
                                    .split('\n', Qt::SkipEmptyParts);
        visibleWindows_ = ids.size();
        bool ok = false;
        const std::uint32_t id = ids.isEmpty() ? 0 : ids.first().toUInt(&ok);
        return ok ? std::optional<std::uint32_t>(id) : std::nullopt;
    }
    qsizetype visibleWindows() {
        window();
        return visibleWindows_;
    }
    std::optional<std::uint32_t> awaitWindow() {
        std::optional<std::uint32_t> id;
        eventually([&] { return (id = window()).has_value(); }, std::chrono::seconds(20));
        return id;
    }
    bool ends() {
        return eventually([&] {
            log();
            return process_.state() == QProcess::NotRunning;
        }, std::chrono::seconds(20));
    }
    void signal(int number) { ::kill(pid(), number); }

  private:
    QProcess process_;
    QString log_;
    qsizetype visibleWindows_ = 0;
};

// A later launch, as the desktop runs it; its exit status.
int launch(const QStringList& arguments, QString* output = nullptr) {
    int status = -1;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(DOREDIZ_APP), arguments);
    process.waitForFinished(20000);
    status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (output) {
        *output = QString::fromUtf8(process.readAll());
    }
    return status;
}

// Another client's window, where the app's own does not cover it.
class OtherWindow : public testing::OtherWindow {
  public:
    OtherWindow() : testing::OtherWindow({"--size", "300x200", "--at", "900,560"}) {}
    // Puts it in front and gives it the focus, as a click on it would.
    void activate() const { run("xdotool", {"windowactivate", "--sync", QString::number(id())}); }
    bool active() const {
        const std::optional<std::uint32_t> window = activeWindow();
        return window && pidOf(*window) == pid();
    }
};

// Ctrl+Q as the keyboard types it, into the window that has the focus. Sent to a window by id
// instead, the keys' release would go to a window gone from the screen at the press, and the
// display would keep the keys down for the next app's window.
void pressControlQ() {
    run("xdotool", {"key", "--clearmodifiers", "ctrl+q"});
}

qsizetype count(const QString& text, const QString& part) {
    return text.count(part);
}

class DoredizApp : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::onX11WithManager()) {
            GTEST_SKIP() << "needs an X display with a window manager (DOREDIZ_SERVICES=\"xvfb wm\")";
        }
    }
    platform::Defaults defaults{"com.revudizer.dorediz"};
};

// Without a display the app says why in one line, names the job for such machines and exits
// with 1 (the toolkit alone would abort the process).
TEST(DoredizAppWithoutDisplay, SaysWhyInOneLineNamesTheHeadlessJobAndExitsWith1) {
    struct Case {
        const char* display;  // nullptr: unset
        const char* cause;
    };
    for (const Case& c : {Case{nullptr, "DISPLAY is not set"}, Case{"", "DISPLAY is not set"},
                          Case{":4711", "the display :4711 cannot be reached"}}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        if (c.display) {
            environment.insert("DISPLAY", c.display);
        }
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(DOREDIZ_APP), {});
        ASSERT_TRUE(process.waitForFinished(20000)) << c.cause;
        const QString said = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.cause << ": " << said.toStdString();
        EXPECT_EQ(process.exitCode(), 1) << c.cause;
        EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
        EXPECT_TRUE(said.contains(c.cause)) << said.toStdString();
        EXPECT_TRUE(said.contains("scripts/run-cues")) << said.toStdString();
    }
}

TEST_F(DoredizApp, ItsOneWindowMapsAtItsSizeAndALaterLaunchBringsItForward) {
    App app;
    const std::optional<std::uint32_t> window = app.awaitWindow();
    ASSERT_TRUE(window) << app.log().toStdString();
    const QString id = QString::number(*window);
    EXPECT_TRUE(run("xprop", {"-id", id, "WM_NAME"}).contains("\"dorediz\""));
    run("xdotool", {"windowsize", id, "800", "500"});
    // The menu bar sits above the 1180 × 640 content: one row of it, no more.
    const QString geometry = run("xdotool", {"getwindowgeometry", id}).section("Geometry: ", 1).section('\n', 0, 0);
    EXPECT_EQ(geometry.section('x', 0, 0), "1180") << geometry.toStdString();
    const int height = geometry.section('x', 1, 1).trimmed().toInt();
    EXPECT_GT(height, 640) << geometry.toStdString();
    EXPECT_LE(height, 640 + 48) << geometry.toStdString();

    OtherWindow other;
    ASSERT_TRUE(other.ready());
    ASSERT_TRUE(eventually([&] { return other.active(); }));
    QString said;
    EXPECT_EQ(launch({}, &said), 0);
    EXPECT_EQ(said.toStdString(), "dorediz is already running; its window was brought forward.\n");
    EXPECT_TRUE(eventually([&] { return activeWindow() == window; }));
    EXPECT_EQ(app.visibleWindows(), 1);
    EXPECT_TRUE(app.running());
}

// The client window's picture as the X server holds it.
QImage windowPicture(std::uint32_t window) {
    return QGuiApplication::primaryScreen()->grabWindow(window).toImage();
}

// For review beside the other end-to-end pictures: build/default/review/NAME.png.
bool saveForReview(const QImage& picture, const QString& name) {
    const QString folder = QStringLiteral(DOREDIZ_TEST_BINARY_DIR "/review");
    return QDir().mkpath(folder) && picture.save(folder + "/" + name + ".png");
}

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

// A returning user whose tour is done: the session the last sign-in left in the keyring, valid
// for years, so the launch restores it without asking the backend.
bool returningUser(platform::Defaults& defaults) {
    if (qEnvironmentVariable("DOREDIZ_KEYRING") != "1") {
        return false;
    }
    defaults.set("onboarding.stage", std::string("done"));
    const nlohmann::json session = {{"uid", "returning-user"},     {"idToken", "id-token"},
                                    {"refreshToken", "refresh"},   {"expiresAt", 2.0e9},
                                    {"email", "returning@example.com"}, {"displayName", "Returning User"},
                                    {"provider", "google"}};
    QProcess store;
    store.start("secret-tool", {"store", "--label", "dorediz", "service", "com.revudizer.dorediz", "account",
                                "FirebaseAuthSession"});
    store.write(QByteArray::fromStdString(session.dump()));
    store.closeWriteChannel();
    return store.waitForFinished(10000) && store.exitStatus() == QProcess::NormalExit && store.exitCode() == 0;
}

TEST_F(DoredizApp, ItsWindowShowsTheRailWithHomeSelectedAndTheRailOpensSettings) {
    if (!returningUser(defaults)) {
        GTEST_SKIP() << "needs the throw-away keyring (DOREDIZ_SERVICES=\"xvfb wm keyring\")";
    }
    App app;
    const std::optional<std::uint32_t> window = app.awaitWindow();
    ASSERT_TRUE(window) << app.log().toStdString();
    // The rail starts under the menu bar; its 44-px title-bar area comes first.
    QImage picture;
    int top = -1;
    ASSERT_TRUE(eventually([&] {
        picture = windowPicture(*window);
        for (int y = 0; y < std::min(picture.height(), 80); ++y) {
            if (near(picture.pixelColor(4, y), views::Theme::bar())) {
                top = y;
                return true;
            }
        }
        return false;
    }, std::chrono::seconds(20)));
    const int homeY = top + 44 + 4 + 24;
    const int settingsY = picture.height() - 12 - 24;
    EXPECT_TRUE(near(picture.pixelColor(10, homeY), views::Theme::raised()));
    EXPECT_TRUE(near(picture.pixelColor(10, settingsY), views::Theme::bar()));
    EXPECT_TRUE(saveForReview(picture, "app-window-home"));

    const QString id = QString::number(*window);
    run("xdotool", {"mousemove", "--window", id, "38", QString::number(settingsY), "click", "1"});
    ASSERT_TRUE(eventually([&] {
        picture = windowPicture(*window);
        return near(picture.pixelColor(10, settingsY), views::Theme::raised()) &&
               near(picture.pixelColor(10, homeY), views::Theme::bar());
    }, std::chrono::seconds(20)));
    EXPECT_TRUE(saveForReview(picture, "app-window-settings"));
}

TEST_F(DoredizApp, ASignedOutLaunchShowsTheSignInScreenAndNoRail) {
    App app;
    const std::optional<std::uint32_t> window = app.awaitWindow();
    ASSERT_TRUE(window) << app.log().toStdString();
    // The white "Continue with Google" button in the centred column; the window colour where
    // the rail would be.
    QImage picture;
    ASSERT_TRUE(eventually([&] {
        picture = windowPicture(*window);
        int white = 0;
        for (int y = 0; y < picture.height(); ++y) {
            white += picture.pixelColor(picture.width() / 2 - 124, y) == QColor(Qt::white) ? 1 : 0;
        }
        return white >= 30;
    }, std::chrono::seconds(20))) << app.log().toStdString();
    EXPECT_TRUE(near(picture.pixelColor(4, picture.height() / 2), views::Theme::window()));
    EXPECT_TRUE(saveForReview(picture, "app-window-sign-in"));
}

TEST_F(DoredizApp, AnAddressReachesTheModelOnceAndIsNeverPrinted) {
    App app;
    ASSERT_TRUE(app.awaitWindow()) << app.log().toStdString();
    QString output;
    EXPECT_EQ(launch({"dorediz://auth?token=secret-token-3141&state=state-2718"}, &output), 0);
    EXPECT_TRUE(app.logs("opening a \"auth\" address"));
    // The instance hand-off's limits: one address a launch, at most 8 KiB.
    EXPECT_EQ(launch({"dorediz://auth?token=a&state=b", "dorediz://auth?token=c&state=d"}), 2);
    EXPECT_EQ(launch({"dorediz://auth?token=" + QString(9000, 'x') + "&state=s"}), 1);
    // An address of no host the model knows still reaches it, and is ignored there.
    EXPECT_EQ(launch({"dorediz://nowhere?token=secret-token-3141"}), 0);
    EXPECT_TRUE(app.logs("opening a \"nowhere\" address"));
    EXPECT_EQ(count(app.log(), "opening a \"auth\" address"), 1);
    EXPECT_FALSE(app.log().contains("secret-token-3141"));
    EXPECT_FALSE(output.contains("secret-token-3141"));
}

TEST_F(DoredizApp, ClosingTheWindowLeavesTheAppRunningAndALaterLaunchOpensIt) {
    App app;
    const std::optional<std::uint32_t> window = app.awaitWindow();
    ASSERT_TRUE(window) << app.log().toStdString();
    // Asked again while it stays: on a loaded display the first ask can reach a native window
    // the toolkit has just replaced, as a second click on the frame's close button would.
    ASSERT_TRUE(eventually([&] {
        if (const std::optional<std::uint32_t> shown = app.window()) {
            testing::closeWindow(*shown);
            return false;
        }
        return true;
    }, std::chrono::seconds(20), std::chrono::milliseconds(250)));
    EXPECT_FALSE(eventually([&] { return !app.running(); }, std::chrono::seconds(2)));
    EXPECT_EQ(launch({}), 0);
    EXPECT_TRUE(app.awaitWindow());
    EXPECT_EQ(app.visibleWindows(), 1);
}

TEST_F(DoredizApp, ALoginLaunchAfterTheTourShowsNoWindowUntilAPlainLaunch) {
    defaults.set("onboarding.stage", std::string("done"));
    App app({"--at-login"});
    ASSERT_TRUE(app.logs("AppDelegate: launching (at login: yes, focus back to: none)"));
    EXPECT_FALSE(eventually([&] { return app.window().has_value(); }, std::chrono::seconds(2)));
    EXPECT_EQ(launch({}), 0);
    EXPECT_TRUE(app.awaitWindow());
}

TEST_F(DoredizApp, AQuietRelaunchHandsTheFocusBackOnlyWhenItHadTheWindowOpen) {
    OtherWindow other;
    ASSERT_TRUE(other.ready());
    ASSERT_TRUE(eventually([&] { return other.active(); }));
    struct Case {
        const char* name;
        nlohmann::json record;
        bool tourDone;
        std::string launching;
        bool handsBack;
    };
    const std::string front = std::to_string(other.pid());
    const std::vector<Case> cases = {
        {"window open", {{"how", "quiet"}, {"from", "0.0.0-old"}, {"window", true}, {"frontmost", other.pid()}},
         false, "at login: no, focus back to: " + front, true},
        {"window closed", {{"how", "quiet"}, {"from", "0.0.0-old"}, {"window", false}, {"frontmost", other.pid()}},
         true, "at login: yes, focus back to: none", false},
        {"loud", {{"how", "loud"}, {"from", "0.0.0-old"}, {"frontmost", other.pid()}}, false,
         "at login: no, focus back to: none", false},
        {"not a dictionary", nlohmann::json::array({"quiet"}), false, "at login: no, focus back to: none", false},
        {"how not text", {{"how", 1}, {"from", "0.0.0-old"}, {"frontmost", other.pid()}}, false,
         "at login: no, focus back to: none", false},
        {"frontmost 0", {{"how", "quiet"}, {"from", "0.0.0-old"}, {"frontmost", 0}}, false,
         "at login: no, focus back to: none", false},
        {"frontmost beyond 32 bits", {{"how", "quiet"}, {"from", "0.0.0-old"}, {"frontmost", 4294967296LL + other.pid()}},
         false, "at login: no, focus back to: none", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.set("update.relaunch", c.record);
        if (c.tourDone) {
            defaults.set("onboarding.stage", std::string("done"));
        } else {
            defaults.remove("onboarding.stage");
        }
        other.activate();
        ASSERT_TRUE(eventually([&] { return other.active(); }));
        App app;
        ASSERT_TRUE(app.logs(QString::fromStdString("AppDelegate: launching (" + c.launching + ")")))
            << app.log().toStdString();
        EXPECT_FALSE(defaults.getJson("update.relaunch")) << "read once and removed";
        if (c.tourDone) {
            EXPECT_FALSE(eventually([&] { return app.window().has_value(); }, std::chrono::seconds(2)));
        } else {
            // The app's window comes up in front; a second later the other one is again, or not.
            const std::optional<std::uint32_t> window = app.awaitWindow();
            ASSERT_TRUE(window);
            ASSERT_TRUE(eventually([&] { return activeWindow() == window; }));
            if (c.handsBack) {
                EXPECT_TRUE(eventually([&] { return other.active(); }));
            } else {
                EXPECT_FALSE(eventually([&] { return other.active(); }, std::chrono::seconds(2)));
            }
        }
        app.signal(SIGTERM);
        ASSERT_TRUE(app.ends());
    }
}

TEST_F(DoredizApp, EachQuitReportsItsReasonOnce) {
    enum class How { powerOffThenTerm, term, hangUp, quitCommand, twoTerms };
    struct Case {
        const char* name;
        How how;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"powering off, then SIGTERM", How::powerOffThenTerm, "system"},
        {"SIGTERM alone", How::term, "other"},
        {"SIGHUP", How::hangUp, "other"},
        {"dorediz --quit", How::quitCommand, "user"},
        {"SIGTERM twice", How::twoTerms, "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listening::testing::LogindStandin logind;
        ASSERT_TRUE(logind.owned());
        App app({}, {{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}});
        ASSERT_TRUE(app.awaitWindow()) << app.log().toStdString();
        switch (c.how) {
            case How::powerOffThenTerm:
                ASSERT_TRUE(logind.send("PrepareForShutdown", true));
                // Signals are not ordered across connections: logind's is heard first.
                ASSERT_TRUE(app.logs("AppDelegate: the system is powering off")) << app.log().toStdString();
                app.signal(SIGTERM);
                break;
            case How::term: app.signal(SIGTERM); break;
            case How::hangUp: app.signal(SIGHUP); break;
            case How::quitCommand: EXPECT_EQ(launch({"--quit"}), 0); break;
            case How::twoTerms:
                app.signal(SIGTERM);
                app.signal(SIGTERM);
                break;
        }
        ASSERT_TRUE(app.ends()) << app.log().toStdString();
        EXPECT_EQ(count(app.log(), "AppDelegate: quitting ("), 1) << app.log().toStdString();
        EXPECT_TRUE(app.log().contains(QString("AppDelegate: quitting (%1)").arg(c.reason))) << app.log().toStdString();
    }
    // With no app running, a quit finds nothing to quit.
    EXPECT_EQ(launch({"--quit"}), 0);
}

TEST_F(DoredizApp, ItsTrayItemRegistersAndItsQuitRowEndsTheAppWithReasonUser) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        GTEST_SKIP() << "needs a session bus for the stand-in tray";
    }
    testing::TrayHostClient tray;
    ASSERT_TRUE(tray.ready());
    App app;
    ASSERT_TRUE(app.awaitWindow()) << app.log().toStdString();
    ASSERT_TRUE(tray.registered()) << app.log().toStdString();
    const std::optional<QJsonObject> read = tray.read();
    ASSERT_TRUE(read);
    const std::vector<testing::TrayRow> rows = testing::TrayHostClient::rows(*read);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().label, "Ready");
    EXPECT_EQ(rows.back().label, "Quit dorediz");
    const std::optional<int> quit = testing::TrayHostClient::idOf(*read, "Quit dorediz");
    ASSERT_TRUE(quit);
    tray.click(*quit);
    ASSERT_TRUE(app.ends()) << app.log().toStdString();
    EXPECT_EQ(count(app.log(), "AppDelegate: quitting ("), 1) << app.log().toStdString();
    EXPECT_TRUE(app.log().contains("AppDelegate: quitting (user)")) << app.log().toStdString();
}

// An analytics service that takes connections and never answers: the quit's flush waits on it
// for its whole limit.
class SilentAnalytics {
  public:
    SilentAnalytics() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(listener_, 16) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~SilentAnalytics() {
        for (int fd : held_) {
            ::close(fd);
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    int port() const { return port_; }
    // A backend table like the shipped one, its analytics host this service.
    QString backendTable(const QString& folder) const {
        QFile shipped(QStringLiteral(DOREDIZ_SOURCE_DIR "/resources/backend.json"));
        if (!shipped.open(QIODevice::ReadOnly)) {
            return {};
        }
        nlohmann::json table = nlohmann::json::parse(shipped.readAll().toStdString());
        table["analyticsHost"] = "http://127.0.0.1:" + std::to_string(port_);
        const QString path = folder + "/backend.json";
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(table.dump())) < 0) {
            return {};
        }
        return path;
    }
    // Whether the app's analytics client has connected, or does within `limit`; the connection
    // is held open.
    bool connected(std::chrono::milliseconds limit) {
        pollfd wanted{listener_, POLLIN, 0};
        if (::poll(&wanted, 1, static_cast<int>(limit.count())) != 1) {
            return false;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            held_.push_back(fd);
        }
        return fd >= 0;
    }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> held_;
};

// Ctrl+Q takes every window of the app off the screen at once; telemetry's flush, held here by
// a service that never answers, runs after, within its limit, and then the app ends. No
// library warns of a broken connection on the way.
TEST_F(DoredizApp, ControlQHidesTheWindowBeforeTheTelemetryFlushEnds) {
    SilentAnalytics analytics;
    ASSERT_GT(analytics.port(), 0);
    QTemporaryDir folder;
    const QString table = analytics.backendTable(folder.path());
    ASSERT_FALSE(table.isEmpty());
    App app({}, {{"DOREDIZ_BACKEND", table}});
    const std::optional<std::uint32_t> window = app.awaitWindow();
    ASSERT_TRUE(window) << app.log().toStdString();

    using Steady = std::chrono::steady_clock;
    run("xdotool", {"windowactivate", "--sync", QString::number(*window)});
    const Steady::time_point pressed = Steady::now();
    pressControlQ();
    bool flushEnded = false;
    const bool hidden = eventually(
        [&] {
            flushEnded = app.log().contains("AppDelegate: quit reported");
            return app.visibleWindows() == 0;
        },
        std::chrono::seconds(20));
    const Steady::time_point gone = Steady::now();
    ASSERT_TRUE(hidden) << app.log().toStdString();
    EXPECT_FALSE(flushEnded) << "the window stayed on screen through the flush\n" << app.log().toStdString();
    EXPECT_TRUE(app.running()) << app.log().toStdString();
    // The flush sends the launch's and the quit's events, and waits on the silent service.
    EXPECT_TRUE(analytics.connected(std::chrono::seconds(20))) << app.log().toStdString();
    ASSERT_TRUE(app.ends()) << app.log().toStdString();
    const Steady::time_point ended = Steady::now();
    EXPECT_TRUE(app.log().contains("AppDelegate: quitting (user)")) << app.log().toStdString();
    EXPECT_TRUE(app.log().contains("AppDelegate: quit reported")) << app.log().toStdString();
    EXPECT_FALSE(app.log().contains("QObject::connect")) << app.log().toStdString();
    const auto ms = [&](Steady::time_point at) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - pressed).count();
    };
    std::printf("Ctrl+Q with the flush held: window off the screen after %lld ms, process gone after %lld ms\n",
                static_cast<long long>(ms(gone)), static_cast<long long>(ms(ended)));
}

// Nothing shows the cues once the app quits: the overlay host (its renderer and browser) is
// asked to end as Ctrl+Q comes and ends cleanly while telemetry's flush, held here by a service
// that never answers, still runs, rather than after the app.
TEST_F(DoredizApp, ControlQEndsTheOverlayHostCleanlyBesideTheTelemetryFlush) {
    SilentAnalytics analytics;
    ASSERT_GT(analytics.port(), 0);
    QTemporaryDir folder;
    const QString table = analytics.backendTable(folder.path());
    ASSERT_FALSE(table.isEmpty());
    const QString runtime = folder.path() + "/run";
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString value = QString("%1-overlay").arg(::getpid());
    const std::string mark = "DOREDIZ_QUIT_TEST_MARK=" + value.toStdString();
    App app({}, {{"DOREDIZ_BACKEND", table}, {"DOREDIZ_RUNTIME_FOLDER", runtime}, {"DOREDIZ_QUIT_TEST_MARK", value}});
    const std::optional<std::uint32_t> window = app.awaitWindow();
    ASSERT_TRUE(window) << app.log().toStdString();
    // The overlay's processes: the host, its renderer and the browser under it. The browser is
    // found as the renderer's child, and kept by its pid: it writes its title over its
    // environment, mark and all.
    std::set<int> browsers;
    const auto overlay = [&] {
        const std::vector<testing::ProcessEntry> table = testing::processTable(mark);
        for (const testing::ProcessEntry& renderer : table) {
            if (renderer.marked && renderer.program == "dorediz-overlay-renderer") {
                for (const testing::ProcessEntry& entry : testing::descendantsOf(renderer.pid, table)) {
                    if (testing::isBrowser(entry)) {
                        browsers.insert(entry.pid);
                    }
                }
            }
        }
        std::vector<testing::ProcessEntry> found;
        for (const testing::ProcessEntry& entry : table) {
            if ((entry.marked && entry.program.starts_with("dorediz-overlay")) ||
                (testing::isBrowser(entry) && browsers.count(entry.pid))) {
                found.push_back(entry);
            }
        }
        return found;
    };
    int host = 0;
    const bool started = eventually(
        [&] {
            for (const testing::ProcessEntry& entry : overlay()) {
                host = entry.program == "dorediz-overlay" ? entry.pid : host;
            }
            return host > 0 && overlay().size() >= 3;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(started) << app.log().toStdString();

    run("xdotool", {"windowactivate", "--sync", QString::number(*window)});
    pressControlQ();
    bool flushEnded = false;
    const bool overlayGone = eventually(
        [&] {
            flushEnded = app.log().contains("AppDelegate: quit reported");
            return overlay().empty();
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(overlayGone) << app.log().toStdString();
    EXPECT_FALSE(flushEnded) << "the overlay host outlived the flush\n" << app.log().toStdString();
    EXPECT_TRUE(app.running()) << app.log().toStdString();
    ASSERT_TRUE(app.ends()) << app.log().toStdString();
    EXPECT_TRUE(app.log().contains("AppDelegate: quit reported")) << app.log().toStdString();
    // Its renderer ended on the app's request, not killed nor for want of its parent.
    QFile reason(runtime + QString("/overlay-runs/%1.reason").arg(host));
    ASSERT_TRUE(reason.open(QIODevice::ReadOnly)) << reason.fileName().toStdString();
    EXPECT_EQ(reason.readAll().trimmed().toStdString(), "shutdown");
}

// Every process the app starts (the overlay host, its renderer and browser, the helpers) ends
// with it, whichever way it quits; only the camera service, systemd's for call apps, may stay.
TEST_F(DoredizApp, EachWayToQuitStopsEveryProcessItStarted) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        GTEST_SKIP() << "needs a session bus for the stand-in tray";
    }
    enum class How { controlQ, trayQuit, term };
    const struct {
        const char* name;
        How how;
        const char* reason;
    } cases[] = {{"Ctrl+Q", How::controlQ, "user"},
                 {"the tray's Quit", How::trayQuit, "user"},
                 {"SIGTERM", How::term, "other"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<testing::TrayHostClient> tray;
        if (c.how == How::trayQuit) {
            tray.emplace();
            ASSERT_TRUE(tray->ready());
        }
        // Children inherit the app's environment, so the mark finds them wherever they went.
        const QString value = QString("%1-%2").arg(::getpid()).arg(static_cast<int>(c.how));
        const std::string mark = "DOREDIZ_QUIT_TEST_MARK=" + value.toStdString();
        App app({}, {{"DOREDIZ_QUIT_TEST_MARK", value}});
        const std::optional<std::uint32_t> window = app.awaitWindow();
        ASSERT_TRUE(window) << app.log().toStdString();

        std::vector<testing::ProcessEntry> started;
        const auto startedHas = [&](const std::string& program) {
            return std::any_of(started.begin(), started.end(), [&](const testing::ProcessEntry& e) {
                return e.program == program;
            });
        };
        const bool running = eventually(
            [&] {
                started = testing::descendantsOf(app.pid(), testing::processTable(mark));
                // The overlay's browser with its zygote and page renderer under it.
                return startedHas("dorediz-overlay") && startedHas("dorediz-overlay-renderer") &&
                       std::count_if(started.begin(), started.end(), [](const testing::ProcessEntry& e) {
                           return testing::isBrowser(e);
                       }) >= 3;
            },
            std::chrono::seconds(60));
        std::string names;
        for (const auto& entry : started) {
            names += " " + entry.program;
        }
        ASSERT_TRUE(running) << "the app started:" << names << "\n" << app.log().toStdString();
        // Nothing it started left its tree (Chromium hands its crash handlers to init).
        std::string outside;
        const std::vector<testing::ProcessEntry> table = testing::processTable(mark);
        const std::vector<testing::ProcessEntry> tree = testing::descendantsOf(app.pid(), table);
        for (const auto& entry : table) {
            const bool inTree = entry.pid == app.pid() || std::any_of(tree.begin(), tree.end(), [&](const auto& e) {
                                    return e.pid == entry.pid;
                                });
            if (entry.marked && !inTree && entry.program != "dorediz-camera") {
                outside += " " + std::to_string(entry.pid) + ":" + entry.program;
            }
        }
        EXPECT_TRUE(outside.empty()) << "outside the app's tree:" << outside;
        // Sessions the app's children made for themselves (never the test's own).
        std::set<int> sessions;
        for (const auto& entry : started) {
            if (entry.session != ::getsid(0)) {
                sessions.insert(entry.session);
            }
        }

        if (c.how == How::controlQ) {
            testing::run("xdotool", {"windowactivate", "--sync", QString::number(*window)});
        }
        using Steady = std::chrono::steady_clock;
        const Steady::time_point asked = Steady::now();
        switch (c.how) {
            case How::controlQ:
                pressControlQ();
                break;
            case How::trayQuit: {
                ASSERT_TRUE(tray->registered()) << app.log().toStdString();
                const std::optional<QJsonObject> read = tray->read();
                ASSERT_TRUE(read);
                const std::optional<int> quit =
                    testing::TrayHostClient::idOf(*read, "Quit dorediz");
                ASSERT_TRUE(quit);
                tray->click(*quit);
                break;
            }
            case How::term:
                app.signal(SIGTERM);
                break;
        }
        ASSERT_TRUE(app.ends()) << app.log().toStdString();
        const Steady::time_point ended = Steady::now();
        EXPECT_TRUE(app.log().contains(QString("AppDelegate: quitting (%1)").arg(c.reason)))
            << app.log().toStdString();

        std::string left;
        const bool clean = eventually(
            [&] {
                left.clear();
                for (const auto& entry : testing::processTable(mark)) {
                    const bool ours = entry.marked || sessions.count(entry.session) > 0;
                    if (ours && entry.pid != ::getpid() && entry.program != "dorediz-camera") {
                        left += " " + std::to_string(entry.pid) + ":" + entry.program;
                    }
                }
                return left.empty();
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(clean) << "left running:" << left << "\n" << app.log().toStdString();
        const auto ms = [&](Steady::time_point at) {
            return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(at - asked).count());
        };
        std::printf("%s: the app gone after %lld ms, every process it started after %lld ms\n", c.name, ms(ended),
                    ms(Steady::now()));
    }
}

}  // namespace
}  // namespace dorediz::shell
