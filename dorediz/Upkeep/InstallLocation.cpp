/*
 * Classifies the place the running executable lies in and turns that class into its stored word
 * and back. The current answer is put together from two parts: the executable's real path, and
 * facts gathered afresh from a marker file, the environment and the mount flags. The decision
 * itself reads only what it is given, apart from the read-only test, which is passed in as a
 * function. Nothing is cached between calls.
 */
#include "dorediz/Upkeep/InstallLocation.h"

#include <sys/statvfs.h>

#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Model/FileManager.h"
#include "platform/system/AtomicFile.h"

namespace dorediz::upkeep {

namespace {

namespace fs = std::filesystem;

// Must stay in the order of the InstallLocation enumerators, since both conversions go by
// position: "externalVolume" is at index 3 and is the enumerator with value 3.
constexpr std::array<std::string_view, 6> raw = {"applications",   "dmg",          "downloads",
                                                 "externalVolume", "translocated", "other"};

// Whole components: /tmpfoo is not inside /tmp.
bool inside(const fs::path& path, const fs::path& folder) {
    const fs::path base = folder.lexically_normal();
    const fs::path normal = path.lexically_normal();
    auto b = base.begin();
    auto p = normal.begin();
    for (; b != base.end(); ++b, ++p) {
        if (b->empty()) {
            continue;  // the empty name after a trailing slash
        }
        // A path that runs out of names first is outside too, as /tmp is for the folder
        // /tmp/build.
        if (p == normal.end() || *p != *b) {
            return false;
        }
    }
    return p != normal.end();
}

}  // namespace

std::string_view rawValue(InstallLocation location) {
    return raw[static_cast<std::size_t>(location)];
}

std::optional<InstallLocation> installLocationNamed(std::string_view text) {
    const auto found = std::find(raw.begin(), raw.end(), text);
    if (found == raw.end()) {
        return std::nullopt;
    }
    return static_cast<InstallLocation>(found - raw.begin());
}

// The order decides overlaps: a build tree under /tmp still counts as installed, and a read-only
// image mounted under /tmp gives dmg, not other.
InstallLocation InstallPlace::locate(const fs::path& executable, const Facts& facts) {
    if (facts.buildTree && !facts.buildTree->empty() && inside(executable, *facts.buildTree)) {
        return InstallLocation::applications;
    }
    if (facts.readOnly && facts.readOnly(executable)) {
        return InstallLocation::dmg;
    }
    for (const fs::path& folder : facts.temporaryFolders) {
        if (!folder.empty() && inside(executable, folder)) {
            return InstallLocation::other;
        }
    }
    return InstallLocation::applications;
}

InstallPlace::Facts InstallPlace::facts() {
    Facts facts;
    const fs::path marker = installTree() / "share" / "dorediz" / "build-tree";
    if (std::optional<std::string> text = platform::AtomicFile::read(marker, 4096)) {
        // A line ending left in the text would become part of the last folder name, and no path
        // would match.
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) {
            text->pop_back();
        }
        // A relative path would depend on the working directory, so it is ignored and buildTree
        // stays unset.
        if (fs::path(*text).is_absolute()) {
            std::error_code error;
            // The executable's path comes with its links resolved, so a build tree reached through
            // a link must be resolved as well to match. If that fails, the text is used as
            // written.
            const fs::path real = fs::weakly_canonical(*text, error);
            facts.buildTree = error ? fs::path(*text) : real;
        }
    }
    facts.temporaryFolders = {"/tmp", "/var/tmp"};
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir == '/') {
        std::error_code error;
        const fs::path real = fs::weakly_canonical(tmpdir, error);
        // A TMPDIR of / would make every place temporary.
        if (!error && real != real.root_path()) {
            facts.temporaryFolders.push_back(real);
        }
    }
    facts.readOnly = [](const fs::path& path) {
        struct statvfs info {};
        // A failed statvfs counts as not read-only, and the later rules decide.
        return ::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
    };
    return facts;
}

fs::path InstallPlace::executable() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self;
}

InstallLocation InstallPlace::current() {
    return locate(executable(), facts());
}

// Works on the text of the path alone: /opt/dorediz/bin/dorediz gives /opt/dorediz.
fs::path InstallPlace::installTree(const fs::path& executable) {
    return executable.parent_path().parent_path();
}

fs::path InstallPlace::revealTarget() {
    return installTree();
}

void InstallPlace::reveal(const fs::path& target, std::shared_ptr<account::UrlOpener> fallback) {
    model::FileManager::showItems(target, QUrl::fromLocalFile(QString::fromStdString(target.parent_path().string())),
                                  std::move(fallback));
}

}  // namespace dorediz::upkeep
