#pragma once

// Keeps a page's requests to what it may reach: files only inside given folders, no requests
// to this machine or the local network (loopback, private, shared and link-local
// addresses, and names that resolve to them), and nothing but the web's own schemes. The
// page's requests are paused through the Fetch domain and continued or failed one by one.

#include <netinet/in.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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

    // The verdict on one URL. Host names are resolved through `resolver`.
    static RequestVerdict judge(const std::string& url, const RequestRules& rules,
                                const HostResolver& resolver);
    // Whether an address belongs to this machine or the local network.
    static bool isLocalAddress(const sockaddr_storage& address);
    // The system's resolver.
    static std::vector<sockaddr_storage> resolveHost(const std::string& host);

    // The URLs refused so far, oldest first (at most the last 64).
    std::vector<std::string> refused() const;

  private:
    void paused(const BrowserEvent& event);
    void answer(const std::string& requestId, const std::string& url, RequestVerdict verdict);

    BrowserPage& page_;
    RequestRules rules_;
    HostResolver resolver_;
    SerialQueue lookups_;
    int subscription_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> refused_;
};

}  // namespace dorediz::platform
