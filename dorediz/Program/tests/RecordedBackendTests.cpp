/*
 * Tests how a recorded backend choice, a JSON file in the config folder, is parsed and then
 * applied when the app launches. The first test hands JSON straight to the parser. The others use
 * a fixture that points the config folder at a temporary directory, write a record there and call
 * applyFromEnvironment. Outcomes are read back from the process environment, from captured stderr,
 * or from a file written by the shell that replaced a child process. Environment variables outlive
 * a test, so the fixture's teardown unsets them.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Program/RecordedBackend.h"

namespace dorediz::program {
namespace {

namespace fs = std::filesystem;

// The link leads to the absolute path of the running test binary, so a record that names this path
// counts as this app's own.
fs::path self() {
    return fs::read_symlink("/proc/self/exe");
}

TEST(RecordedBackendTest, ReadsTheChoiceForThisAppOnly) {
    const std::string app = self().string();
    const struct {
        std::string json;
        // No value means parse must give no choice at all; an empty string means a choice that has
        // a launcher but no table.
        std::optional<std::string> table;
        std::vector<std::string> launcher;
    } cases[] = {
        {R"({"app": ")" + app + R"(", "backend": "/home/u/backend.json"})", "/home/u/backend.json", {}},
        {R"({"app": ")" + app + R"(", "launcher": ["/usr/bin/python3", "/src/scripts/local-backend", "--bin", "/b"]})",
         "", {"/usr/bin/python3", "/src/scripts/local-backend", "--bin", "/b"}},
        // Another build's app, or one that is gone, keeps its own backend.
        {R"({"app": "/usr/bin/true", "backend": "/home/u/backend.json"})", std::nullopt, {}},
        {R"({"app": "/no/such/dorediz", "backend": "/home/u/backend.json"})", std::nullopt, {}},
        {R"({"backend": "/home/u/backend.json"})", std::nullopt, {}},
        // Relative paths would depend on where the desktop starts the app.
        {R"({"app": ")" + app + R"(", "backend": "backend.json"})", std::nullopt, {}},
        {R"({"app": ")" + app + R"(", "launcher": ["python3", "local-backend"]})", std::nullopt, {}},
        {R"({"app": ")" + app + R"(", "launcher": []})", std::nullopt, {}},
        {R"({"app": ")" + app + R"(", "launcher": ["/usr/bin/python3", 7]})", std::nullopt, {}},
        {R"({"app": ")" + app + R"("})", std::nullopt, {}},
        {R"(["not", "an", "object"])", std::nullopt, {}},
        {R"({"app": )", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto choice = RecordedBackend::parse(c.json, self());
        // A mismatch ends the whole test here, because reading c.table below is valid only when it
        // holds a value.
        ASSERT_EQ(choice.has_value(), c.table.has_value());
        if (choice) {
            EXPECT_EQ(choice->table.string(), *c.table);
            EXPECT_EQ(choice->launcher, c.launcher);
        }
    }
}

class RecordedBackendLaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes running at the same time out of each
        // other's folder.
        folder = fs::temp_directory_path() / ("recorded-backend-" + std::to_string(::getpid()));
        // The folder must exist before record() runs, as an output stream creates a file but not
        // its directory.
        fs::create_directories(folder);
        ::setenv("DOREDIZ_CONFIG_FOLDER", folder.c_str(), 1);
        ::unsetenv("DOREDIZ_BACKEND");
        ::unsetenv(RecordedBackend::relaunchName);
    }
    void TearDown() override {
        ::unsetenv("DOREDIZ_CONFIG_FOLDER");
        ::unsetenv("DOREDIZ_BACKEND");
        ::unsetenv(RecordedBackend::relaunchName);
        ::unsetenv(RecordedBackend::urlName);
        fs::remove_all(folder);
    }
    // The temporary stream is closed at the end of the statement, so the record is fully written
    // before the code under test reads it.
    void record(const std::string& json) { std::ofstream(folder / RecordedBackend::fileName) << json; }
    static std::string backend() {
        // getenv gives null for an unset variable, which a std::string cannot be built from; unset
        // and empty therefore both read as "".
        const char* value = std::getenv("DOREDIZ_BACKEND");
        return value ? value : "";
    }
    fs::path folder;
};

TEST_F(RecordedBackendLaunchTest, TheRecordedTableBecomesTheBackendUnlessOneIsNamed) {
    record(R"({"app": ")" + self().string() + R"(", "backend": "/home/u/chosen.json"})");
    RecordedBackend::applyFromEnvironment({"--at-login"}, std::nullopt);
    EXPECT_EQ(backend(), "/home/u/chosen.json");
    ::setenv("DOREDIZ_BACKEND", "/home/u/named.json", 1);
    // The same record is still in place, but the variable now holds a value, which must win over
    // the record.
    RecordedBackend::applyFromEnvironment({"--at-login"}, std::nullopt);
    EXPECT_EQ(backend(), "/home/u/named.json");
}

TEST_F(RecordedBackendLaunchTest, ACorruptRecordIsNamedInOneLineAndTheAppRunsAsBefore) {
    const fs::path path = folder / RecordedBackend::fileName;
    const struct {
        const char* what;
        std::string json;  // empty: something other than a file takes its place
        std::string said;  // empty: nothing said
    } cases[] = {
        {"cut short", R"({"app": ")" + self().string() + R"(", "backend": )",
         "is unusable (not a JSON object)"},
        {"a relative table", R"({"app": ")" + self().string() + R"(", "backend": "t.json"})",
         "is unusable (the \"backend\" is not an absolute path)"},
        {"no app", R"({"backend": "/home/u/t.json"})", "is unusable (no absolute \"app\")"},
        {"a folder in its place", "", "is not a regular file"},
        {"too large", R"({"app": ")" + std::string(20000, 'a') + R"("})", "is too large"},
        // Not corrupt: another build's record, and none at all.
        {"another app's", R"({"app": "/usr/bin/true", "backend": "/home/u/t.json"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case may have left a file or, after "a folder in its place", a directory. A
        // leftover directory would stop record() from writing the "too large" file, so either kind
        // is removed.
        fs::remove_all(path);
        if (c.json.empty()) {
            fs::create_directory(path);
        } else {
            record(c.json);
        }
        testing::internal::CaptureStderr();
        RecordedBackend::applyFromEnvironment({"--at-login"}, std::nullopt);
        const std::string said = testing::internal::GetCapturedStderr();
        // The variable is not reset between cases, so a value set by one case would also fail the
        // ones after it.
        EXPECT_EQ(backend(), "");
        if (c.said.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said, "dorediz: the recorded backend choice " + path.string() + " " + c.said +
                                "; the app runs against its own table until scripts/run records a "
                                "choice again\n");
        }
    }
    // With no record at all the launch must stay silent, as that is not an error.
    fs::remove_all(path);
    testing::internal::CaptureStderr();
    RecordedBackend::applyFromEnvironment({"--at-login"}, std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(RecordedBackendLaunchTest, ALauncherThatCannotStartLeavesTheAppAsItWas) {
    // The launcher path is absolute, so the record itself is accepted and the failure comes only
    // when the program is started. The call then returns, and neither handover variable may remain
    // set.
    record(R"({"app": ")" + self().string() + R"(", "launcher": ["/no/such/launcher", "--bin", "/b"]})");
    RecordedBackend::applyFromEnvironment({"--at-login"}, std::string("dorediz://auth?token=t"));
    EXPECT_EQ(backend(), "");
    EXPECT_EQ(std::getenv(RecordedBackend::relaunchName), nullptr);
    EXPECT_EQ(std::getenv(RecordedBackend::urlName), nullptr);
}

TEST_F(RecordedBackendLaunchTest, TheLauncherReplacesTheAppWithItsArguments) {
    // The launcher, a shell that writes what it was given, in a child: the exec replaces it.
    const fs::path out = folder / "launched";
    // After -c and its script, sh takes the next word, here "sh", as $0. Whatever the app appends
    // to the recorded launcher therefore lands in $*, which the script writes out with the two
    // handover variables.
    record(R"({"app": ")" + self().string() + R"(", "launcher": ["/bin/sh", "-c", )"
           R"("echo \"$* $DOREDIZ_RECORDED_LAUNCH $DOREDIZ_LAUNCH_URL\" > )" + out.string() + R"(", "sh"]})");
    const pid_t child = ::fork();
    if (child == 0) {
        // On success this call does not return. The exit with 3 is reached only when no exec
        // happened, and it keeps the child from running on through the parent's tests.
        RecordedBackend::applyFromEnvironment({"--at-login"}, std::string("dorediz://open"));
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 0 is the shell's own status, which tells a real replacement apart from the child's fallback
    // of 3.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string line;
    std::getline(std::ifstream(out), line);
    // "-- --at-login" is $*, so a "--" goes ahead of the app's arguments; 1 is the launch mark and
    // the rest is the URL.
    EXPECT_EQ(line, "-- --at-login 1 dorediz://open");
}

}  // namespace
}  // namespace dorediz::program
