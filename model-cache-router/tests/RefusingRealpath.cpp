// Test shim standing in for the sandbox: realpath and __realpath_chk refuse every path that
// names the model bundle cache with EPERM, while open() of the same path still works.
// Everything else goes on to the C library. Preloaded after the router.

#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <string.h>

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" char* __realpath_chk(const char* path, char* resolved, size_t resolvedLength) noexcept;

namespace {

bool refused(const char* path) {
    return path != nullptr && strstr(path, "com.apple.e5rt.e5bundlecache") != nullptr;
}

}  // namespace

// Which entry point the last call came through: 1 realpath, 2 __realpath_chk.
extern "C" {
__attribute__((visibility("default"))) int e5shim_last_entry = 0;
}

SHIM_EXPORT char* realpath(const char* path, char* resolved) noexcept {
    e5shim_last_entry = 1;
    if (refused(path)) {
        errno = EPERM;
        return nullptr;
    }
    using Next = char* (*)(const char*, char*);
    return reinterpret_cast<Next>(dlsym(RTLD_NEXT, "realpath"))(path, resolved);
}

SHIM_EXPORT char* __realpath_chk(const char* path, char* resolved, size_t resolvedLength) noexcept {
    e5shim_last_entry = 2;
    if (refused(path)) {
        errno = EPERM;
        return nullptr;
    }
    using Next = char* (*)(const char*, char*, size_t);
    return reinterpret_cast<Next>(dlsym(RTLD_NEXT, "__realpath_chk"))(path, resolved,
                                                                      resolvedLength);
}
