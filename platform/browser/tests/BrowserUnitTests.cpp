// The parts of the browser layer that need no browser: message framing, the command line
// and the request rules.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "platform/browser/ChromiumCommandLine.h"
#include "platform/browser/DevToolsFraming.h"
#include "platform/browser/RequestGuard.h"
#include "platform/browser/tests/BrowserTestSupport.h"

namespace dorediz::platform {
namespace {

using testing::PageFolder;

// The first read ends inside the second message: 8 bytes of JSON, a zero byte and 5 more bytes
// make 14. The splitter must hold back that remainder until the next read completes it. Two zero
// bytes in a row enclose an empty message, which differs from nullopt, meaning that nothing
// complete is waiting. The explicit lengths keep string_view from stopping at the first zero.
TEST(DevToolsFraming, SplitsMessagesAcrossAndWithinReads) {
    DevToolsFrameSplitter splitter;
    ASSERT_TRUE(splitter.feed(std::string_view("{\"id\":1}\0{\"id\"", 14)));
    EXPECT_EQ(splitter.next(), "{\"id\":1}");
    EXPECT_EQ(splitter.next(), std::nullopt);
    ASSERT_TRUE(splitter.feed(std::string_view(":2}\0\0{}\0", 8)));
    EXPECT_EQ(splitter.next(), "{\"id\":2}");
    EXPECT_EQ(splitter.next(), "");
    EXPECT_EQ(splitter.next(), "{}");
    EXPECT_EQ(splitter.next(), std::nullopt);
}

TEST(DevToolsFraming, RefusesAMessageOverItsLimit) {
    // Eight bytes without a terminator still fit, and the ninth goes over. The overflow is
    // remembered, and the partial message is not handed out.
    DevToolsFrameSplitter splitter(8);
    ASSERT_TRUE(splitter.feed("12345678"));
    EXPECT_FALSE(splitter.feed("9"));
    EXPECT_TRUE(splitter.overflowed());
    EXPECT_EQ(splitter.next(), std::nullopt);

    DevToolsFrameSplitter exact(8);
    // The terminator does not count towards the limit: nine bytes are fed, of which eight are
    // message.
    ASSERT_TRUE(exact.feed(std::string_view("12345678\0", 9)));
    EXPECT_EQ(exact.next(), "12345678");
}

TEST(ChromiumCommandLine, KeepsTheBrowserOffTheNetworkAndSandboxedUnlessRoot) {
    // The third argument says whether the browser runs as root. Chromium does not start as root
    // with its sandbox on, so --no-sandbox is expected in that case and must be absent for an
    // ordinary user.
    const auto user = ChromiumCommandLine::arguments("/tmp/p", {"--hide-scrollbars"}, false);
    const auto has = [](const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    for (const char* required :
         {"--headless", "--remote-debugging-pipe", "--user-data-dir=/tmp/p",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--no-first-run", "--disable-gpu", "--hide-scrollbars"}) {
        EXPECT_TRUE(has(user, required)) << required;
    }
    EXPECT_FALSE(has(user, "--no-sandbox"));
    EXPECT_EQ(user.back(), "about:blank");
    EXPECT_TRUE(has(ChromiumCommandLine::arguments("/tmp/p", {}, true), "--no-sandbox"));
    // The browser is driven through a pipe. A debugging port would let other programs on the
    // machine connect and control it.
    for (const auto& argument : user) {
        EXPECT_EQ(argument.find("remote-debugging-port"), std::string::npos);
    }
}

TEST(ChromiumCommandLine, ResolverRulesCoverTheLocalRanges) {
    const std::string rules = ChromiumCommandLine::localNetworkResolverRules();
    // The patterns are matched against host text and not as numeric ranges, so a range such as
    // 172.16 to 172.31 takes one rule per second number. The test checks both ends of each range
    // here and the neighbours just outside below, which must stay reachable.
    for (const char* pattern :
         {"MAP localhost ~NOTFOUND", "MAP 127.* ~NOTFOUND", "MAP 10.* ~NOTFOUND",
          "MAP 172.16.* ~NOTFOUND", "MAP 172.31.* ~NOTFOUND", "MAP 192.168.* ~NOTFOUND",
          "MAP 169.254.* ~NOTFOUND", "MAP 100.64.* ~NOTFOUND", "MAP 100.127.* ~NOTFOUND"}) {
        EXPECT_NE(rules.find(pattern), std::string::npos) << pattern;
    }
    EXPECT_EQ(rules.find("MAP 172.15."), std::string::npos);
    EXPECT_EQ(rules.find("MAP 172.32."), std::string::npos);
    EXPECT_EQ(rules.find("MAP 100.128."), std::string::npos);
}

TEST(ChromiumCommandLine, MergesFeatureLists) {
    // Chromium keeps the last value of a repeated switch, so two --disable-features arguments
    // would silently drop the first list. The test therefore expects a single merged one.
    const auto arguments = ChromiumCommandLine::arguments(
        "/p", {"--disable-features=A,B", "--enable-features=X", "--disable-features=C"}, false);
    // One list, the caller's features after the ones every browser goes without.
    const auto disabled = std::count_if(arguments.begin(), arguments.end(), [](const std::string& item) {
        return item.rfind("--disable-features=", 0) == 0;
    });
    EXPECT_EQ(disabled, 1);
    const auto list = std::find_if(arguments.begin(), arguments.end(), [](const std::string& item) {
        return item.rfind("--disable-features=", 0) == 0;
    });
    ASSERT_NE(list, arguments.end());
    // The suffix ",A,B,C" is 6 characters long, and its leading comma shows that something stands
    // before the caller's features. The size is tested first because size() - 6 would wrap round
    // on a shorter string.
    EXPECT_TRUE(list->size() > 6 && list->compare(list->size() - 6, 6, ",A,B,C") == 0) << *list;
    EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "--enable-features=X"), 1);

    std::vector<std::string> empty = {"--disable-features="};
    // Merging into an empty list must not leave a leading comma: the result is "Z" and not ",Z".
    ChromiumCommandLine::mergeList(empty, "disable-features", "Z");
    EXPECT_EQ(empty, std::vector<std::string>{"--disable-features=Z"});
}

// The setting, then $DOREDIZ_CHROMIUM, then the headless shell, then chromium on PATH.
TEST(ChromiumCommandLine, LocatesTheSettingOrPath) {
    PageFolder folder;
    // A setting that names an unusable file gives nullopt and does not fall through to the other
    // places, so a wrong setting is noticed rather than replaced.
    EXPECT_EQ(ChromiumCommandLine::locate((folder.path() / "missing").string()), std::nullopt);
    const auto notExecutable = folder.write("plain", "x");
    EXPECT_EQ(ChromiumCommandLine::locate(notExecutable.string()), std::nullopt);
    // The same file, now with the execute bit, is accepted, so the refusal before was due to its
    // permissions.
    std::filesystem::permissions(notExecutable, std::filesystem::perms::owner_all);
    EXPECT_EQ(ChromiumCommandLine::locate(notExecutable.string()), notExecutable.string());

    const char* given = std::getenv("DOREDIZ_CHROMIUM");
    // Copied into a string because the pointer from getenv may no longer be valid after the setenv
    // and unsetenv calls below.
    const std::optional<std::string> saved = given ? std::optional<std::string>(given) : std::nullopt;
    const auto other = folder.write("other", "x");
    std::filesystem::permissions(other, std::filesystem::perms::owner_all);
    ::setenv("DOREDIZ_CHROMIUM", other.c_str(), 1);
    EXPECT_EQ(ChromiumCommandLine::locate(), other.string());
    // With both the setting and the variable usable, the setting wins.
    EXPECT_EQ(ChromiumCommandLine::locate(notExecutable.string()), notExecutable.string());
    ::unsetenv("DOREDIZ_CHROMIUM");
    const auto found = ChromiumCommandLine::locate();
    // Put back before the ASSERT that follows, which returns from the test on failure and would
    // leave the variable unset for later tests in the process.
    if (saved) {
        ::setenv("DOREDIZ_CHROMIUM", saved->c_str(), 1);
    }
    ASSERT_TRUE(found.has_value()) << "chromium is not on PATH";
    if (::access(ChromiumCommandLine::debianHeadlessShell, X_OK) == 0) {
        EXPECT_EQ(*found, ChromiumCommandLine::debianHeadlessShell);
    }
}

class RequestRulesTest : public ::testing::Test {
  protected:
    static sockaddr_storage v4(const char* text) {
        sockaddr_storage storage{};
        auto& address = reinterpret_cast<sockaddr_in&>(storage);
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, text, &address.sin_addr);
        return storage;
    }
    // Judges a URL with a made-up resolver, so the results do not depend on DNS. One name has a
    // public and a private address, one only a public address, and every other name resolves to
    // nothing.
    RequestVerdict judge(const std::string& url) const {
        return RequestGuard::judge(url, rules, [](const std::string& host) {
            if (host == "intranet.example") {
                return std::vector<sockaddr_storage>{v4("93.184.216.34"), v4("10.1.2.3")};
            }
            if (host == "public.example") {
                return std::vector<sockaddr_storage>{v4("93.184.216.34")};
            }
            return std::vector<sockaddr_storage>{};
        });
    }

    void SetUp() override {
        folder.write("page/overlay.html", "<p>");
        folder.write("secret.txt", "s");
        // A link that lies inside the allowed folder but points out of it, for checking that the
        // target and not the link's place decides.
        std::filesystem::create_symlink(folder.path() / "secret.txt",
                                        folder.path() / "page" / "link.txt");
        rules.fileRoots = {folder.path() / "page"};
    }

    PageFolder folder;
    RequestRules rules;
};

TEST_F(RequestRulesTest, FilesOnlyInsideThePageFolder) {
    const std::string page = "file://" + (folder.path() / "page").string();
    const std::string outside = "file://" + folder.path().string();
    // The query and fragment do not belong to the path, and a file that does not exist yet is
    // still allowed. Dots are resolved after percent-decoding, so %2e%2e counts as "..". The
    // "-other" case starts with the folder's full text without being inside it, which a plain
    // prefix comparison would let through.
    const struct {
        std::string url;
        RequestVerdict verdict;
    } cases[] = {
        {page + "/overlay.html", RequestVerdict::allow},
        {page + "/files/not-yet.png?v=2#x", RequestVerdict::allow},
        {page + "/sub/../overlay.html", RequestVerdict::allow},
        {page, RequestVerdict::allow},
        {outside + "/secret.txt", RequestVerdict::refuse},
        {page + "/../secret.txt", RequestVerdict::refuse},
        {page + "/%2e%2e/secret.txt", RequestVerdict::refuse},
        {page + "/link.txt", RequestVerdict::refuse},  // a link out of the folder
        {page + "%00/overlay.html", RequestVerdict::refuse},
        {page + "-other/overlay.html", RequestVerdict::refuse},
        {"file:///etc/passwd", RequestVerdict::refuse},
        {"file://otherhost" + (folder.path() / "page/overlay.html").string(),
         RequestVerdict::refuse},
        {"file://localhost" + (folder.path() / "page/overlay.html").string(),
         RequestVerdict::allow},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(judge(item.url), item.verdict) << item.url;
    }
    // With no roots there is no folder to be inside, so a file accepted a moment ago is refused.
    rules.fileRoots.clear();
    EXPECT_EQ(judge(page + "/overlay.html"), RequestVerdict::refuse);
}

TEST(RequestGuardAddresses, EveryAddressOfThisMachineIsLocalInEverySpelling) {
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    int seen = 0;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr ||
            (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6)) {
            continue;
        }
        sockaddr_storage address{};
        // The copy length follows the family, because the kernel's entry is shorter than
        // sockaddr_storage and copying the full size would read past its end.
        std::memcpy(
            &address, entry->ifa_addr,
            entry->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        EXPECT_TRUE(RequestGuard::isLocalAddress(address)) << entry->ifa_name;
        if (entry->ifa_addr->sa_family == AF_INET) {
            // The same address as IPv4-mapped, -compatible and NAT64 IPv6.
            const auto& four = reinterpret_cast<const sockaddr_in&>(address);
            for (const std::uint8_t prefix : {0xff, 0x00, 0x9b}) {
                sockaddr_storage storage{};
                auto& six = reinterpret_cast<sockaddr_in6&>(storage);
                six.sin6_family = AF_INET6;
                if (prefix == 0xff) {
                    six.sin6_addr.s6_addr[10] = 0xff;
                    six.sin6_addr.s6_addr[11] = 0xff;
                } else if (prefix == 0x9b) {
                    six.sin6_addr.s6_addr[1] = 0x64;
                    six.sin6_addr.s6_addr[2] = 0xff;
                    six.sin6_addr.s6_addr[3] = 0x9b;
                }
                // The IPv4 address fills the last four bytes. Both sides are in network order, so
                // the bytes are copied unchanged.
                std::memcpy(&six.sin6_addr.s6_addr[12], &four.sin_addr, 4);
                EXPECT_TRUE(RequestGuard::isLocalAddress(storage))
                    << entry->ifa_name << " " << int(prefix);
            }
        }
        ++seen;
    }
    ::freeifaddrs(list);
    // Without this the test would pass on an empty list, having checked nothing.
    EXPECT_GT(seen, 0);
}

TEST_F(RequestRulesTest, ScriptReadsOnlyItsFilesAndTheMainFrameKeepsItsDocument) {
    const std::string page = "file://" + (folder.path() / "page").string();
    rules.scriptReadableFiles =
        std::vector<std::filesystem::path>{folder.path() / "page/cues.json"};
    rules.keptDocument = page + "/overlay.html";
    // The flag in the source marks the main frame. A file that script may not read is refused for
    // each type that could hand its content to script, and also for "Other" and an empty type, so
    // an unknown type falls on the refusing side. Pictures, styles, fonts and media stay allowed,
    // but only inside the folder. The kept document is recognised in other spellings: %6F decodes
    // to "o".
    const struct {
        std::string url;
        RequestSource source;
        RequestVerdict verdict;
    } cases[] = {
        {page + "/cues.json?v=3", {"Fetch", false}, RequestVerdict::allow},
        {page + "/cues.json", {"XHR", false}, RequestVerdict::allow},
        {page + "/files/contract.pdf", {"Fetch", false}, RequestVerdict::refuse},
        {page + "/files/contract.pdf", {"XHR", false}, RequestVerdict::refuse},
        {page + "/files/contract.pdf", {"EventSource", false}, RequestVerdict::refuse},
        {page + "/files/contract.pdf", {"Other", false}, RequestVerdict::refuse},
        {page + "/files/contract.pdf", {"Document", false}, RequestVerdict::refuse},
        {page + "/files/contract.pdf", {"", false}, RequestVerdict::refuse},
        {page + "/files/a.png", {"Image", false}, RequestVerdict::allow},
        {page + "/files/a.css", {"Stylesheet", false}, RequestVerdict::allow},
        {page + "/files/a.woff2", {"Font", false}, RequestVerdict::allow},
        {page + "/files/a.mp4", {"Media", false}, RequestVerdict::allow},
        {page + "/files/../../secret.txt", {"Image", false}, RequestVerdict::refuse},
        {page + "/overlay.html?v=2", {"Document", true}, RequestVerdict::allow},
        {page + "/%6Fverlay.html", {"Document", true}, RequestVerdict::allow},
        {"file://localhost" + (folder.path() / "page/overlay.html").string(),
         {"Document", true},
         RequestVerdict::allow},
        {page + "/files/contract.pdf", {"Document", true}, RequestVerdict::refuse},
        {"https://public.example/", {"Document", true}, RequestVerdict::refuse},
        {"https://public.example/", {"Document", false}, RequestVerdict::allow},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.url + " " + item.source.resourceType);
        EXPECT_EQ(RequestGuard::judge(item.url, item.source, rules,
                                      [](const std::string&) {
                                          // Every name resolves to a public address here, so a
                                          // refused web URL can only be due to the frame rule.
                                          // That is why the same address passes in a subframe and
                                          // fails in the main frame.
                                          return std::vector<sockaddr_storage>{v4("93.184.216.34")};
                                      }),
                  item.verdict);
    }
}

TEST_F(RequestRulesTest, AContainedPageKeepsItsDocumentAndScriptReadsOnlyTheNamedFiles) {
    const std::string page = "file://" + (folder.path() / "page").string();
    const RequestRules contained = RequestRules::containedPage(
        "about:blank", {folder.path() / "page", folder.path() / "other"}, {"cues.json"});
    EXPECT_EQ(contained.keptDocument, "about:blank");
    EXPECT_EQ(contained.fileRoots,
              (std::vector<std::filesystem::path>{folder.path() / "page", folder.path() / "other"}));
    // Each readable name is looked for in each folder, so two folders and one name give two paths.
    EXPECT_EQ(contained.scriptReadableFiles,
              (std::vector<std::filesystem::path>{folder.path() / "page" / "cues.json",
                                                  folder.path() / "other" / "cues.json"}));
    // Without folders (the cue canvas) no file loads, and script reads none.
    const RequestRules bare = RequestRules::containedPage("about:blank", {}, {"cues.json"});
    const auto none = [](const std::string&) { return std::vector<sockaddr_storage>{}; };
    EXPECT_EQ(bare.scriptReadableFiles, std::vector<std::filesystem::path>{});
    EXPECT_EQ(RequestGuard::judge(page + "/overlay.html", {"Image", false}, bare, none),
              RequestVerdict::refuse);
    // Refused for being a main frame navigation away from about:blank, even though the address is
    // not local.
    EXPECT_EQ(RequestGuard::judge("https://public.example/", {"Document", true}, bare, none),
              RequestVerdict::refuse);
    // A data URL carries its content within itself, so it touches neither a file nor the network
    // and passes without any folder.
    EXPECT_EQ(RequestGuard::judge("data:image/png;base64,AA", {"Image", false}, bare, none),
              RequestVerdict::allow);
}

TEST_F(RequestRulesTest, NoRequestsToThisMachineOrTheLocalNetwork) {
    // Hosts are judged by the address they mean and not by how they are written: case, a trailing
    // dot, a user name before '@', and hex or decimal forms change nothing. A name that does not
    // resolve is allowed, as it leads to no address, while one private address among several is
    // enough to refuse. WebSocket URLs follow the same rules, and schemes such as ftp and chrome
    // are refused whatever their host.
    const struct {
        const char* url;
        RequestVerdict verdict;
    } cases[] = {
        {"https://public.example/data.json", RequestVerdict::allow},
        {"http://93.184.216.34/", RequestVerdict::allow},
        {"https://[2606:2800:220:1::1]/", RequestVerdict::allow},
        {"https://unresolvable.example/", RequestVerdict::allow},
        {"data:text/plain,hi", RequestVerdict::allow},
        {"blob:file:///1234", RequestVerdict::allow},
        {"http://localhost:8080/", RequestVerdict::refuse},
        {"http://app.localhost/", RequestVerdict::refuse},
        {"http://LOCALHOST./", RequestVerdict::refuse},
        {"http://127.0.0.1:9/x", RequestVerdict::refuse},
        {"http://127.1/", RequestVerdict::refuse},
        {"http://0x7f000001/", RequestVerdict::refuse},
        {"http://2130706433/", RequestVerdict::refuse},
        {"http://0.0.0.0/", RequestVerdict::refuse},
        {"http://10.0.0.8/", RequestVerdict::refuse},
        {"http://172.20.1.1/", RequestVerdict::refuse},
        {"http://192.168.1.1/", RequestVerdict::refuse},
        {"http://169.254.169.254/latest/meta-data", RequestVerdict::refuse},
        {"http://100.64.0.1/", RequestVerdict::refuse},
        {"http://user@127.0.0.1/", RequestVerdict::refuse},
        {"http://[::1]/", RequestVerdict::refuse},
        {"http://[::ffff:127.0.0.1]/", RequestVerdict::refuse},
        {"http://[fe80::1]/", RequestVerdict::refuse},
        {"http://[fd00::1]/", RequestVerdict::refuse},
        {"https://intranet.example/", RequestVerdict::refuse},  // one address is private
        {"wss://public.example/socket", RequestVerdict::allow},
        {"ws://127.0.0.1:8080/", RequestVerdict::refuse},
        {"ws://localhost/", RequestVerdict::refuse},
        {"ftp://public.example/", RequestVerdict::refuse},
        {"chrome://settings", RequestVerdict::refuse},
        {"nonsense", RequestVerdict::refuse},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(judge(item.url), item.verdict) << item.url;
    }
    // Switching the public network off refuses a URL that was allowed in the table above.
    rules.allowPublicNetwork = false;
    EXPECT_EQ(judge("https://public.example/"), RequestVerdict::refuse);
}

TEST_F(RequestRulesTest, ALocalAddressTheRulesLetThroughIsTheOnlyOne) {
    rules.reachableLocal = [](const sockaddr_storage& address) {
        return address.ss_family == AF_INET &&
               ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) == 0x7F000001;
    };
    const struct {
        const char* url;
        RequestVerdict verdict;
    } cases[] = {
        {"http://127.0.0.1:8080/page", RequestVerdict::allow},
        {"http://127.1/", RequestVerdict::allow},  // the same address, spelt short
        {"http://127.0.0.2/", RequestVerdict::refuse},
        {"http://localhost:8080/", RequestVerdict::refuse},  // names of this machine stay refused
        {"http://10.0.0.8/", RequestVerdict::refuse},
        {"https://intranet.example/", RequestVerdict::refuse},
        {"https://public.example/", RequestVerdict::allow},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(judge(item.url), item.verdict) << item.url;
    }
}

}  // namespace
}  // namespace dorediz::platform
