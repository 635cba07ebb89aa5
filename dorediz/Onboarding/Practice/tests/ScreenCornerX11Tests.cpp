// The corner marker on a real X server (scripts/with-services "xvfb"): the one Xvfb screen is
// split into two RandR monitors with `xrandr --setmonitor`, and moving the window from the
// first onto the second reports the new corner once, in panel points.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include <chrono>
#include <vector>

#include "dorediz/Onboarding/Practice/tests/CornerWindow.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::practice {
namespace {

using namespace std::chrono_literals;

bool xrandr(const QStringList& arguments, QString* said = nullptr) {
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("xrandr"), arguments);
    const bool ok = run.waitForFinished(10000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    if (said) {
        *said = QString::fromUtf8(run.readAll());
    }
    return ok;
}

// Two monitors side by side over the screen (96 dpi, as the whole screen), taken off again at
// the end. The server drops them with its last client, so they are set while this one is
// connected.
class TwoMonitors {
  public:
    explicit TwoMonitors(QRect whole) : half_(whole.width() / 2), height_(whole.height()) {
        ok_ = xrandr({"--setmonitor", "left", geometry(0), "screen"}) &&
              xrandr({"--setmonitor", "right", geometry(half_), "none"});
    }
    ~TwoMonitors() {
        xrandr({"--delmonitor", "right"});
        xrandr({"--delmonitor", "left"});
    }
    bool ok() const { return ok_; }
    int half() const { return half_; }

  private:
    QString geometry(int x) const {
        const auto mm = [](int pixels) { return int(pixels * 25.4 / 96 + 0.5); };
        return QStringLiteral("%1/%2x%3/%4+%5+0").arg(half_).arg(mm(half_)).arg(height_).arg(mm(height_)).arg(x);
    }
    int half_;
    int height_;
    bool ok_ = false;
};

TEST(PracticeScreenCornerX11, MovingTheWindowOntoASecondMonitorReportsTheNewCornerOnce) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs an X display (scripts/with-services with xvfb)";
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xrandr")).isEmpty()) {
        GTEST_SKIP() << "needs xrandr (x11-xserver-utils)";
    }
    const QRect whole = QGuiApplication::primaryScreen()->geometry();
    TwoMonitors monitors(whole);
    QString listed;
    xrandr({"--listmonitors"}, &listed);
    ASSERT_TRUE(monitors.ok()) << listed.toStdString();
    ASSERT_TRUE(platform::testing::spinUntil([] { return QGuiApplication::screens().size() == 2; }, 10s))
        << "Qt sees " << QGuiApplication::screens().size() << " screens; xrandr: " << listed.toStdString();
    QScreen* left = QGuiApplication::screenAt({10, 10});
    QScreen* right = QGuiApplication::screenAt({monitors.half() + 10, 10});
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    ASSERT_NE(left, right);

    testing::CornerWindow w;
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !w.reports.empty(); }, 5s));
    platform::testing::spinUntil([] { return false; }, 200ms);
    ASSERT_EQ(w.window.screen(), left);
    EXPECT_EQ(w.reports.back(), w.expected());
    const std::size_t shown = w.reports.size();

    w.window.move(monitors.half() + 100, 120);
    ASSERT_TRUE(platform::testing::spinUntil(
        [&] { return w.window.screen() == right && w.reports.size() > shown; }, 5s))
        << "reports " << w.reports.size() << ", on the right monitor "
        << (w.window.screen() == right);
    // Late events of the move (the screen change among them) report nothing more.
    platform::testing::spinUntil([] { return false; }, 300ms);
    EXPECT_EQ(w.reports.size(), shown + 1) << "one report for the move onto the other monitor";
    EXPECT_EQ(w.reports.back(), w.expected());
    EXPECT_EQ(w.reports.back().x,
              monitors.half() + 100 + 388 - QGuiApplication::primaryScreen()->geometry().x());
    EXPECT_EQ(w.corner->last(), w.reports.back());
}

}  // namespace
}  // namespace dorediz::practice
