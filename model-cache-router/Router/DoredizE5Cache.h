#pragma once

// The model-cache path router's public face. The library replaces the process's realpath
// (and glibc's fortified __realpath_chk) and needs no set-up: loading it is enough.

#ifdef __cplusplus
extern "C" {
#endif

// "unused", "resolved" or "failed": the outcome of the last cache path that had to be routed
// in this process. A static string; never freed.
const char* dorediz_e5_cache_route(void);

extern const double DoredizE5CacheVersionNumber;
extern const unsigned char DoredizE5CacheVersionString[];

#ifdef __cplusplus
}
#endif
