#include <gtest/gtest.h>

#include <QProcess>

#include <memory>
#include <vector>

namespace dorediz::agent {
namespace {

// A program that returns from main with the shared sessions' connections still kept (a tool,
// a bench, a test program) has its application end the sessions while it still exists, so
// the network thread's last work finds the application and nothing is freed twice.
TEST(HTTPSession, AProgramThatNeverRanItsEventLoopEndsItsSessionsCleanly) {
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<QProcess>> programs;
        for (int i = 0; i < 6; ++i) {
            auto program = std::make_unique<QProcess>();
            program->start(SESSIONS_AT_EXIT, {});
            programs.push_back(std::move(program));
        }
        for (const std::unique_ptr<QProcess>& program : programs) {
            ASSERT_TRUE(program->waitForFinished(60000));
            const QString errors = QString::fromUtf8(program->readAllStandardError());
            EXPECT_EQ(program->exitStatus(), QProcess::NormalExit) << errors.toStdString();
            EXPECT_EQ(program->exitCode(), 0) << errors.toStdString();
            EXPECT_FALSE(errors.contains("invalid nullptr parameter")) << errors.toStdString();
        }
    }
}

}  // namespace
}  // namespace dorediz::agent
