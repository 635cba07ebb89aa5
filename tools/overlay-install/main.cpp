// overlay-install: puts the overlay page's script, "overlay-runtime.js" from the resources,
// into the page folder (by default the folder beside the overlay frame channel, where the
// renderer loads "overlay.html"), as the app does when the overlay is switched on: only when
// the folder's copy is missing or differs, and then atomically.
//
//   overlay-install [PAGE-FOLDER]
//
// Exits 0 when the folder holds the resource's script afterwards, 1 otherwise.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "dorediz/OverlayPage/OverlayPageStore.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Folders.h"

namespace fs = std::filesystem;
using dorediz::agent::OverlayComposer;
using dorediz::overlay::OverlayPageStore;
using dorediz::platform::Folders;

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine("overlay-install",
                                                     "usage: overlay-install [PAGE-FOLDER]\n");
    commandLine.answerStandardOptions(argc, argv);
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        return commandLine.wrong();
    }
    const OverlayPageStore store{argc == 2 ? fs::path(argv[1])
                                           : OverlayComposer::defaultDirectory()};
    const fs::path target = store.directoryURL / std::string(OverlayPageStore::scriptName);
    // Not even read from a runtime folder someone else could have made or planted.
    if (const auto refused = Folders::checkRuntime(store.directoryURL)) {
        fmt::print(stderr, "overlay-install: {}\n", Folders::runtimeRefusal(store.directoryURL, refused));
        return 1;
    }
    std::error_code error;
    switch (store.installRuntime(&error)) {
        case OverlayPageStore::Outcome::upToDate:
            fmt::print("{} is up to date\n", target.string());
            return 0;
        case OverlayPageStore::Outcome::installed:
            fmt::print("Installed {}\n", target.string());
            return 0;
        case OverlayPageStore::Outcome::notBundled:
            return 1;  // the store has logged it
        case OverlayPageStore::Outcome::notWritten:
            fmt::print(stderr, "overlay-install: cannot write {}: {}\n", target.string(),
                       error.message());
            return 1;
    }
    return 1;
}
