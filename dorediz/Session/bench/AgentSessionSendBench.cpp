// The main thread's share of sending a message with five 10 MB files: send() copies them into
// the workspace and returns; reading them as attachments happens on the blocking pool. Goal:
// 5 ms on the main thread. The turn itself goes nowhere (a closed port).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>

#include "dorediz/Session/AgentSession.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace {

namespace fs = std::filesystem;
using dorediz::session::AgentSession;

// One application serves the whole process. Its argc and argv are static because QCoreApplication
// keeps references to them, and the instance is never deleted, so nothing of it is torn down at
// exit.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "AgentSessionSendBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

void BM_SendWithFiveLargeFiles(benchmark::State& state) {
    app();
    dorediz::platform::testing::TestFolder folder;
    // Declared before the session, and so destroyed after it: the environment holds just the
    // clock's address.
    dorediz::platform::ManualClock clock;
    std::vector<QUrl> files;
    const std::string block(10u << 20, 'x');
    for (int i = 0; i < 5; ++i) {
        const fs::path file = folder.path() / ("notes-" + std::to_string(i) + ".txt");
        // The temporary stream closes at the end of this statement, so all 10,485,760 bytes are
        // written out before send() copies the file.
        std::ofstream(file, std::ios::binary) << block;
        files.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    }
    AgentSession::Environment environment;
    environment.clock = &clock;
    environment.agentTurnURL = QUrl("http://127.0.0.1:9/v1/agent/turn");
    environment.signInOrigin = QUrl("http://127.0.0.1:9");
    environment.log = [](const std::string&) {};
    fs::create_directories(folder.path() / "page");
    AgentSession session(folder.path() / "page", folder.path() / "workspace",
                         [](dorediz::platform::CancelToken) -> dorediz::platform::Task<std::string> {
                             co_return std::string("bench");
                         },
                         std::move(environment));
    session.start();
    for (auto _ : state) {
        benchmark::DoNotOptimize(session.send("Here are the notes", files));
        // The rest of the turn runs off the timer. Waiting for the reads and the turn to end keeps
        // them from overlapping the next send, and removing the copies gives each iteration the
        // same empty start.
        state.PauseTiming();
        dorediz::platform::testing::spinUntil(
            [&] { return session.published.readingFiles() == 0 && !session.isBusy(); }, std::chrono::seconds(60));
        fs::remove_all(folder.path() / "workspace" / "files");
        state.ResumeTiming();
    }
}
// The count is fixed because each iteration copies 50 MiB and then waits untimed. Real time is
// reported, so time blocked on the disk counts too.
BENCHMARK(BM_SendWithFiveLargeFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
