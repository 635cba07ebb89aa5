// Where the app runs from, over fixture paths and mounts, and the file manager shown the tree
// on the private session bus of scripts/with-services.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Model/FileManager.h"
#include "dorediz/Upkeep/InstallLocation.h"
#include "dorediz/Upkeep/tests/FileManagerRecorder.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::upkeep {
namespace {

namespace fs = std::filesystem;

// Checks how an install location is named, how it is worked out from a path, and how the install
// tree or a folder is shown to the user. The classification tests pass InstallPlace::locate a
// Facts value filled in by hand, so they depend on no real mount; a separate test then reads the
// facts of the running machine. The last test needs a session bus and goes through each request
// twice: first with no file manager on the bus, where the RecordingOpener must receive a folder,
// then with a FileManagerRecorder registered, where the opener must stay unused. Replies arrive
// through the Qt event loop, so that test has to pump events while it waits.
TEST(InstallLocation, RawValuesAreExactlyTheSixWords) {
    for (const InstallLocation location :
         {InstallLocation::applications, InstallLocation::dmg, InstallLocation::downloads,
          InstallLocation::externalVolume, InstallLocation::translocated, InstallLocation::other}) {
        // Going to the word and back must give the same value, so two locations sharing one word
        // would fail here for at least one of them.
        EXPECT_EQ(installLocationNamed(rawValue(location)), location);
    }
    EXPECT_EQ(rawValue(InstallLocation::externalVolume), "externalVolume");
    // Near misses: parsing must not ignore case, trim the trailing space or accept a longer word.
    for (const char* wrong : {"", "Applications", "external_volume", "dmg ", "others"}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(installLocationNamed(wrong), std::nullopt);
    }
}

TEST(InstallLocation, OnlyATemporaryOrReadOnlyPlaceIsABadOne) {
    const fs::path image = "/media/image";
    InstallPlace::Facts facts;
    facts.buildTree = "/tmp/work/build";
    facts.temporaryFolders = {"/tmp", "/var/tmp", "/scratch/tmp"};
    // The slash added to the mount path ends the prefix at a folder boundary:
    // /media/image/bin/dorediz matches, /media/image-rw/bin/dorediz does not.
    facts.readOnly = [&](const fs::path& path) {
        return path.string().rfind(image.string() + "/", 0) == 0;
    };
    struct Case {
        const char* executable;
        InstallLocation expected;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/dorediz", InstallLocation::applications},
        {"/usr/local/bin/dorediz", InstallLocation::applications},
        {"/opt/dorediz/bin/dorediz", InstallLocation::applications},
        {"/home/ada/.local/bin/dorediz", InstallLocation::applications},
        {"/home/ada/Downloads/dorediz/bin/dorediz", InstallLocation::applications},
        // The build tree counts as installed wherever it lies, even under /tmp.
        {"/tmp/work/build/bin/dorediz", InstallLocation::applications},
        {"/tmp/work/build-old/bin/dorediz", InstallLocation::other},
        {"/tmp/dorediz/bin/dorediz", InstallLocation::other},
        {"/var/tmp/x/bin/dorediz", InstallLocation::other},
        {"/scratch/tmp/x/bin/dorediz", InstallLocation::other},
        // Whole folder names only.
        {"/tmpfiles/bin/dorediz", InstallLocation::applications},
        {"/media/image/bin/dorediz", InstallLocation::dmg},
        {"/media/image-rw/bin/dorediz", InstallLocation::applications},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(InstallPlace::locate(c.executable, facts), c.expected);
    }
    // A read-only mount comes before a temporary folder.
    facts.readOnly = [](const fs::path&) { return true; };
    // The same path gave `other` in the table above, where the mount was writable. With every path
    // read-only it becomes `dmg`, while the build tree still wins over both rules.
    EXPECT_EQ(InstallPlace::locate("/tmp/dorediz/bin/dorediz", facts), InstallLocation::dmg);
    EXPECT_EQ(InstallPlace::locate("/tmp/work/build/bin/dorediz", facts),
              InstallLocation::applications);
}

TEST(InstallLocation, ThisMachinesFactsReadTheMountAndTheTemporaryFolder) {
    platform::testing::TestFolder folder;
    // Has to be set before facts() is called, and stays in force until the test ends, so the later
    // calls see the same temporary folder.
    const platform::testing::ScopedEnv tmpdir("TMPDIR", folder.path().string());
    const InstallPlace::Facts facts = InstallPlace::facts();
    ASSERT_TRUE(facts.readOnly);
    EXPECT_FALSE(facts.readOnly(folder.path()));
    // The list is searched for the resolved path, so the check also holds where the test folder is
    // reached through a symbolic link.
    const fs::path real = fs::canonical(folder.path());
    EXPECT_NE(std::find(facts.temporaryFolders.begin(), facts.temporaryFolders.end(), real),
              facts.temporaryFolders.end());
    EXPECT_EQ(InstallPlace::locate(real / "bin" / "dorediz", facts), InstallLocation::other);
    // The test itself runs from the configured build tree.
    EXPECT_EQ(InstallPlace::current(), InstallLocation::applications);
    EXPECT_EQ(InstallPlace::revealTarget(), InstallPlace::installTree(InstallPlace::executable()));
}

// Stands in for the desktop's opener: it notes the address and reports success, and nothing is
// really opened.
struct RecordingOpener final : account::UrlOpener {
    std::vector<QUrl> opened;
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
};

// A bounded wait on the bus daemon's delivery, not a logic delay.
template <typename Condition>
bool waitFor(Condition condition) {
    QElapsedTimer waited;
    waited.start();
    // Each pass handles events for at most about 50 ms, and the whole wait ends after 5 seconds
    // even if the condition never holds.
    while (!condition() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Asked once more, so that a condition met by the last batch of events still counts.
    return condition();
}

// The install tree is shown selected in its folder; the recordings folder is opened itself.
TEST(InstallLocation, TheFileManagerShowsTheTreeOrAFolderAndWithoutOneTheFolderOpens) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        GTEST_SKIP() << "no session bus";
    }
    struct Case {
        const char* name;
        // Called twice per case with the same opener, once without and once with a file manager on
        // the bus.
        std::function<void(std::shared_ptr<RecordingOpener>)> ask;
        QString method;
        QString uri;
        QUrl fallback;
    };
    // The spaces in the paths must reach the bus as %20. The fallbacks differ: for the tree
    // /opt/dorediz test it is the parent /opt, for a folder it is that folder itself.
    const std::vector<Case> cases{
        {"the install tree", [](auto opener) { InstallPlace::reveal("/opt/dorediz test", opener); }, "ShowItems",
         "file:///opt/dorediz%20test", QUrl::fromLocalFile("/opt")},
        {"a folder", [](auto opener) { model::FileManager::showFolder("/tmp/dorediz recordings", opener); },
         "ShowFolders", "file:///tmp/dorediz%20recordings", QUrl::fromLocalFile("/tmp/dorediz recordings")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nobody owns the file manager's name: the fallback opens the folder instead.
        auto opener = std::make_shared<RecordingOpener>();
        c.ask(opener);
        ASSERT_TRUE(waitFor([&] { return !opener->opened.empty(); }));
        EXPECT_EQ(opener->opened.front(), c.fallback);

        // A second connection to the same bus, so the request travels through the daemon as it
        // would to another process.
        QDBusConnection own =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "file-manager");
        testing::FileManagerRecorder recorder;
        // The object is in place before the name is taken, so a call that finds an owner also
        // finds something to answer it.
        ASSERT_TRUE(own.registerObject("/org/freedesktop/FileManager1", &recorder,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(own.registerService("org.freedesktop.FileManager1"));
        // Drops the address left by the first request; otherwise the check below that the fallback
        // stayed away would fail.
        opener->opened.clear();
        c.ask(opener);
        ASSERT_TRUE(waitFor([&] { return !recorder.shown.empty(); }));
        EXPECT_EQ(recorder.shown.front().first, c.method);
        EXPECT_EQ(recorder.shown.front().second, QStringList{c.uri});
        // Let the reply arrive: a file manager that answered is not followed by the fallback.
        QElapsedTimer settled;
        settled.start();
        while (settled.elapsed() < 300) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        EXPECT_TRUE(opener->opened.empty());
        // The next case begins by expecting no owner, and the recorder is about to go out of
        // scope, so the name, the object and the connection are all given up here.
        own.unregisterService("org.freedesktop.FileManager1");
        own.unregisterObject("/org/freedesktop/FileManager1");
        QDBusConnection::disconnectFromBus("file-manager");
    }
}

}  // namespace
}  // namespace dorediz::upkeep
