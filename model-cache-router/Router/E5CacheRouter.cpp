// The model-cache path router. The camera service's sandbox may refuse realpath with EPERM
// inside the machine-learning runtime's compiled-model cache while still letting the process
// open the same path; then the path is opened and its real name read back from the kernel.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "model-cache-router/Router/DoredizE5Cache.h"
#include "model-cache-router/Router/RouterLog.h"

#define E5CACHE_EXPORT extern "C" __attribute__((visibility("default")))

// glibc declares it only for fortified builds; this library is built without fortification so
// that it can define realpath itself.
extern "C" char* __realpath_chk(const char* path, char* resolved, size_t resolvedLength) noexcept;

namespace dorediz::e5cache {

namespace {

enum Route : std::uint32_t { unused = 0, resolved = 1, failed = 2 };

constexpr const char* routeWords[] = {"unused", "resolved", "failed"};
constexpr char cacheMarker[] = "/com.apple.e5rt.e5bundlecache";

std::atomic<std::uint32_t> lastRoute{unused};

using RealpathFunction = char* (*)(const char*, char*);
using RealpathChkFunction = char* (*)(const char*, char*, size_t);

// The next definition after this library: the C library's, or another interposer's.
void* nextDefinition(std::atomic<void*>& cache, const char* name) {
    void* found = cache.load(std::memory_order_acquire);
    if (found == nullptr) {
        found = dlsym(RTLD_NEXT, name);
        cache.store(found, std::memory_order_release);
    }
    return found;
}

bool routable(const char* path, int error) {
    return path != nullptr && error == EPERM && path[0] == '/' &&
           strstr(path, cacheMarker) != nullptr;
}

// Called after the real call failed with `realError`. `capacity` is the size of `buffer`.
char* route(const char* path, char* buffer, size_t capacity, int realError) {
    if (!routable(path, realError)) {
        errno = realError;
        return nullptr;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A missing cache entry is the runtime's business, not a routing failure.
        if (error != ENOENT && error != ENOTDIR) {
            lastRoute.store(failed);
            routerLog(RouterLevel::error, "E5 cache path not opened (errno %d): %s", error, path);
        }
        errno = error;
        return nullptr;
    }
    char link[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char real[PATH_MAX];
    const ssize_t length = readlink(link, real, sizeof real);
    const int readError = length < 0 ? errno : ENAMETOOLONG;
    close(fd);
    // readlink fills the whole buffer when the name does not fit: never a cut-off success.
    if (length < 0 || static_cast<size_t>(length) >= sizeof real) {
        lastRoute.store(failed);
        routerLog(RouterLevel::error, "E5 cache path not resolved (errno %d): %s", readError, path);
        // A name too long for any caller's buffer says so; other failures read as the refusal.
        errno = readError == ENAMETOOLONG ? ENAMETOOLONG : EPERM;
        return nullptr;
    }
    real[length] = '\0';
    const size_t size = static_cast<size_t>(length) + 1;
    if (buffer != nullptr && size > capacity) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    char* result = buffer;
    if (result == nullptr) {
        result = static_cast<char*>(malloc(size));
        if (result == nullptr) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    memcpy(result, real, size);
    // Logged on the first success, and again after any failure in between.
    if (lastRoute.exchange(resolved) != resolved) {
        routerLog(RouterLevel::info, "E5 cache path resolved past the sandbox: %s", real);
    }
    return result;
}

char* resolved_realpath(const char* path, char* buffer) {
    static std::atomic<void*> next{nullptr};
    const auto real = reinterpret_cast<RealpathFunction>(nextDefinition(next, "realpath"));
    if (real == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    if (char* result = real(path, buffer)) {
        return result;
    }
    // realpath's contract: a caller's buffer holds PATH_MAX bytes.
    return route(path, buffer, PATH_MAX, errno);
}

char* resolved_realpath_chk(const char* path, char* buffer, size_t capacity) {
    static std::atomic<void*> next{nullptr};
    const auto real = reinterpret_cast<RealpathChkFunction>(nextDefinition(next, "__realpath_chk"));
    if (real == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    // The C library's check of the caller's buffer size happens in there, as before.
    if (char* result = real(path, buffer, capacity)) {
        return result;
    }
    return route(path, buffer, capacity, errno);
}

}  // namespace

}  // namespace dorediz::e5cache

E5CACHE_EXPORT char* realpath(const char* path, char* resolved) noexcept {
    return dorediz::e5cache::resolved_realpath(path, resolved);
}

// Callers built with _FORTIFY_SOURCE call this instead of realpath.
E5CACHE_EXPORT char* __realpath_chk(const char* path, char* resolved,
                                    size_t resolvedLength) noexcept {
    return dorediz::e5cache::resolved_realpath_chk(path, resolved, resolvedLength);
}

E5CACHE_EXPORT const char* dorediz_e5_cache_route(void) {
    const std::uint32_t route = dorediz::e5cache::lastRoute.load();
    return dorediz::e5cache::routeWords[route <= dorediz::e5cache::failed ? route : 0];
}

E5CACHE_EXPORT const double DoredizE5CacheVersionNumber = 143;
E5CACHE_EXPORT const unsigned char DoredizE5CacheVersionString[] =
    "@(#)PROGRAM:DoredizE5Cache  PROJECT:dorediz-143\n";
