// watcher-replay --workspace DIR --transcript FILE --model URL [--gate URL]: plays a recorded
// call's transcript into the live watcher on a virtual clock, against a model service (the
// scripted model server, say) and optionally a gate, and prints what each tick did as JSON
// lines. The bearer token sent to both comes from WATCHER_REPLAY_TOKEN (empty when unset).
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/system/CommandLine.h"
#include "tools/watcher-replay/WatcherReplay.h"

namespace {

constexpr const char* usageText =
    "usage: watcher-replay --workspace DIR --transcript FILE --model URL "
    "[--gate URL]\n";
const dorediz::platform::CommandLine commandLine("watcher-replay", usageText);

int usage() {
    return commandLine.wrong();
}

dorediz::platform::Task<void> replay(dorediz::tools::WatcherReplay::Options options) {
    const int code = co_await dorediz::tools::WatcherReplay::run(options, std::cout);
    QCoreApplication::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    QCoreApplication app(argc, argv);
    dorediz::tools::WatcherReplay::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        const std::string value = argv[++i];
        if (flag == "--workspace") {
            options.workspace = value;
        } else if (flag == "--transcript") {
            options.transcript = value;
        } else if (flag == "--model") {
            options.model = value;
        } else if (flag == "--gate") {
            options.gate = value;
        } else {
            return usage();
        }
    }
    if (options.workspace.empty() || options.transcript.empty() || options.model.empty()) {
        return usage();
    }
    if (const char* token = std::getenv("WATCHER_REPLAY_TOKEN")) {
        options.token = token;
    }
    QTimer::singleShot(0, [options] { replay(options); });
    return app.exec();
}
