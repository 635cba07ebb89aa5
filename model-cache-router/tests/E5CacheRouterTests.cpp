#include <gtest/gtest.h>

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system/tests/TestFolder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using dorediz::platform::testing::TestFolder;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

struct ProbeRun {
    int exitCode = -1;
    std::vector<std::string> out;
    std::string err;
};

std::string preloadList(bool withRouter, bool withShim) {
    std::string list;
    const auto add = [&](const std::string& library) {
        list += (list.empty() ? "" : " ") + library;
    };
#ifdef E5CACHE_ASAN_RUNTIME
    add(E5CACHE_ASAN_RUNTIME);
#endif
    if (withRouter) {
        add(E5CACHE_LIBRARY);
    }
    if (withShim) {
        add(E5CACHE_SHIM);
    }
    return list;
}

// Runs a probe in `cwd` with the given preload list; stdout and stderr go through files.
ProbeRun runProbe(const char* probe, const std::string& preload, const fs::path& cwd,
                  const std::vector<std::string>& commands) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("LD_PRELOAD=") && !text.starts_with("DOREDIZ_LOG_")) {
            environment.emplace_back(text);
        }
    }
    environment.push_back("LD_PRELOAD=" + preload);
    environment.push_back("DOREDIZ_LOG_STDERR=1");
    environment.push_back("DOREDIZ_LOG_LEVEL=info");
    std::vector<std::string> arguments{probe};
    arguments.insert(arguments.end(), commands.begin(), commands.end());

    std::vector<char*> argv;
    for (auto& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    const fs::path outFile = cwd / ".probe.out";
    const fs::path errFile = cwd / ".probe.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    ProbeRun run;
    const int spawned = posix_spawn(&pid, probe, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = lines(readText(outFile));
    run.err = readText(errFile);
    return run;
}

// Removes a tree whose paths may exceed PATH_MAX, one directory descriptor at a time.
void removeTree(int parent, const char* name) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        std::vector<std::string> children;
        if (DIR* dir = fdopendir(dup(fd))) {
            while (const dirent* entry = readdir(dir)) {
                const std::string child = entry->d_name;
                if (child != "." && child != "..") {
                    children.push_back(child);
                }
            }
            closedir(dir);
        }
        for (const auto& child : children) {
            if (unlinkat(fd, child.c_str(), 0) != 0) {
                removeTree(fd, child.c_str());
            }
        }
        close(fd);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

// A folder with a model bundle cache in it:
//   cache/model/weights      a file
//   cache/alias -> ../models/real  (so the resolved name differs from the asked one)
//   cache/loop  -> loop      (opening it fails with ELOOP)
//   cache/deep  -> a chain whose real name is longer than PATH_MAX
class RouterFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        base = fs::canonical(folder.path());
        cache = base / "com.apple.e5rt.e5bundlecache";
        fs::create_directories(cache / "model");
        std::ofstream(cache / "model" / "weights") << "w";
        fs::create_directories(base / "models" / "real");
        fs::create_directory_symlink("../models/real", cache / "alias");
        fs::create_symlink("loop", cache / "loop");
        fs::create_directories(base / "plain" / "folder");
        fs::create_directory_symlink("folder", base / "plain" / "link");
    }
    void TearDown() override {
        const int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        removeTree(fd, "deep");
        close(fd);
    }

    // cache/deep resolves to base/deep/<19 × 200 a>/<3 × 200 b>: open() follows it fine, but
    // the name is longer than PATH_MAX.
    fs::path makeDeepChain() {
        const std::string a(200, 'a');
        const std::string b(200, 'b');
        int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        mkdirat(fd, "deep", 0700);
        std::string target = "../deep";
        int current = openat(fd, "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        for (int level = 0; level < 19; ++level) {
            mkdirat(current, a.c_str(), 0700);
            const int next = openat(current, a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(current);
            current = next;
            target += "/" + a;
        }
        std::string hop;
        for (int level = 0; level < 3; ++level) {
            hop += (hop.empty() ? "" : "/") + b;
        }
        int inner = current;
        for (int level = 0; level < 3; ++level) {
            mkdirat(inner, b.c_str(), 0700);
            const int next = openat(inner, b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (inner != current) {
                close(inner);
            }
            inner = next;
        }
        close(inner);
        symlinkat(hop.c_str(), current, "hop");
        close(current);
        target += "/hop";
        EXPECT_LT(target.size(), std::size_t{PATH_MAX});
        symlink(target.c_str(), (cache / "deep").c_str());
        return cache / "deep";
    }

    TestFolder folder;
    fs::path base;
    fs::path cache;
};

std::string err(int error, const char* via) {
    return "err " + std::to_string(error) + " via " + via;
}

TEST_F(RouterFixture, RoutesRefusedCachePathsAndReportsEachOutcome) {
    const std::string loop = (cache / "loop").string();
    const std::string real = (base / "models" / "real").string();
    const std::string weights = (cache / "model" / "weights").string();
    struct Step {
        std::string command;
        std::string expected;
    };
    const std::vector<Step> steps = {
        {"route", "route unused"},
        // Ordinary calls pass through untouched and leave the route alone.
        {"heap:" + (base / "plain" / "link").string(),
         "ok " + (base / "plain" / "folder").string() + " via realpath"},
        {"heap:" + (base / "nothing").string(), err(ENOENT, "realpath")},
        // A relative cache path is never routed.
        {"heap:./com.apple.e5rt.e5bundlecache/model", err(EPERM, "realpath")},
        // A missing cache entry keeps its own error and does not count as a routing failure.
        {"heap:" + (cache / "missing").string(), err(ENOENT, "realpath")},
        {"heap:" + (cache / "model" / "weights" / "x").string(), err(ENOTDIR, "realpath")},
        {"route", "route unused"},
        {"heap:" + (cache / "alias").string(), "ok " + real + " via realpath"},
        {"route", "route resolved"},
        {"heap:" + loop, err(ELOOP, "realpath")},
        {"route", "route failed"},
        {"buffer:" + weights, "ok " + weights + " via realpath same"},
        {"route", "route resolved"},
    };
    std::vector<std::string> commands;
    for (const auto& step : steps) {
        commands.push_back(step.command);
    }
    const ProbeRun run = runProbe(E5CACHE_PROBE, preloadList(true, true), base, commands);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.out.size(), steps.size()) << run.err;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(run.out[i], steps[i].expected) << steps[i].command;
    }

    // The success line comes on the first success and again after the failure; the missing
    // entries log nothing.
    const std::string resolvedLine =
        "info [com.revudizer.dorediz.Extension:e5cache] E5 cache path resolved past the sandbox: ";
    EXPECT_NE(run.err.find(resolvedLine + real + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(resolvedLine + weights + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("error [com.revudizer.dorediz.Extension:e5cache] E5 cache path not "
                           "opened (errno " +
                           std::to_string(ELOOP) + "): " + loop + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(lines(run.err).size(), 3u) << run.err;
}

TEST_F(RouterFixture, FortifiedCallersGoThroughTheCheckedEntry) {
    const std::string real = (base / "models" / "real").string();
    const ProbeRun run = runProbe(
        E5CACHE_PROBE_FORTIFIED, preloadList(true, true), base,
        {"buffer:" + (base / "plain" / "link").string(), "buffer:" + (cache / "alias").string(),
         "route", "buffer:" + (cache / "loop").string(), "route",
         "heap:" + (cache / "alias").string(), "route"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> expected = {
        "ok " + (base / "plain" / "folder").string() + " via chk same",
        "ok " + real + " via chk same",
        "route resolved",
        err(ELOOP, "chk"),
        "route failed",
        "ok " + real + " via realpath",
        "route resolved",
    };
    EXPECT_EQ(run.out, expected) << run.err;
}

TEST_F(RouterFixture, ANameLongerThanTheBufferIsAnErrorNotACutOffPath) {
    const fs::path deep = makeDeepChain();
    // Without the sandbox stand-in the C library itself refuses the name.
    const ProbeRun plain = runProbe(E5CACHE_PROBE, preloadList(true, false), base,
                                    {"buffer:" + deep.string(), "route"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, (std::vector<std::string>{err(ENAMETOOLONG, "none"), "route unused"}));

    for (const char* command : {"heap:", "buffer:"}) {
        const ProbeRun run = runProbe(E5CACHE_PROBE, preloadList(true, true), base,
                                      {command + deep.string(), "route"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out,
                  (std::vector<std::string>{err(ENAMETOOLONG, "realpath"), "route failed"}))
            << command;
        EXPECT_NE(run.err.find("E5 cache path not resolved (errno " + std::to_string(ENAMETOOLONG) +
                               "): " + deep.string()),
                  std::string::npos)
            << run.err;
    }
}

TEST_F(RouterFixture, WithoutTheRouterTheRefusalReachesTheCaller) {
    const ProbeRun run = runProbe(E5CACHE_PROBE, preloadList(false, true), base,
                                  {"heap:" + (cache / "alias").string(), "route"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, (std::vector<std::string>{err(EPERM, "realpath"), "route absent"}));
}

// Linked like the camera service links it, the router is loaded although the program only
// looks its export up at run time, and its realpath is the one the program calls.
TEST_F(RouterFixture, ALinkedProgramCallsTheRoutersRealpath) {
    const ProbeRun run = runProbe(E5CACHE_PROBE_LINKED, preloadList(false, false), base,
                                  {"route", "whose", "heap:" + (base / "plain" / "link").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.out.size(), 3u) << run.err;
    EXPECT_EQ(run.out[0], "route unused");
#ifndef E5CACHE_ASAN_RUNTIME
    // (A sanitised process calls the sanitiser's realpath first, which passes on to ours.)
    EXPECT_EQ(run.out[1], "whose libDoredizE5Cache.so");
#endif
    EXPECT_EQ(run.out[2], "ok " + (base / "plain" / "folder").string() + " via none");
}

// The router sits ahead of libc in other processes: it must not bring a C++ runtime along.
TEST(ModelCacheRouterLibrary, NeedsTheCLibraryOnly) {
#ifdef E5CACHE_ASAN_RUNTIME
    GTEST_SKIP() << "sanitiser builds link their runtimes into every library";
#endif
    const std::string image = readText(E5CACHE_LIBRARY);
    ASSERT_GE(image.size(), sizeof(Elf64_Ehdr));
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    ASSERT_EQ(header->e_ident[EI_CLASS], ELFCLASS64);
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
    std::vector<std::string> needed;
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNAMIC) {
            continue;
        }
        const char* strings = image.data() + sections[sections[i].sh_link].sh_offset;
        const auto* entries =
            reinterpret_cast<const Elf64_Dyn*>(image.data() + sections[i].sh_offset);
        for (std::size_t j = 0; j < sections[i].sh_size / sizeof(Elf64_Dyn); ++j) {
            if (entries[j].d_tag == DT_NEEDED) {
                needed.emplace_back(strings + entries[j].d_un.d_val);
            }
        }
    }
    EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});
}

}  // namespace
