// Resolves paths the way the machine-learning runtime does and prints one line per command:
//   route          -> "route <word>" (the router's export, looked up at run time)
//   heap:<path>    -> realpath(path, NULL): "ok <path> via <entry>" or "err <errno> via <entry>"
//   buffer:<path>  -> realpath into a PATH_MAX buffer; "ok" lines add "same" or "other"
//   whose          -> "whose <file>": the library whose realpath the process calls
// Built twice: plain, and with _FORTIFY_SOURCE so that buffer calls go to __realpath_chk.

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char* entry() {
    const auto* last = static_cast<const int*>(dlsym(RTLD_DEFAULT, "e5shim_last_entry"));
    if (last == nullptr) {
        return "none";
    }
    return *last == 2 ? "chk" : *last == 1 ? "realpath" : "none";
}

}  // namespace

int main(int argc, char** argv) {
    using RouteFunction = const char* (*)();
    const auto route =
        reinterpret_cast<RouteFunction>(dlsym(RTLD_DEFAULT, "dorediz_e5_cache_route"));
    for (int i = 1; i < argc; ++i) {
        const char* command = argv[i];
        if (strcmp(command, "route") == 0) {
            printf("route %s\n", route ? route() : "absent");
        } else if (strcmp(command, "whose") == 0) {
            Dl_info info{};
            const char* file = "unknown";
            if (dladdr(dlsym(RTLD_DEFAULT, "realpath"), &info) != 0 && info.dli_fname) {
                file = strrchr(info.dli_fname, '/') ? strrchr(info.dli_fname, '/') + 1
                                                    : info.dli_fname;
            }
            printf("whose %s\n", file);
        } else if (strncmp(command, "heap:", 5) == 0) {
            errno = 0;
            char* result = realpath(command + 5, nullptr);
            if (result) {
                printf("ok %s via %s\n", result, entry());
                free(result);
            } else {
                printf("err %d via %s\n", errno, entry());
            }
        } else if (strncmp(command, "buffer:", 7) == 0) {
            char buffer[PATH_MAX];
            errno = 0;
            char* result = realpath(command + 7, buffer);
            if (result) {
                printf("ok %s via %s %s\n", result, entry(), result == buffer ? "same" : "other");
            } else {
                printf("err %d via %s\n", errno, entry());
            }
        } else {
            fprintf(stderr, "unknown command %s\n", command);
            return 2;
        }
        fflush(stdout);
    }
    return 0;
}
