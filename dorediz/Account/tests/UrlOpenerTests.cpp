/*
 * Runs the program-based URL opener against a small shell script that records its arguments, to
 * show that a web address arrives whole as one argument and that other input is refused.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dorediz/Account/UrlOpener.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::account {
namespace {

TEST(ProgramUrlOpener, TheAddressIsTheProgramsOneArgumentAndOnlyWebAddressesGo) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("dorediz-opener-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto program = folder / "fake-xdg-open";
    const auto seen = folder / "arguments";
    {
        // The script writes a ".part" file and renames it at the end, so once the target name
        // exists its content is complete and the wait below can't lead to a half-written read.
        std::ofstream out(program);
        out << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" << seen.string()
            << ".part' && mv '" << seen.string() << ".part' '" << seen.string() << "'\n";
    }
    ::chmod(program.c_str(), 0700);

    ProgramUrlOpener opener(program.string());
    // A shell would split or run this; an argument vector hands it over whole.
    const QUrl url("https://signin.example/desktop-login?state=A&provider=google&x=$(touch%20pwned);b");
    ASSERT_TRUE(opener.open(url));
    ASSERT_TRUE(platform::testing::eventually([&] { return std::filesystem::exists(seen); }));
    std::ifstream in(seen);
    const std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One pair of brackets means one argument; a split address would show several pairs.
    EXPECT_EQ(arguments, "[" + url.toString(QUrl::FullyEncoded).toStdString() + "]");
    EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));

    for (const char* refused : {"file:///etc/passwd", "--help", "javascript:alert(1)", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(opener.open(QUrl(refused)));
    }
    // A program that can't be started must make open itself return false.
    EXPECT_FALSE(ProgramUrlOpener((folder / "missing").string()).open(url));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace dorediz::account
