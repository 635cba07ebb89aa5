/*
 * Runs ApplicationBus against a real session bus within one process. The fixture claims the name
 * and records what the callbacks receive, while a second connection plays the launcher. Caller and
 * object share this thread, so a call is answered only while the event loop is being pumped.
 * Without a session bus the fixture's tests are skipped.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop/ApplicationBus.h"

namespace dorediz::platform {
namespace {

const QString name = "com.revudizer.dorediz";

// A call from a connection of its own, through the bus daemon as a launcher's would come;
// the event loop runs meanwhile, so the object answers on this same thread.
QDBusMessage callOverTheBus(const QString& method, const QVariantList& arguments) {
    // A named connection has its own unique address on the bus, so the call passes through the
    // daemon instead of staying inside the shared sessionBus() connection.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "launcher");
    QDBusMessage call = QDBusMessage::createMethodCall(name, ApplicationBus::objectPath(name),
                                                       "org.freedesktop.Application", method);
    call.setArguments(arguments);
    // A blocking call would hold up the thread that has to answer it. The call itself times out
    // after 5000 ms and the loop below gives up after 6000, so an unanswered call ends as a D-Bus
    // error reply before the loop's own limit.
    QDBusPendingCall pending = other.asyncCall(call, 5000);
    QElapsedTimer timer;
    timer.start();
    while (!pending.isFinished() && timer.elapsed() < 6000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QDBusMessage reply = pending.reply();
    // Drops the registered name so that the next call opens a fresh connection under it.
    QDBusConnection::disconnectFromBus("launcher");
    return reply;
}

class ApplicationBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected()) {
            GTEST_SKIP() << "no session bus";
        }
        QString error;
        // The third handler, the one for desktop actions, is left empty on purpose; a later test
        // depends on what happens to an action without one.
        bus = ApplicationBus::claim(name, {[this](std::string url) { opened.push_back(std::move(url)); },
                                           [this] { ++activations; },
                                           {}},
                                    &error);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use bus
        // unchecked.
        ASSERT_TRUE(bus) << error.toStdString();
    }

    std::unique_ptr<ApplicationBus> bus;
    std::vector<std::string> opened;
    int activations = 0;
};

TEST_F(ApplicationBusTest, TheObjectPathIsTheOneLaunchersDeriveFromTheName) {
    EXPECT_EQ(ApplicationBus::objectPath(name), "/com/revudizer/dorediz");
    // D-Bus path elements allow only letters, digits and underscores, so the hyphen turns into an
    // underscore.
    EXPECT_EQ(ApplicationBus::objectPath("org.example.my-app"), "/org/example/my_app");
}

TEST_F(ApplicationBusTest, OpenOverTheBusHandsEachAddressOverAndActivateComesForward) {
    const QStringList uris{"dorediz://auth?token=t&state=s", "dorediz://calendar?code=c"};
    const QDBusMessage reply = callOverTheBus("Open", {uris, QVariantMap()});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(opened, (std::vector<std::string>{"dorediz://auth?token=t&state=s",
                                                "dorediz://calendar?code=c"}));

    EXPECT_EQ(callOverTheBus("Activate", {QVariantMap()}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(callOverTheBus("ActivateAction", {QString("quit"), QVariantList(), QVariantMap()}).type(),
              QDBusMessage::ReplyMessage);
    // Activate counts once, and the action counts once more because the fixture gave no action
    // handler. Open adds nothing to this count.
    EXPECT_EQ(activations, 2);
}

TEST_F(ApplicationBusTest, ADesktopActionReachesItsHandlerOnceOneIsGiven) {
    // The fixture's claim must go first: the name has one owner at a time, even within this
    // process.
    bus.reset();
    std::vector<std::string> actions;
    bus = ApplicationBus::claim(name, {{}, [this] { ++activations; },
                                       [&actions](std::string action) { actions.push_back(std::move(action)); }});
    ASSERT_TRUE(bus);
    EXPECT_EQ(callOverTheBus("ActivateAction", {QString("quit"), QVariantList(), QVariantMap()}).type(),
              QDBusMessage::ReplyMessage);
    // A name no entry could declare is no action.
    EXPECT_EQ(callOverTheBus("ActivateAction",
                             {QString(ApplicationBus::maxActionBytes + 1, 'q'), QVariantList(), QVariantMap()})
                  .type(),
              QDBusMessage::ReplyMessage);
    // Two calls give one action and one activation: a name over the limit is still answered
    // normally, but does not reach the action handler.
    EXPECT_EQ(actions, std::vector<std::string>{"quit"});
    EXPECT_EQ(activations, 1);
}

TEST_F(ApplicationBusTest, OverlongAddressesAndThoseBeyondTheCountAreDropped) {
    QStringList uris;
    // The overlong address goes first to show that a dropped one uses up no place: of the eleven
    // that follow, n=0 to n=10, the first eight still arrive.
    uris << QString(ApplicationBus::maxURLBytes + 1, 'x');
    for (int i = 0; i < ApplicationBus::maxURLs + 3; ++i) {
        uris << QString("dorediz://slides?n=%1").arg(i);
    }
    const QDBusMessage reply = callOverTheBus("Open", {uris, QVariantMap()});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(opened.size(), static_cast<std::size_t>(ApplicationBus::maxURLs));
    EXPECT_EQ(opened.front(), "dorediz://slides?n=0");
    EXPECT_EQ(opened.back(), "dorediz://slides?n=7");
}

TEST_F(ApplicationBusTest, TheNameIsOwnedOnceAndFreedWhenTheObjectGoes) {
    QString error;
    // The fixture already holds the name, so this second claim must come back empty and say why.
    EXPECT_FALSE(ApplicationBus::claim(name, {}, &error));
    EXPECT_FALSE(error.isEmpty());
    bus.reset();
    EXPECT_TRUE(ApplicationBus::claim(name, {}));
}

// Launchers such as gio send Open and leave without waiting for the answer; busctl does
// the same here while this thread is not serving the bus, so the call is handled only once
// its sender is gone.
TEST_F(ApplicationBusTest, ACallerThatIsGoneBeforeItsCallIsServedIsStillHeard) {
    if (std::system("command -v busctl >/dev/null") != 0) {
        GTEST_SKIP() << "no busctl";
    }
    // After the signature asa{sv} come the array's length and its one string, then 0 for an empty
    // dictionary. The single quotes keep the shell from acting on the ampersand and the question
    // mark.
    const std::string command = "busctl --user --expect-reply=false call " + name.toStdString() +
                                " " + ApplicationBus::objectPath(name).toStdString() +
                                " org.freedesktop.Application Open asa{sv} 1"
                                " 'dorediz://auth?token=t&state=s' 0";
    ASSERT_EQ(std::system(command.c_str()), 0);
    QElapsedTimer timer;
    timer.start();
    // Only now is the bus served; the loop ends at the first address or after five seconds.
    while (opened.empty() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"dorediz://auth?token=t&state=s"}));
}

}  // namespace
}  // namespace dorediz::platform
