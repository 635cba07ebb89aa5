#include "overlay-host/Renderer/RendererEngineCache.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/system/Folders.h"

namespace dorediz::overlay {

namespace {

constexpr const char* endedPrefix = "ended-";

}  // namespace

RendererEngineCache::RendererEngineCache(std::filesystem::path root, pid_t self)
    : root_(std::move(root)), self_(self) {}

std::filesystem::path RendererEngineCache::instanceFolder() const {
    return root_ / ("instance-" + std::to_string(self_));
}

void RendererEngineCache::SweepOlderThan(std::chrono::seconds age,
                                         std::chrono::system_clock::time_point now) const {
    std::error_code error;
    const auto limit = now - age;
    for (const auto& entry : std::filesystem::directory_iterator(root_, error)) {
        struct stat status {};
        // The entry's own time, not a link target's.
        if (::lstat(entry.path().c_str(), &status) != 0) {
            continue;
        }
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::seconds(status.st_mtim.tv_sec) +
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
        if (modified < limit || entry.path().filename().string().rfind(endedPrefix, 0) == 0) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

std::string RendererEngineCache::CreateInstanceFolder() const {
    const auto folder = instanceFolder();
    if (platform::Folders::ensurePrivate(folder)) {
        return {};
    }
    return folder.string();
}

void RendererEngineCache::RemoveInstanceFolder() const {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto aside =
        root_ / (endedPrefix + std::to_string(self_) + "-" + std::to_string(stamp));
    if (::rename(instanceFolder().c_str(), aside.c_str()) == 0 || errno == ENOENT) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(instanceFolder(), ignored);
}

}  // namespace dorediz::overlay
