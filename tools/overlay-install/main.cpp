// overlay-install: puts the overlay page's script, "overlay-runtime.js" from the resources,
// into the page folder (by default the folder beside the overlay frame channel, where the
// renderer loads "overlay.html"). Writes only when the folder's copy is missing or differs,
// and then atomically, so a page loading at that moment reads the old or the new script.
//
//   overlay-install [PAGE-FOLDER]
//
// Exits 0 when the folder holds the resource's script afterwards, 1 otherwise.

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Folders.h"

namespace fs = std::filesystem;
using dorediz::agent::OverlayComposer;
using dorediz::agent::Workspace;

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine("overlay-install",
                                                     "usage: overlay-install [PAGE-FOLDER]\n");
    commandLine.answerStandardOptions(argc, argv);
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        return commandLine.wrong();
    }
    const fs::path folder = argc == 2 ? fs::path(argv[1]) : OverlayComposer::defaultDirectory();
    const fs::path resource =
        dorediz::platform::Folders::resources() / "overlay" / "overlay-runtime.js";
    // The app's resources may be installed as links (workspace documents may not).
    const auto script = dorediz::platform::AtomicFile::read(resource, Workspace::maxDocumentBytes);
    if (!script) {
        fmt::print(
            stderr,
            "OverlayPageStore: overlay-runtime.js is not bundled; pages cannot be dragged\n");
        return 1;
    }
    const fs::path target = folder / "overlay-runtime.js";
    if (Workspace::readDocument(target) == script) {
        fmt::print("{} is up to date\n", target.string());
        return 0;
    }
    if (const auto error = dorediz::platform::Folders::checkRuntimeFallback(folder)) {
        fmt::print(stderr, "overlay-install: refusing {}: {}\n", folder.string(), error.message());
        return 1;
    }
    try {
        Workspace::createFolder(folder);
    } catch (const std::exception&) {
        // The write below reports it.
    }
    if (auto error = dorediz::platform::AtomicFile::write(target, *script, 0644)) {
        fmt::print(stderr, "overlay-install: cannot write {}: {}\n", target.string(),
                   error.message());
        return 1;
    }
    fmt::print("Installed {}\n", target.string());
    return 0;
}
