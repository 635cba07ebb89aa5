// The machine and installation facts over fixture process tables, real files and scripted
// browsers, and once over this machine.

#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "dorediz/Telemetry/DiagnosticsEnvironment.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz {
namespace {

namespace fs = std::filesystem;

using TemporaryFolder = platform::testing::TestFolder;

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string script(const TemporaryFolder& folder, const std::string& name, const std::string& body) {
    const auto path = folder / name;
    write(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
}

TEST(DiagnosticsEnvironment, InstallsUnderSystemFoldersOrTheUsersLocalFolderAreApplications) {
    const struct {
        const char* executable;
        const char* expected;
    } cases[] = {
        {"/usr/bin/dorediz", "applications"},
        {"/usr/local/bin/dorediz", "applications"},
        {"/opt/dorediz/bin/dorediz", "applications"},
        {"/home/ana/.local/bin/dorediz", "applications"},
        {"/home/ana/.local/../src/dorediz", "other"},
        {"/home/ana/Applications/dorediz", "other"},
        {"/home/ana/src/build/default/bin/dorediz", "other"},
        {"/usrlocal/bin/dorediz", "other"},
        {"/tmp/.local/bin/dorediz", "other"},
        {"", "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(DiagnosticsEnvironment::classifyInstall(c.executable, "/home/ana"), c.expected);
    }
}

TEST(DiagnosticsEnvironment, ADownloadedHostCarriesTheOriginAttribute) {
    TemporaryFolder folder;
    const auto host = folder / "dorediz-overlay";
    write(host, "binary");
    EXPECT_EQ(DiagnosticsEnvironment::quarantineOf(folder / "missing"), "unknown");
    const std::string before = DiagnosticsEnvironment::quarantineOf(host);
    const std::string origin = "https://example.com/dorediz.tar.gz";
    if (::setxattr(host.c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0) != 0) {
        GTEST_SKIP() << "this file system refuses user attributes: " << std::strerror(errno);
    }
    EXPECT_EQ(before, "no");
    EXPECT_EQ(DiagnosticsEnvironment::quarantineOf(host), "yes");
}

TEST(DiagnosticsEnvironment, TheBrowserVersionIsTheFirstLineItPrintsCutTo32Characters) {
    TemporaryFolder folder;
    const struct {
        const char* name;
        std::optional<std::string> chromium;
        std::string expected;
    } cases[] = {
        {"a version", script(folder, "chromium", "echo 'Chromium 120.0.6099.224 built on Debian 12.4, running on Debian 12.7'; echo second"),
         "Chromium 120.0.6099.224 built on"},
        {"a short one", script(folder, "short", "printf '  Chromium 131.0.6778.85  \\n'"), "Chromium 131.0.6778.85"},
        {"a failure", script(folder, "failing", "echo 'Chromium 1.0'; exit 1"), "unknown"},
        {"nothing printed", script(folder, "silent", "exit 0"), "unknown"},
        {"a browser that never answers", script(folder, "hanging", "exec sleep 30"), "unknown"},
        {"no browser", std::nullopt, "unknown"},
        {"a missing file", (folder / "missing").string(), "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DiagnosticsEnvironment::readCefVersion(c.chromium), c.expected);
    }
}

class SecurityScanTest : public ::testing::Test {
  protected:
    void process(const std::string& pid, const std::optional<std::string>& comm,
                 const std::string& cmdline = {}) {
        fs::create_directories(proc / pid);
        if (comm) {
            write(proc / pid / "comm", *comm + "\n");
        }
        write(proc / pid / "cmdline", cmdline);
    }

    TemporaryFolder folder;
    fs::path proc = folder / "proc";
};

TEST_F(SecurityScanTest, ProductsAreFoundByProcessNameSortedAndOnce) {
    process("1", "systemd", std::string("/sbin/init\0splash\0", 18));
    process("10", "falcond");
    // The kernel keeps 15 bytes of the name; the first argument has all of it.
    process("11", "wdavdaemon_ente",
            std::string("/opt/microsoft/mdatp/sbin/wdavdaemon_enterprise\0edr\0", 52));
    process("12", "orbit");
    process("13", "osqueryd");  // fleet again
    process("14", "kworker/0:1");
    process("15", "santad\xff");
    fs::create_directories(proc / "self");
    fs::create_directories(proc / "abc");
    write(proc / "uptime", "1.0 1.0\n");

    const auto found = DiagnosticsEnvironment::scanSecurityProducts(proc);
    EXPECT_EQ(found.products, (std::vector<std::string>{"crowdstrike", "defender", "fleet"}));
    EXPECT_EQ(found.scan, "ok");
}

TEST_F(SecurityScanTest, AProcessThatEndsBeforeItsNameIsReadMakesTheScanPartial) {
    process("20", "SophosScanD");
    process("21", std::nullopt);  // listed, gone before its name was read
    const auto found = DiagnosticsEnvironment::scanSecurityProducts(proc);
    EXPECT_EQ(found.products, (std::vector<std::string>{"sophos"}));
    EXPECT_EQ(found.scan, "partial");
}

TEST_F(SecurityScanTest, WithoutAProcessTableOnlyTheWordSaysSo) {
    const auto found = DiagnosticsEnvironment::scanSecurityProducts(folder / "missing");
    EXPECT_TRUE(found.products.empty());
    EXPECT_EQ(found.scan, "apps_only");
}

TEST(DiagnosticsEnvironment, ThisMachineGivesFourContextKeysAndAScanWord) {
    const auto context = DiagnosticsEnvironment::context();
    ASSERT_EQ(context.size(), 4u);
    for (const char* key : {"os_build", "install_class", "host_quarantined", "cef_version"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(context.contains(key));
        ASSERT_TRUE(context[key].is_string());
        EXPECT_FALSE(context[key].get<std::string>().empty());
    }
    utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(context["os_build"], names.release);
    // Built, not installed: the test runs from the build tree.
    EXPECT_EQ(context["install_class"], "other");
    EXPECT_EQ(&DiagnosticsEnvironment::cefVersion(), &DiagnosticsEnvironment::cefVersion());

    const auto security = DiagnosticsEnvironment::securityProducts();
    EXPECT_TRUE(security.scan == "ok" || security.scan == "partial") << security.scan;
    EXPECT_TRUE(std::is_sorted(security.products.begin(), security.products.end()));
}

}  // namespace
}  // namespace dorediz
