// The machine and installation facts over fixture process tables, real files and scripted
// browsers, and once over this machine.

#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "dorediz/Telemetry/DiagnosticsEnvironment.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz {
namespace {

namespace fs = std::filesystem;

using TemporaryFolder = platform::testing::TestFolder;

// Makes the parent folders first, so a test can name a nested path directly. Binary mode keeps
// bytes such as NUL as given, and the temporary stream closes at the end of its statement, so the
// content is in the file before the code under test reads it.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The #! has to be the very first bytes for the kernel to hand the file to /bin/sh, and without
// the execute permission it could not be started. The returned path is of use only while the
// folder lives.
std::string script(const TemporaryFolder& folder, const std::string& name, const std::string& body) {
    const auto path = folder / name;
    write(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
}

TEST(DiagnosticsEnvironment, InstallsUnderSystemFoldersOrTheUsersLocalFolderAreApplications) {
    // Three paths only look installed: /home/ana/.local/../src begins with the local folder but
    // leads out of it, /usrlocal shares letters with /usr without being below it, and /tmp/.local
    // is not the .local of the home folder passed in.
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
    // A missing file gives unknown, kept apart from no, the answer for a file without the
    // attribute.
    EXPECT_EQ(DiagnosticsEnvironment::quarantineOf(folder / "missing"), "unknown");
    // Read before the attribute is set but checked only after the skip below, so a file system
    // that refuses user attributes is not held to a plain no.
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
    // The scripts are written while this table is built. The first text is cut to 8 letters, a
    // space, 14 characters of version and 9 for the rest, which makes 32. The failing script
    // prints a version yet gives unknown because of its exit status. With exec, sleep itself is
    // the started process, with no shell waiting above it.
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

// An imitation of /proc in a temporary folder, filled process by process, so a scan's result does
// not depend on what runs on the machine.
class SecurityScanTest : public ::testing::Test {
  protected:
    // Without comm the process folder exists but has no name file, the state a scan meets when a
    // process ends midway. The newline after the name is how the kernel ends comm too; cmdline is
    // written as given, its arguments ended by NUL.
    void process(const std::string& pid, const std::optional<std::string>& comm,
                 const std::string& cmdline = {}) {
        fs::create_directories(proc / pid);
        if (comm) {
            write(proc / pid / "comm", *comm + "\n");
        }
        write(proc / pid / "cmdline", cmdline);
    }

    TemporaryFolder folder;
    // Set from folder, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    fs::path proc = folder / "proc";
};

TEST_F(SecurityScanTest, ProductsAreFoundByProcessNameSortedAndOnce) {
    // The length is given because a string made from the bare literal would end at the first NUL:
    // 10 characters, NUL, 6 characters and NUL make 18.
    process("1", "systemd", std::string("/sbin/init\0splash\0", 18));
    process("10", "falcond");
    // The kernel keeps 15 bytes of the name; the first argument has all of it.
    process("11", "wdavdaemon_ente",
            std::string("/opt/microsoft/mdatp/sbin/wdavdaemon_enterprise\0edr\0", 52));
    // This name and osqueryd below both stand for fleet, which has to appear once in the result.
    process("12", "orbit");
    process("13", "osqueryd");  // fleet again
    process("14", "kworker/0:1");
    process("15", "santad\xff");
    // Entries whose names are not numbers are not taken for processes. self and abc have no comm
    // file, yet the scan still ends as ok, where a numbered folder without one makes it partial.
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
    // A missing folder does not throw: the list is empty, and only the word tells this from a scan
    // that ran and found nothing.
    const auto found = DiagnosticsEnvironment::scanSecurityProducts(folder / "missing");
    EXPECT_TRUE(found.products.empty());
    EXPECT_EQ(found.scan, "apps_only");
}

TEST(MacLoad, IsReadFromTheProcessAndDeviceFilesOfARoot) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        DiagnosticsEnvironment::MacLoad expected;
    };
    const std::string passiveZone = "sys/class/thermal/thermal_zone0/";
    // Worked through: 16203004 kB over 1048576 is 15.45, given as 15, and 1572864 kB is exactly
    // 1.5, given as 2. The avg10 of the some line gives normal at 5, warn at 20 and critical at
    // 50. Temperatures are in thousandths of a degree: 86000 is 4 degrees below the passive trip
    // and fair, 91000 is past it and serious. With two zones the worse one decides.
    const std::vector<Case> cases = {
        {"nothing readable", {}, {"unknown", 0, std::nullopt, "unknown", "unknown"}},
        {"calm machine",
         {{"sys/class/dmi/id/product_name", "ThinkPad X1 Carbon Gen 11\n"},
          {"proc/meminfo", "MemTotal:       16203004 kB\nMemFree: 1 kB\n"},
          {"proc/pressure/memory", "some avg10=5.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00\n"},
          {passiveZone + "temp", "40000\n"},
          {passiveZone + "trip_point_0_type", "passive\n"},
          {passiveZone + "trip_point_0_temp", "90000\n"}},
         {"ThinkPad X1 Carbon Gen 11", 15, std::nullopt, "normal", "nominal"}},
        {"empty product name, some pressure, near a passive trip",
         {{"sys/class/dmi/id/product_name", "  \n"},
          {"proc/meminfo", "MemTotal: 1572864 kB\n"},  // 1.5 binary GB: halves away
          {"proc/pressure/memory", "some avg10=20.00 avg60=0.00 avg300=0.00 total=0\n"},
          {passiveZone + "temp", "86000\n"},
          {passiveZone + "trip_point_0_type", "passive\n"},
          {passiveZone + "trip_point_0_temp", "90000\n"}},
         {"unknown", 2, std::nullopt, "warn", "fair"}},
        {"heavy pressure, past a passive trip",
         {{"proc/pressure/memory", "some avg10=50.00 avg60=0.00 avg300=0.00 total=0\n"},
          {passiveZone + "temp", "91000\n"},
          {passiveZone + "trip_point_0_type", "passive\n"},
          {passiveZone + "trip_point_0_temp", "90000\n"}},
         {"unknown", 0, std::nullopt, "critical", "serious"}},
        {"past a critical trip of a second zone",
         {{passiveZone + "temp", "40000\n"},
          {passiveZone + "trip_point_0_type", "passive\n"},
          {passiveZone + "trip_point_0_temp", "90000\n"},
          {"sys/class/thermal/thermal_zone1/temp", "105000\n"},
          {"sys/class/thermal/thermal_zone1/trip_point_0_type", "active\n"},
          {"sys/class/thermal/thermal_zone1/trip_point_0_temp", "60000\n"},
          {"sys/class/thermal/thermal_zone1/trip_point_1_type", "critical\n"},
          {"sys/class/thermal/thermal_zone1/trip_point_1_temp", "100000\n"},
          {"sys/class/thermal/cooling_device0/type", "Fan\n"}},
         {"unknown", 0, std::nullopt, "unknown", "critical"}},
        {"pressure file without averages", {{"proc/pressure/memory", "garbage\n"}},
         {"unknown", 0, std::nullopt, "unknown", "unknown"}},
        {"zones folder without zones", {{"sys/class/thermal/cooling_device0/type", "Fan\n"}},
         {"unknown", 0, std::nullopt, "unknown", "unknown"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder root;
        for (const auto& [path, content] : c.files) {
            write(root / path, content);
        }
        // No home folder: the free space is unknown.
        EXPECT_EQ(DiagnosticsEnvironment::readMacLoad(root.path(), root / "missing"), c.expected);
    }
}

TEST(MacLoad, PropertiesHaveTheFreeDiskOnlyWhenItIsKnown) {
    TemporaryFolder home;
    // The folder serves as both root and home and holds no system files, so the other facts are
    // unknown here, yet their four keys are present. Only the free disk is left out when it is not
    // known.
    const auto known = DiagnosticsEnvironment::readMacLoad(home.path(), home.path());
    ASSERT_TRUE(known.freeDiskGB.has_value());
    EXPECT_GE(*known.freeDiskGB, 0);
    const auto p = known.properties();
    EXPECT_EQ(p.size(), 5u);
    EXPECT_NE(p.find("free_disk_gb"), nullptr);
    for (const char* key : {"mac_model", "memory_gb", "memory_pressure", "thermal"}) {
        EXPECT_NE(p.find(key), nullptr) << key;
    }
    const auto unknown = DiagnosticsEnvironment::readMacLoad(home.path(), home / "missing");
    EXPECT_EQ(unknown.properties().size(), 4u);
    EXPECT_EQ(unknown.properties().find("free_disk_gb"), nullptr);
}

TEST(MacLoad, AHugeMeminfoIsReadOnlyUpToItsBound) {
    TemporaryFolder root;
    // MemTotal comes after 8 MiB of filler, beyond what is read, so the result is 0, the same as
    // without the file.
    write(root / "proc/meminfo", std::string(8 * 1024 * 1024, 'x') + "MemTotal: 16000000 kB\n");
    EXPECT_EQ(DiagnosticsEnvironment::readMemoryGB(root.path()), 0);
}

TEST(DiagnosticsEnvironment, ThisMachinesModelAndLoadAreWords) {
    EXPECT_FALSE(DiagnosticsEnvironment::macModel().empty());
    const auto load = DiagnosticsEnvironment::macLoad();
    EXPECT_EQ(load.model, DiagnosticsEnvironment::macModel());
    EXPECT_GT(load.memoryGB, 0);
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
    // The addresses are compared, not the texts: both calls have to return a reference to one and
    // the same string.
    EXPECT_EQ(&DiagnosticsEnvironment::cefVersion(), &DiagnosticsEnvironment::cefVersion());

    const auto security = DiagnosticsEnvironment::securityProducts();
    // The test cannot know what runs on this machine, so it checks only that a process table was
    // found, which rules out apps_only, and that the names are in order.
    EXPECT_TRUE(security.scan == "ok" || security.scan == "partial") << security.scan;
    EXPECT_TRUE(std::is_sorted(security.products.begin(), security.products.end()));
}

}  // namespace
}  // namespace dorediz
