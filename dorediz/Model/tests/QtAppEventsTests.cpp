/*
 * Raises real signals at the test process and pumps Qt's event loop until the callbacks arrive.
 * Without onSignal, a signal leads to one onWillTerminate; with it, the signals are handed over
 * one by one and no termination runs.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <vector>

#include "dorediz/Model/QtAppEvents.h"

namespace dorediz::model::testing {
namespace {

TEST(QtAppEvents, SigtermRunsTheTerminationOnceOnTheEventLoop) {
    QtAppEvents events;
    int terminations = 0;
    events.onWillTerminate = [&] { ++terminations; };
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(terminations, 0);  // not from inside the signal handler
    QElapsedTimer waited;
    waited.start();
    // The five-second bound turns a signal that never arrives into a failed expectation below
    // instead of a hung run.
    while (terminations == 0 && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(terminations, 1);
    ::raise(SIGTERM);
    // One pass of the loop is given to the second SIGTERM; the count must stay at 1, since the
    // termination has already run.
    QCoreApplication::processEvents();
    EXPECT_EQ(terminations, 1);
    int active = 0;
    events.onBecameActive = [&] { ++active; };
    events.becameActive();
    EXPECT_EQ(active, 1);
}

// A hang-up (the terminal or the session going away) stops the app as SIGTERM does, rather
// than ending it before the stop has run.
TEST(QtAppEvents, SighupRunsTheTerminationToo) {
    QtAppEvents events;
    int terminations = 0;
    events.onWillTerminate = [&] { ++terminations; };
    ASSERT_EQ(::raise(SIGHUP), 0);
    QElapsedTimer waited;
    waited.start();
    while (terminations == 0 && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(terminations, 1);
}

TEST(QtAppEvents, AProgramThatTakesTheSignalsHearsEachOneAndQuitsItself) {
    QtAppEvents events;
    int terminations = 0;
    std::vector<int> heard;
    events.onWillTerminate = [&] { ++terminations; };
    events.onSignal = [&](int signal) { heard.push_back(signal); };
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    QElapsedTimer waited;
    waited.start();
    // Waits for two entries, not one: both signals are raised before the loop first runs, and
    // neither may swallow the other.
    while (heard.size() < 2 && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // The vector comparison also fixes the order, SIGHUP first as it was raised.
    EXPECT_EQ(heard, (std::vector<int>{SIGHUP, SIGTERM}));
    EXPECT_EQ(terminations, 0);
}

}  // namespace
}  // namespace dorediz::model::testing
