// System-wide hot keys as X11 key grabs on a private Xvfb display: keys pressed with xdotool,
// rivals played by a second X client of the test's own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dorediz/Surfaces/X11HotKeys.h"
#include "dorediz/Surfaces/tests/X11TestClient.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::surfaces {
namespace {

// These are Qt's modifier bits, not X masks; a rival's grab of the same combination is spelled
// XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1.
constexpr int controlAlt = Qt::ControlModifier | Qt::AltModifier;

// The test body holds the main thread, so Qt events, and the hot key actions that run from them,
// are handled only while this pumps. Every poll processes what is pending, for at most 20 ms,
// before it looks at the condition.
template <typename Condition>
bool pumpUntil(Condition condition) {
    return platform::testing::eventually([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    });
}

void key(const QString& keys) {
    // execute() returns after xdotool has ended, so two calls in a row press their keys in that
    // order. The app learns of the presses later, when pumpUntil runs.
    QProcess::execute("xdotool", {"key", keys});
}

// The log lines written meanwhile (the log goes to stderr for the time).
class LogCapture {
  public:
    // Descriptor 2 itself is pointed at the file, which catches output however it is written. The
    // process id keeps test runs side by side apart, and O_TRUNC clears what an earlier capture of
    // this process left.
    LogCapture() {
        path_ = std::filesystem::temp_directory_path() / ("dorediz-hotkey-log-" + std::to_string(::getpid()));
        ::setenv("DOREDIZ_LOG_STDERR", "1", 1);
        // The copy of the real stderr is what restore() puts back; without it the descriptor would
        // be lost at the dup2 below.
        saved_ = ::dup(STDERR_FILENO);
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~LogCapture() { restore(); }
    // Ends the capture before reading, so lines logged after the first call are not collected.
    std::vector<std::string> lines() {
        restore();
        std::ifstream in(path_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            // Marks the capture as ended: the destructor calls restore() again after lines(), and
            // must not close a descriptor number that may belong to something else by then.
            saved_ = -1;
            ::unsetenv("DOREDIZ_LOG_STDERR");
        }
    }
    std::filesystem::path path_;
    int saved_ = -1;
};

// Refused with these statuses, said in exactly one log line.
void expectRefused(const X11HotKey& key, const std::vector<std::string>& lines, int install, int registration) {
    EXPECT_FALSE(key.registered());
    EXPECT_EQ(key.installStatus(), install);
    EXPECT_EQ(key.registerStatus(), registration);
    // The assertion leaves this function when the count is wrong, which keeps lines[0] below from
    // reading an empty vector.
    ASSERT_EQ(lines.size(), 1u);
    const std::string expected = "GlobalHotKey: registration failed (install=" + std::to_string(install) +
                                 " register=" + std::to_string(registration) + ")";
    EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
}

class HotKeysX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb" || QStandardPaths::findExecutable("xdotool").isEmpty()) {
            GTEST_SKIP() << "needs an X display and xdotool";
        }
    }
};

// Each press is awaited before the next, so the vector shows both which action ran and in what
// order. A grab that answered to the other key as well would add a third entry or a wrong id.
TEST_F(HotKeysX11, APressRunsOnlyTheActionOfItsOwnKey) {
    std::vector<std::uint32_t> ran;
    X11HotKeys keys;
    // The handles stay in variables because a key is released when its object goes.
    auto widget = keys.registerKey({Qt::Key_O, controlAlt, 1}, [&] { ran.push_back(1); });
    auto drawing = keys.registerKey({Qt::Key_D, controlAlt, 3}, [&] { ran.push_back(3); });
    ASSERT_TRUE(widget->registered());
    ASSERT_TRUE(drawing->registered());

    key("ctrl+alt+o");
    ASSERT_TRUE(pumpUntil([&] { return !ran.empty(); }));
    key("ctrl+alt+d");
    ASSERT_TRUE(pumpUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::uint32_t>{1, 3}));
}

// X counts the locks as modifiers and matches a grab's modifiers exactly, so a grab of plain
// Control+Alt does not answer while CapsLock or NumLock is on.
TEST_F(HotKeysX11, TheKeyFiresWithTheLocksOn) {
    int runs = 0;
    X11HotKey widget(Qt::Key_O, controlAlt, 1, [&] { ++runs; });
    ASSERT_TRUE(widget.registered());
    struct Case {
        const char* name;
        QStringList locks;
    };
    const Case cases[] = {
        {"CapsLock", {"Caps_Lock"}},
        {"NumLock", {"Num_Lock"}},
        {"CapsLock and NumLock", {"Caps_Lock", "Num_Lock"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = runs;
        for (const QString& lock : c.locks) {
            key(lock);  // on
        }
        key("ctrl+alt+o");
        // EXPECT rather than ASSERT: the loop below must run even after a failure, or the locks
        // would stay on for later cases and tests.
        EXPECT_TRUE(pumpUntil([&] { return runs == before + 1; }));
        for (const QString& lock : c.locks) {
            key(lock);  // off again
        }
    }
}

TEST_F(HotKeysX11, PageDownWithoutModifiersFiresOnTheBareKey) {
    int runs = 0;
    X11HotKey pageDown(Qt::Key_PageDown, 0, 4, [&] { ++runs; });
    ASSERT_TRUE(pageDown.registered());
    EXPECT_EQ(pageDown.modifiers(), 0);
    key("Next");
    EXPECT_TRUE(pumpUntil([&] { return runs == 1; }));
    // With a modifier it is another key.
    int controlled = 0;
    // Proves that nothing happened without waiting for a timeout. Presses arrive in order, so once
    // PageUp has run, Control+PageDown has been past, and runs must still be 1.
    X11HotKey sentinel(Qt::Key_PageUp, 0, 5, [&] { ++controlled; });
    key("ctrl+Next");
    key("Prior");
    ASSERT_TRUE(pumpUntil([&] { return controlled == 1; }));
    EXPECT_EQ(runs, 1);
}

TEST_F(HotKeysX11, AKeyAnotherClientHoldsIsRefusedWithOneLogLine) {
    // keycodeOf registers a short-lived key of its own with four modifiers, so it does not touch
    // the Control+Alt combination the rival takes next.
    const std::uint8_t z = keycodeOf(Qt::Key_Z);
    ASSERT_NE(z, 0);
    RivalClient rival;
    ASSERT_EQ(rival.grab(z, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1), 0);

    // Capturing begins after the rival and the probe key are done, so the one line expected is
    // that of the refused key.
    LogCapture log;
    bool ran = false;
    X11HotKey undo(Qt::Key_Z, controlAlt, 2, [&] { ran = true; });
    // 10 is X's BadAccess, the answer when another client holds the combination.
    expectRefused(undo, log.lines(), 0, 10);
    key("ctrl+alt+z");
    int sentinel = 0;
    X11HotKey other(Qt::Key_O, controlAlt, 1, [&] { ++sentinel; });
    key("ctrl+alt+o");
    ASSERT_TRUE(pumpUntil([&] { return sentinel == 1; }));
    EXPECT_FALSE(ran);
}

TEST_F(HotKeysX11, KeysThatCannotBeGrabbedAreRefusedWithOneLogLineEach) {
    // BadValue (2): no key of the keyboard map gives the key.
    const std::pair<const char*, int> cases[] = {
        {"a Qt key without a keysym", Qt::Key_Launch0},
        {"a keysym on no key of the map", Qt::Key_F35},
    };
    for (const auto& [name, qtKey] : cases) {
        SCOPED_TRACE(name);
        LogCapture log;
        X11HotKey refused(qtKey, controlAlt, 7, [] {});
        expectRefused(refused, log.lines(), 0, 2);
    }
}

// Two objects of one process compete for Control+Alt+S. The second gets status 10, the same as
// against a foreign client, and its destruction must leave the holder's grab in place.
TEST_F(HotKeysX11, AKeyThisAppHoldsAlreadyIsRefusedTheSecondTimeAndTheFirstKeepsIt) {
    int first = 0;
    int second = 0;
    auto holder = std::make_unique<X11HotKey>(Qt::Key_S, controlAlt, 6, [&] { ++first; });
    ASSERT_TRUE(holder->registered());
    {
        LogCapture log;
        X11HotKey twice(Qt::Key_S, controlAlt, 8, [&] { ++second; });
        EXPECT_FALSE(twice.registered());
        EXPECT_EQ(twice.registerStatus(), 10);
        EXPECT_EQ(log.lines().size(), 1u);
    }
    // The refused one went without taking the first one's grab along.
    key("ctrl+alt+s");
    ASSERT_TRUE(pumpUntil([&] { return first == 1; }));
    EXPECT_EQ(second, 0);
}

TEST_F(HotKeysX11, AfterReleaseTheKeyNoLongerReachesTheAppAndIsFreeForOthers) {
    int runs = 0;
    auto widget = std::make_unique<X11HotKey>(Qt::Key_O, controlAlt, 1, [&] { ++runs; });
    ASSERT_TRUE(widget->registered());
    // Read before the reset, since the key object is gone afterwards and the rival needs the code
    // below.
    const std::uint8_t o = widget->keycode();
    widget.reset();

    // Presses reach the app in order: once the later key has run, the earlier press is past.
    int sentinel = 0;
    X11HotKey other(Qt::Key_D, controlAlt, 3, [&] { ++sentinel; });
    key("ctrl+alt+o");
    key("ctrl+alt+d");
    ASSERT_TRUE(pumpUntil([&] { return sentinel == 1; }));
    EXPECT_EQ(runs, 0);

    // Every lock variant went back.
    RivalClient rival;
    // Control is 4 and Mod1 is 8, so with Lock (2) and Mod2 (16) the four masks are 12, 14, 28 and
    // 30. One variant left behind would make the rival's grab return an error instead of 0.
    for (int locks : {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2}) {
        SCOPED_TRACE(locks);
        EXPECT_EQ(rival.grab(o, std::uint16_t(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | locks)), 0);
    }
}

TEST_F(HotKeysX11, AKeyReleasedBeforeItsActionRunsDropsTheAction) {
    int runs = 0;
    auto widget = std::make_unique<X11HotKey>(Qt::Key_O, controlAlt, 1, [&] { ++runs; });
    // fire() does not run the action on the spot but leaves it for the event loop, so the reset on
    // the next line comes first. The sentinel fired after it shows that the dropped action's turn
    // has passed.
    widget->fire();
    widget.reset();
    int sentinel = 0;
    X11HotKey other(Qt::Key_D, controlAlt, 3, [&] { ++sentinel; });
    other.fire();
    ASSERT_TRUE(pumpUntil([&] { return sentinel == 1; }));
    EXPECT_EQ(runs, 0);
}

// A plain TEST, because the fixture's SetUp would skip exactly the run without X that this case
// needs.
TEST(HotKeysWithoutX, EveryRegistrationIsRefusedAndNamesTheConnectionError) {
    if (QGuiApplication::platformName() == "xcb") {
        GTEST_SKIP() << "runs where the app has no X display (the offscreen run)";
    }
    LogCapture log;
    X11HotKeys keys;
    auto key = keys.registerKey({Qt::Key_O, controlAlt, 1}, [] {});
    // XCB_CONN_ERROR is 1, so the line must read install=1 register=1. The cast is needed because
    // registerKey hands back a more general type than expectRefused takes.
    expectRefused(static_cast<const X11HotKey&>(*key), log.lines(), XCB_CONN_ERROR, XCB_CONN_ERROR);
}

}  // namespace
}  // namespace dorediz::surfaces
