// The tray item as a panel sees it, on the Xvfb display with the tray of tools/desktop-standin:
// it registers as a StatusNotifierItem, its menu read over com.canonical.dbusmenu holds the
// rows of the state, its icon is lit and badged as the state says, a call read from
// tools/fake-extension's activity document shows in the call line, and a click after the quit
// began does nothing.
#include <gtest/gtest.h>

#include <QColor>
#include <QDBusConnection>
#include <QSystemTrayIcon>

#include <fstream>

#include "DoredizCore/Control/ActivityReader.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Shell/AppMenus.h"
#include "dorediz/Shell/MainWindow.h"
#include "dorediz/Shell/TrayItem.h"
#include "dorediz/Shell/tests/TrayHostClient.h"
#include "dorediz/Shell/tests/X11Desktop.h"
#include "dorediz/Views/Common/MarkGlyph.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::shell {
namespace {

using testing::TrayHostClient;
using testing::TrayRow;
using Status = model::ListeningSession::Status;

bool onDisplayWithBus() {
    return QGuiApplication::platformName() == "xcb" && QDBusConnection::sessionBus().isConnected();
}

QStringList labels(const std::vector<TrayRow>& rows) {
    QStringList out;
    for (const TrayRow& row : rows) {
        out << row.label;
    }
    return out;
}

QStringList titles(const std::vector<MenuItem>& items) {
    QStringList out;
    for (const MenuItem& item : items) {
        out << (item.kind == MenuItem::Kind::divider ? QStringLiteral("-") : item.title);
    }
    return out;
}

bool brandish(QColor c) {
    const QColor brand = views::Theme::brand();
    return c.alpha() > 200 && std::abs(c.red() - brand.red()) < 24 && std::abs(c.green() - brand.green()) < 24 &&
           std::abs(c.blue() - brand.blue()) < 24;
}

// The panel pads the icon to a square: the mark sits in the middle of its height.
QColor at(const QImage& icon, bool badge, qreal x, qreal y) {
    const qreal scale = icon.width() / (badge ? views::MarkGlyph::badgedMenuBarWidth : views::MarkGlyph::menuBarSize);
    const qreal top = (icon.height() - views::MarkGlyph::menuBarSize * scale) / 2;
    return icon.pixelColor(int(x * scale), int(top + y * scale));
}

class TrayItemTest : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        if (!onDisplayWithBus()) {
            GTEST_SKIP() << "needs an X display and a session bus (DOREDIZ_SERVICES=\"xvfb wm\")";
        }
        ASSERT_TRUE(host.ready());
    }
    TrayHostClient host;
};

TEST_F(TrayItemTest, ItRegistersAndPanelsReadTheRowsAndTheIconOfTheState) {
    TrayState state;
    state.elapsed = "0:00";
    TrayItem item([&] { return state; }, [](const MenuItem&, bool) {});
    ASSERT_TRUE(host.registered());
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

    struct Case {
        const char* name;
        std::int64_t unread;
        bool admin;
        bool active;
        Status listening;
        QString first;
    };
    const std::vector<Case> cases = {
        {"no unread, camera idle", 0, false, false, Status::idle(), "Ready"},
        {"one unread, not an admin", 1, false, false, Status::idle(), "New Message from Vuda"},
        {"an admin with three", 3, true, true, Status::listening(core::LiveCaptureHealth::Status::healthy),
         "Feedback Inbox · 3 Unread"},
        {"listening failed, camera on", 0, false, true, Status::failed("no microphone"), "On a call · 0:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.unread = c.unread;
        state.admin = c.admin;
        state.cameraActive = c.active;
        state.listening = c.listening;
        item.refresh();
        const std::optional<QJsonObject> read = host.read();
        ASSERT_TRUE(read);
        ASSERT_FALSE(read->contains("error")) << QJsonDocument(*read).toJson().toStdString();
        const std::vector<TrayRow> rows = TrayHostClient::rows(*read);
        const std::vector<MenuItem> expected = trayMenu(state);
        ASSERT_EQ(labels(rows), titles(expected));
        EXPECT_EQ(labels(rows).first(), c.first);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].label.toStdString());
            if (rows[i].label != "-") {
                EXPECT_EQ(rows[i].enabled, expected[i].enabled);
                EXPECT_EQ(rows[i].toggle, expected[i].kind == MenuItem::Kind::toggle);
                EXPECT_EQ(rows[i].checked, expected[i].checked);
            }
        }
        if (c.listening.kind == Status::Kind::failed) {
            EXPECT_TRUE(labels(rows).contains("Listening failed"));
            EXPECT_TRUE(labels(rows).contains("Start Listening"));
        }

        const QImage icon = TrayHostClient::icon(*read);
        ASSERT_FALSE(icon.isNull());
        SCOPED_TRACE(QStringLiteral("icon %1×%2").arg(icon.width()).arg(icon.height()).toStdString());
        const bool badge = c.unread > 0;
        EXPECT_EQ(brandish(at(icon, badge, 9, 9)), c.active) << "the dot is lit exactly while the camera is";
        EXPECT_EQ(brandish(at(icon, badge, 15.84, 3.06)), badge) << "the badge";
        EXPECT_GT(at(icon, badge, 9, 2.7).alpha(), 100) << "the frame is drawn light";
        EXPECT_GT(at(icon, badge, 9, 2.7).lightness(), 200);
        views::Screenshot::save(icon, DOREDIZ_TEST_BINARY_DIR, QStringLiteral("tray-icon-%1").arg(&c - cases.data()));
    }
}

TEST_F(TrayItemTest, TheCallLineNamesTheAppsUsingTheCameraOnlyWhenItCan) {
    model::AppModel& m = make();
    TrayItem item([&] { return TrayState::of(m, false, clock.now()); }, [](const MenuItem&, bool) {});
    ASSERT_TRUE(host.registered());
    std::optional<QJsonObject> read = host.read();
    ASSERT_TRUE(read);
    EXPECT_EQ(TrayHostClient::rows(*read)[0].label, "Ready");

    // The camera service streams to a client: pid 999999 runs nothing, so the first case has
    // no app to name; the second is signed as Zoom.
    const std::filesystem::path control = root / "extension";
    std::filesystem::create_directories(control);
    const std::filesystem::path clients = root / "clients";
    struct Case {
        const char* clients;
        QString line;
    };
    for (const Case& c : {Case{"999999 unknown\n", "On a call · 0:05"},
                          Case{"999999 us.zoom.xos\n", "On a call · 0:05 · In use by Zoom"}}) {
        SCOPED_TRACE(c.clients);
        std::ofstream(clients) << c.clients;
        QProcess extension;
        extension.start(QStringLiteral(FAKE_EXTENSION), {"--clients", QString::fromStdString(clients.string()), "--folder",
                                                         QString::fromStdString(control.string())});
        const core::ActivityReader reader(control / "activity.json");
        core::ActivityState activity;
        ASSERT_TRUE(platform::testing::eventually([&] {
            activity = reader.read(platform::Clock::system().now());
            return activity.active && !activity.clients.empty();
        }));
        m.callStartedAt.set(clock.now());
        clock.advance(std::chrono::seconds(5));
        m.activity.set(activity);
        read = host.read();
        ASSERT_TRUE(read);
        EXPECT_EQ(TrayHostClient::rows(*read)[0].label, c.line);
        m.activity.set(core::ActivityState::inactive());
        m.callStartedAt.set(std::nullopt);
        extension.terminate();
        extension.waitForFinished(5000);
        std::filesystem::remove(control / "activity.json");
    }
}

TEST_F(TrayItemTest, ARowClickedAfterTheQuitBeganDoesNothing) {
    model::AppModel& m = make();
    bool quitting = false;
    int quits = 0;
    MainWindow window;
    AppMenus::Sources sources;
    sources.model = &m;
    sources.quit = [&] { ++quits; };
    sources.quitting = [&] { return quitting; };
    auto menus = std::make_unique<AppMenus>(window, std::move(sources));
    ASSERT_TRUE(host.registered());
    std::optional<QJsonObject> read = host.read();
    ASSERT_TRUE(read);
    const std::optional<int> cues = TrayHostClient::idOf(*read, "Show Cues to Participants");
    const std::optional<int> quit = TrayHostClient::idOf(*read, "Quit dorediz");
    ASSERT_TRUE(cues && quit);

    host.click(*cues);
    EXPECT_TRUE(platform::testing::eventually([&] {
        QCoreApplication::processEvents();
        return !m.config().overlayEnabled;
    }));
    quitting = true;
    host.click(*cues);
    host.click(*quit);
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_FALSE(m.config().overlayEnabled);
    EXPECT_EQ(quits, 0);
    menus.reset();
}

}  // namespace
}  // namespace dorediz::shell
