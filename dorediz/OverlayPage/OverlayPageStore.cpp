#include "dorediz/OverlayPage/OverlayPageStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"

namespace fs = std::filesystem;

namespace dorediz::overlay {

fs::path OverlayPageStore::bundledScript() {
    return platform::Folders::resources() / "overlay" / std::string(scriptName);
}

std::error_code OverlayPageStore::makeFolder(const fs::path& folder) {
    // The runtime folder is a name anyone could plant first: only our own private folder.
    if (const std::error_code refused = platform::Folders::checkRuntime(folder)) {
        return refused;
    }
    try {
        agent::Workspace::createFolder(folder);
    } catch (const std::system_error& e) {
        return e.code();
    } catch (const std::exception&) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

OverlayPageStore::Outcome OverlayPageStore::installRuntime(std::error_code* error) const {
    // The app's resources may be installed as links (the page folder's copy may not).
    const auto script =
        platform::AtomicFile::read(bundledScript(), agent::Workspace::maxDocumentBytes);
    if (!script) {
        platform::Log("com.revudizer.dorediz", "overlay")
            .error("OverlayPageStore: overlay-runtime.js is not bundled; pages cannot be dragged");
        return Outcome::notBundled;
    }
    const fs::path target = directoryURL / std::string(scriptName);
    if (agent::Workspace::readDocument(target) == script) {
        // A copy an older version left readable to others is the user's alone from now on.
        platform::FileDescriptor copy(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (copy.valid() && ::fstat(copy.get(), &info) == 0 && (info.st_mode & 077) != 0) {
            ::fchmod(copy.get(), info.st_mode & 0700);
        }
        return Outcome::upToDate;
    }
    // A folder that cannot be made (or is refused) takes no write.
    if (const std::error_code failed = makeFolder(directoryURL)) {
        if (error) {
            *error = failed;
        }
        return Outcome::notWritten;
    }
    if (const std::error_code failed = platform::AtomicFile::write(target, *script)) {
        if (error) {
            *error = failed;
        }
        return Outcome::notWritten;
    }
    return Outcome::installed;
}

}  // namespace dorediz::overlay
