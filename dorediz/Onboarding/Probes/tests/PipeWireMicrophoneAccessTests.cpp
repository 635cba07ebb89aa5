// The microphone grant read from a private PipeWire daemon and, where one is installed, the
// portal's permission store on the session bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStringList>

#include <optional>
#include <string>

#include "dorediz/Listening/tests/AudioRig.h"
#include "dorediz/Onboarding/Probes/tests/ProbeAudioRig.h"
#include "dorediz/Onboarding/Probes/PipeWireMicrophoneAccess.h"

namespace dorediz::onboarding {
namespace {

class PipeWireMicrophoneAccessTest : public testing::ProbeAudioRig {
  protected:
    PipeWireMicrophoneAccessTest() : ProbeAudioRig("dorediz-microphone-access") {}
};

// Sets (or with an empty list deletes) this app's entry in the permission store; false when no
// store answers.
bool storeSays(const QStringList& permissions) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
        "org.freedesktop.impl.portal.PermissionStore",
        permissions.isEmpty() ? "DeletePermission" : "SetPermission");
    if (permissions.isEmpty()) {
        call << QString("devices") << QString("microphone") << QString();
    } else {
        call << QString("devices") << true << QString("microphone") << QString() << permissions;
    }
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000).type() ==
           QDBusMessage::ReplyMessage;
}

TEST_F(PipeWireMicrophoneAccessTest, AListedCaptureSourceReadsGrantedAndNoSourceOrNoDaemonReadsNone) {
    PipeWireMicrophoneAccess access;
    EXPECT_EQ(access.word(), std::nullopt) << "no capture source yet";
    rig_->addMicrophone("test-mic");
    EXPECT_EQ(access.word(), "granted");
    rig_->stopDaemon();
    EXPECT_EQ(access.word(), std::nullopt) << "PipeWire is absent";
}

TEST_F(PipeWireMicrophoneAccessTest, ThePermissionStoresRefusalReadsDeniedAndItsAllowanceDefersToPipeWire) {
    if (!QDBusConnection::sessionBus().isConnected() || !storeSays({"yes"})) {
        GTEST_SKIP() << "no portal permission store on a session bus (xdg-desktop-portal)";
    }
    rig_->addMicrophone("test-mic");
    PipeWireMicrophoneAccess access;
    const struct {
        QStringList permissions;
        std::optional<std::string> word;
    } cases[] = {
        {{"no"}, "denied"},
        {{"yes"}, "granted"},
        {{"ask"}, "granted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.permissions.join(",").toStdString());
        ASSERT_TRUE(storeSays(c.permissions));
        EXPECT_EQ(PipeWireMicrophoneAccess::storeDenies(), c.word == "denied");
        EXPECT_EQ(access.word(), c.word);
    }
    ASSERT_TRUE(storeSays({}));
    EXPECT_EQ(PipeWireMicrophoneAccess::storeDenies(), std::nullopt) << "no entry once deleted";
}

// The check runs on a worker thread that the process joins at exit: an app that quits while the
// store has not answered must still end, the call giving up after its second.
TEST(PipeWireMicrophoneAccessAtExit, AnAppThatEndsWhileTheStoreIsSilentStillEnds) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--end-during-store-call"});
    ASSERT_TRUE(child.waitForStarted());
    const bool ended = child.waitForFinished(20'000);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the app hung at exit in the permission store's call";
    if (child.exitCode() == 77) {
        GTEST_SKIP() << "the permission store's name is taken on this bus";
    }
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

}  // namespace
}  // namespace dorediz::onboarding
