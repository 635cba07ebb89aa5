#pragma once

// Keeps a page's requests to what it may reach: files only inside given folders, no requests
// to this machine or the local network (loopback, private, shared and link-local
// addresses, and names that resolve to them), and nothing but the web's own schemes. The
// page's requests (and those of its workers and out-of-process frames) are paused through
// the Fetch domain and continued or failed one by one.

#include <netinet/in.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/browser/BrowserPage.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::platform {

struct RequestRules {
    // "file:" URLs are allowed only below these folders (symbolic links resolved); none: no
    // file at all.
    std::vector<std::filesystem::path> fileRoots;
    // http, https and WebSockets to public addresses.
    bool allowPublicNetwork = true;
    // When set, what script can read of files (fetch, XHR, EventSource, documents in
    // frames) is only these files; pictures, style sheets, fonts, media and scripts still
    // load from anywhere below fileRoots. Workers never run then: their requests are out
    // of the interception's sight (pages should also forbid them: "worker-src 'none'").
    std::optional<std::vector<std::filesystem::path>> scriptReadableFiles;
    // When set, the main frame keeps this document: a navigation elsewhere is cancelled,
    // and a document that got replaced all the same (a blob, a data address) is loaded
    // again. Set with RequestGuard::keepDocument when the owner navigates.
    std::optional<std::string> keptDocument;
    // Local addresses let through all the same (a test's server on loopback); empty: none.
    std::function<bool(const sockaddr_storage&)> reachableLocal;
    // Refusals logged per page load; later ones are only counted.
    int logLimit = 20;

    // The rules of a page a model writes: it keeps `document`, loads files only below
    // `fileRoots`, and its script reads only the files named `readable` in those folders
    // (so no worker ever runs).
    static RequestRules containedPage(std::string document,
                                      std::vector<std::filesystem::path> fileRoots,
                                      const std::vector<std::string>& readable);
};

// Where a request comes from: the browser's resource type ("Document", "Image", "Fetch"…)
// and whether it is for the page's main frame.
struct RequestSource {
    std::string resourceType;
    bool mainFrame = false;
};

enum class RequestVerdict { allow, refuse };

// The addresses of a host name; empty when it does not resolve.
using HostResolver = std::function<std::vector<sockaddr_storage>(const std::string& host)>;

class RequestGuard {
  public:
    static constexpr const char* queueLabel = "com.revudizer.dorediz.browser.requests";

    // Starts guarding `page` (its requests pause until judged). `resolver` defaults to the
    // system's resolver.
    RequestGuard(BrowserPage& page, RequestRules rules, HostResolver resolver = {});
    ~RequestGuard();
    RequestGuard(const RequestGuard&) = delete;
    RequestGuard& operator=(const RequestGuard&) = delete;

    // Turns interception on; false when the browser refused.
    bool enable();
    // Contains a page: windows it opens are closed as they appear and its requests follow
    // `rules` (interception on). None, with `error` set, when the browser refuses either.
    static std::unique_ptr<RequestGuard> contain(BrowserPage& page, RequestRules rules,
                                                 std::string& error);

    // The verdict on one URL. Host names are resolved through `resolver`.
    static RequestVerdict judge(const std::string& url, const RequestRules& rules,
                                const HostResolver& resolver);
    static RequestVerdict judge(const std::string& url, const RequestSource& source,
                                const RequestRules& rules, const HostResolver& resolver);
    // The document the main frame keeps from now on (when the rules keep one).
    void keepDocument(const std::string& url);
    // Whether an address belongs to this machine or the local network.
    static bool isLocalAddress(const sockaddr_storage& address);
    // The system's resolver.
    static std::vector<sockaddr_storage> resolveHost(const std::string& host);

    // The URLs refused so far, oldest first (at most the last 64).
    std::vector<std::string> refused() const;
    // Refusals since the guard started, and how often the kept document was loaded again.
    int refusedCount() const;
    int refusalsLogged() const;
    int documentRestores() const;

  private:
    void paused(const BrowserEvent& event);
    void navigated(const BrowserEvent& event);
    void attached(const BrowserEvent& event);
    bool guarded(const std::string& sessionId) const;
    void answer(const std::string& session, const std::string& requestId, const std::string& url,
                RequestVerdict verdict, bool navigation);
    RequestRules rulesNow() const;

    BrowserPage& page_;
    RequestRules rules_;
    HostResolver resolver_;
    SerialQueue lookups_;
    int subscription_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> refused_;
    std::set<std::string> sessions_;  // attached workers and frames
    int refusedCount_ = 0;
    int loggedThisLoad_ = 0;
    int logged_ = 0;
    int restores_ = 0;
    int restoresOfThisDocument_ = 0;
    static constexpr int restoreLimit = 20;
};

}  // namespace dorediz::platform
