/*
 * Decides for each paused request of a page whether it may go on, and brings the page back when it
 * leaves the one document its rules may name. Browser events enter through the subscription made
 * in the constructor: paused() hands the request to judge(), directly or by way of the lookup
 * queue, and answer() sends the verdict to the browser. attached() extends the interception to
 * child targets. Rules, sessions and counters are used from the event thread and the queue, so
 * mutex_ protects them. The constructor alone intercepts nothing; enable() turns it on, and
 * contain() does both.
 */
#include "platform/browser/RequestGuard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "platform/system/Log.h"

namespace dorediz::platform {

namespace {

const Log& log() {
    static const Log instance("com.revudizer.dorediz", "browser");
    return instance;
}

// ASCII and locale lower case, byte by byte. The lambda takes unsigned char because std::tolower
// is undefined for negative values, which a plain char can have.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Percent-decoding; none for a broken escape or an encoded NUL.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two digits must follow the sign: "%41" has size 3 and passes at i = 0, while "%4" has
        // size 2 and is broken.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            return std::nullopt;
        }
        // Decoded once only: "%2541" becomes "%41" and not "A".
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Compares whole path components, not characters, so "/data/site2" is not inside "/data/site",
// though the text begins alike. The root counts as inside itself. Both paths must be canonical
// already, since ".." is compared like any other name.
bool inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) {
            continue;  // a trailing separator
        }
        if (p == path.end() || *p != *r) {
            return false;
        }
    }
    return true;
}

// The file a "file:" URL's rest ("//host/path" or "/path") names, symbolic links resolved
// as far as they exist; none for another host or a broken address.
std::optional<std::filesystem::path> fileTarget(std::string_view rest) {
    if (rest.rfind("//", 0) == 0) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        const std::string host = lower(std::string(rest.substr(0, slash)));
        if (!host.empty() && host != "localhost") {
            return std::nullopt;
        }
        rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    // The query is cut off before decoding, so an encoded question mark ("%3F") stays part of the
    // file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto decoded = percentDecoded(rest);
    if (!decoded || decoded->empty() || decoded->front() != '/') {
        return std::nullopt;
    }
    std::error_code error;
    // Decoding comes first, so "%2e%2e" is already ".." here and is resolved along with the
    // symbolic links. The weak form also accepts a path whose last parts do not exist.
    auto target = std::filesystem::weakly_canonical(*decoded, error);
    if (error) {
        return std::nullopt;
    }
    return target;
}

// Allows a file that lies in one of the root folders once links are resolved on both sides; a link
// inside a root that points out of it is therefore refused. Without roots no file is allowed.
RequestVerdict judgeFile(std::string_view rest, const RequestRules& rules) {
    if (rules.fileRoots.empty()) {
        return RequestVerdict::refuse;
    }
    const auto target = fileTarget(rest);
    if (!target) {
        return RequestVerdict::refuse;
    }
    std::error_code error;
    for (const auto& folder : rules.fileRoots) {
        const auto root = std::filesystem::weakly_canonical(folder, error);
        // A root that cannot be resolved is passed over. An empty one must be too: it has no
        // components to compare, so inside() would accept every file.
        if (!error && !root.empty() && inside(*target, root)) {
            return RequestVerdict::allow;
        }
    }
    return RequestVerdict::refuse;
}

// Reads a host written as an address, so that it can be judged without a lookup; none means it is
// to be treated as a name. The port stays zero in the result.
std::optional<sockaddr_storage> literalAddress(const std::string& host) {
    sockaddr_storage storage{};
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
        auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
        if (::inet_pton(AF_INET6, bare.c_str(), &six->sin6_addr) == 1) {
            six->sin6_family = AF_INET6;
            return storage;
        }
        return std::nullopt;
    }
    // inet_aton also reads the short and octal forms ("127.1", "0x7f.1") browsers accept.
    in_addr four{};
    if (::inet_aton(bare.c_str(), &four) != 0) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_addr = four;
        return storage;
    }
    // A lone number ("2130706433") is an IPv4 address to a browser too.
    if (!bare.empty() &&
        std::all_of(bare.begin(), bare.end(), [](unsigned char c) { return std::isdigit(c); })) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(static_cast<std::uint32_t>(std::stoull(bare.substr(0, 12))));
        return storage;
    }
    return std::nullopt;
}

bool localIPv4(std::uint32_t address) {
    const auto in = [address](std::uint32_t network, int bits) {
        // A shift by 32 bits would be undefined for a 32-bit value, hence the separate case for 0
        // bits.
        const std::uint32_t mask = bits == 0 ? 0 : ~0u << (32 - bits);
        return (address & mask) == network;
    };
    return in(0x00000000, 8) ||   // "this network"
           in(0x0A000000, 8) ||   // private
           in(0x64400000, 10) ||  // shared (carrier-grade NAT)
           in(0x7F000000, 8) ||   // loopback
           in(0xA9FE0000, 16) ||  // link-local
           in(0xAC100000, 12) ||  // private
           in(0xC0A80000, 16) ||  // private
           in(0xE0000000, 3);     // multicast, reserved and broadcast
}

// Whether an address is one of this machine's own (any interface, whatever its range).
// Asked afresh each time: interfaces come and go.
bool ownAddress(int family, const void* bytes) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        // An interface may have no address at all, in which case ifa_addr is null.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != family) {
            continue;
        }
        if (family == AF_INET) {
            found = std::memcmp(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                                bytes, 4) == 0;
        } else {
            found = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr,
                                bytes, 16) == 0;
        }
    }
    ::freeifaddrs(list);
    return found;
}

// localIPv4 wants host byte order, ownAddress the bytes as they stand in a socket address; the
// conversion here serves the second.
bool localOrOwnIPv4(std::uint32_t address) {
    const std::uint32_t network = htonl(address);
    return localIPv4(address) || ownAddress(AF_INET, &network);
}

}  // namespace

bool RequestGuard::isLocalAddress(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return localOrOwnIPv4(ntohl(v4.sin_addr.s_addr));
    }
    if (address.ss_family != AF_INET6) {
        // A family that cannot be judged counts as local, so callers refuse it.
        return true;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    const std::uint8_t* b = v6.sin6_addr.s6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr) || IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) {
        return true;
    }
    // Mapped, compatible and NAT64 forms carry an IPv4 address in their last four bytes.
    static const std::uint8_t nat64[12] = {0x00, 0x64, 0xff, 0x9b};
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) || IN6_IS_ADDR_V4COMPAT(&v6.sin6_addr) ||
        std::memcmp(b, nat64, 12) == 0) {
        const std::uint32_t v4 = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) |
                                 (std::uint32_t{b[14]} << 8) | b[15];
        return localOrOwnIPv4(v4);
    }
    // The masks cover whole ranges: 0xFE clears the lowest bit, so first bytes FC and FD both
    // match, and 0xC0 keeps the top two bits, so FE80 to FEBF is link-local and FEC0 to FEFF
    // site-local.
    return ownAddress(AF_INET6, b) || (b[0] & 0xFE) == 0xFC ||  // unique local
           (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) ||           // link-local
           (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) ||           // site-local (deprecated)
           b[0] == 0xFF;                                        // multicast
}

// Returns IPv4 and IPv6 addresses with port zero, in the system's order. A failed lookup gives an
// empty list, which the callers read differently: the proxy reports the host as unreachable,
// judge() lets the request go on.
std::vector<sockaddr_storage> RequestGuard::resolveHost(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<sockaddr_storage> addresses;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return addresses;
    }
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        sockaddr_storage storage{};
        std::memcpy(&storage, entry->ai_addr,
                    std::min<std::size_t>(entry->ai_addrlen, sizeof storage));
        addresses.push_back(storage);
    }
    ::freeaddrinfo(found);
    return addresses;
}

RequestVerdict RequestGuard::judge(const std::string& url, const RequestRules& rules,
                                   const HostResolver& resolver) {
    return judge(url, RequestSource{}, rules, resolver);
}

namespace {

// Resource types whose file content the page's script cannot read back.
bool loadsWithoutReading(const RequestSource& source) {
    static const char* const types[] = {"Stylesheet", "Image",  "Media",
                                        "Font",       "Script", "TextTrack"};
    // The page's own document may load from any root. A document in a sub-frame does not pass here
    // and has to be in the list of script-readable files.
    if (source.resourceType == "Document") {
        return source.mainFrame;
    }
    // The searched value is a std::string, so the entries are compared by content, not by pointer.
    // The spelling is that of the DevTools protocol, with its capitals.
    return std::find(std::begin(types), std::end(types), source.resourceType) != std::end(types);
}

// The address without its query and fragment.
std::string_view withoutQuery(std::string_view url) {
    return url.substr(0, url.find_first_of("?#"));
}

// Whether two addresses name the same document: the same file however it is spelt, or the
// same address up to its query and fragment.
bool sameDocument(std::string_view a, std::string_view b) {
    const auto isFile = [](std::string_view url) {
        return lower(std::string(url.substr(0, 5))) == "file:";
    };
    // File addresses are compared by their resolved targets. If either has none, they do not count
    // as the same, even when the texts are equal.
    if (isFile(a) && isFile(b)) {
        const auto first = fileTarget(a.substr(5));
        const auto second = fileTarget(b.substr(5));
        return first && second && *first == *second;
    }
    return withoutQuery(a) == withoutQuery(b);
}

}  // namespace

// Checks from the narrowest rule to the widest: kept document, scheme, file rules, then host and
// addresses. An address that cannot be taken apart is refused. For network schemes this may call
// the resolver and block, so paused() runs those on the lookup queue.
RequestVerdict RequestGuard::judge(const std::string& url, const RequestSource& source,
                                   const RequestRules& rules, const HostResolver& resolver) {
    // Applies to main-frame documents only; sub-frames and other resources go on to the rules
    // below. It comes before the scheme check, so a kept document also rules out "data:" and
    // "about:" documents here.
    if (source.mainFrame && source.resourceType == "Document" && rules.keptDocument &&
        !sameDocument(url, *rules.keptDocument)) {
        return RequestVerdict::refuse;
    }
    const auto colon = url.find(':');
    if (colon == std::string::npos) {
        return RequestVerdict::refuse;
    }
    const std::string scheme = lower(url.substr(0, colon));
    const std::string_view rest = std::string_view(url).substr(colon + 1);
    // These schemes name no host and no file: the content is in the address itself or already in
    // the browser.
    if (scheme == "data" || scheme == "blob" || scheme == "about") {
        return RequestVerdict::allow;
    }
    if (scheme == "file") {
        const RequestVerdict verdict = judgeFile(rest, rules);
        // A file outside the roots is refused first; the script list can narrow the roots but not
        // widen them. When the list is not set, the roots alone decide.
        if (verdict == RequestVerdict::refuse || !rules.scriptReadableFiles ||
            loadsWithoutReading(source)) {
            return verdict;
        }
        // Script reads only the files it is given, never the user's files beside them.
        const auto target = fileTarget(rest);
        for (const auto& file : *rules.scriptReadableFiles) {
            std::error_code error;
            const auto readable = std::filesystem::weakly_canonical(file, error);
            if (target && !error && readable == *target) {
                return RequestVerdict::allow;
            }
        }
        return RequestVerdict::refuse;
    }
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") {
        return RequestVerdict::refuse;
    }
    if (!rules.allowPublicNetwork || rest.rfind("//", 0) != 0) {
        return RequestVerdict::refuse;
    }
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string host;
    // An IPv6 host contains colons itself, so it is cut at the bracket and not at the port's
    // colon. The brackets are kept because literalAddress recognises IPv6 by them.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return RequestVerdict::refuse;
        }
        host = std::string(authority.substr(0, close + 1));
    } else {
        host = std::string(authority.substr(0, authority.find(':')));
    }
    host = lower(host);
    // A trailing dot marks a fully qualified name, so "localhost." means "localhost" and would
    // otherwise slip past the comparison below.
    while (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    if (host.empty() || host == "localhost" ||
        (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0)) {
        // Names under ".localhost" count as this machine as well: "app.localhost" has 13
        // characters, and its last 10 match.
        return RequestVerdict::refuse;
    }
    // A local address passes only if the rules supply reachableLocal and it accepts the address.
    // It sees port zero, as the port of the URL is not carried along.
    const auto refused = [&rules](const sockaddr_storage& address) {
        return isLocalAddress(address) && !(rules.reachableLocal && rules.reachableLocal(address));
    };
    if (const auto literal = literalAddress(host)) {
        return refused(*literal) ? RequestVerdict::refuse : RequestVerdict::allow;
    }
    // One refused address is enough to refuse the name, since the browser may choose any of them.
    const auto addresses = (resolver ? resolver : HostResolver(resolveHost))(host);
    for (const auto& address : addresses) {
        if (refused(address)) {
            return RequestVerdict::refuse;
        }
    }
    // A name that does not resolve fails in the browser all the same.
    return RequestVerdict::allow;
}

RequestGuard::RequestGuard(BrowserPage& page, RequestRules rules, HostResolver resolver)
    : page_(page),
      rules_(std::move(rules)),
      resolver_(resolver ? std::move(resolver) : HostResolver(resolveHost)),
      lookups_(queueLabel, QueuePriority::userInitiated, page.browser().clock()) {
    // Workers and frames of their own process are targets of their own: each is guarded
    // the same way before it may run (auto-attached, waiting for the debugger).
    subscription_ = page_.browser().subscribe([this](const BrowserEvent& event) {
        // The subscription is for the whole browser, so events of other pages arrive here too and
        // must be ignored.
        if (!guarded(event.sessionId)) {
            return;
        }
        if (event.method == "Fetch.requestPaused") {
            paused(event);
        } else if (event.method == "Page.frameNavigated" && event.sessionId == page_.sessionId()) {
            navigated(event);
        } else if (event.method == "Target.attachedToTarget") {
            attached(event);
        } else if (event.method == "Target.detachedFromTarget") {
            std::lock_guard lock(mutex_);
            // The event's own session is the parent; the one that has ended is named in the
            // parameters.
            sessions_.erase(event.params.value("sessionId", std::string()));
        }
    });
}

RequestGuard::~RequestGuard() {
    // Events stop before the queue does, because paused() puts work on the queue. The queued work
    // uses this object, so neither may outlive it.
    page_.browser().unsubscribe(subscription_);
    lookups_.shutdown(SerialQueue::Shutdown::drop);
}

namespace {

// The pattern "*" at the request stage pauses each request before anything is sent; it then waits
// until answer() continues or fails it.
const nlohmann::json& interception() {
    static const nlohmann::json params = {
        {"patterns", {{{"urlPattern", "*"}, {"requestStage", "Request"}}}}};
    return params;
}

// New child targets stay paused until told to run, which gives attached() time to set up their
// interception. With "flatten" they share this connection and are told apart by session id.
const nlohmann::json& autoAttach() {
    static const nlohmann::json params = {
        {"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
    return params;
}

}  // namespace

bool RequestGuard::guarded(const std::string& sessionId) const {
    if (sessionId == page_.sessionId()) {
        return true;
    }
    std::lock_guard lock(mutex_);
    return sessions_.count(sessionId) != 0;
}

// The readable names are taken in each root: two roots and three names give six files. An absolute
// name would replace the root, as std::filesystem's "/" does, so names should be relative.
RequestRules RequestRules::containedPage(std::string document,
                                         std::vector<std::filesystem::path> fileRoots,
                                         const std::vector<std::string>& readable) {
    RequestRules rules;
    rules.fileRoots = std::move(fileRoots);
    // Set even when no names are given: an empty list lets script read no file, while an unset one
    // leaves the roots as the only limit.
    rules.scriptReadableFiles.emplace();
    for (const auto& root : rules.fileRoots) {
        for (const std::string& name : readable) {
            rules.scriptReadableFiles->push_back(root / name);
        }
    }
    rules.keptDocument = std::move(document);
    return rules;
}

std::unique_ptr<RequestGuard> RequestGuard::contain(BrowserPage& page, RequestRules rules,
                                                    std::string& error) {
    // Comes before the guard because a window opened by the page is a page of its own, outside
    // this guard. A failure at either step returns null with `error` set, and the caller must not
    // load the page then.
    if (!page.closeOpenedWindows()) {
        error = "cannot watch for opened windows";
        return nullptr;
    }
    auto guard = std::make_unique<RequestGuard>(page, std::move(rules));
    if (!guard->enable()) {
        error = "request interception refused";
        return nullptr;
    }
    return guard;
}

// Uses calls that wait for their reply, so on true the interception is in force before the caller
// loads anything.
bool RequestGuard::enable() {
    auto reply = page_.call("Fetch.enable", interception());
    if (reply.ok()) {
        reply = page_.call("Target.setAutoAttach", autoAttach());
    }
    if (!reply.ok()) {
        log().error("request interception refused: {}", reply.error);
    }
    return reply.ok();
}

void RequestGuard::attached(const BrowserEvent& event) {
    const std::string session = event.params.value("sessionId", std::string());
    if (session.empty()) {
        return;
    }
    {
        // Registered before any command goes out: guarded() would otherwise drop the target's
        // first events, and a paused request would stay unanswered.
        std::lock_guard lock(mutex_);
        sessions_.insert(session);
    }
    Browser& browser = page_.browser();
    const auto info = event.params.find("targetInfo");
    const std::string type = info != event.params.end() && info->is_object()
                                 ? info->value("type", std::string())
                                 : std::string();
    if (type.find("worker") != std::string::npos && rulesNow().scriptReadableFiles) {
        // A worker's requests cannot be intercepted, and with file access it could read
        // every file beside the page: it stays waiting for the debugger and never runs.
        log().notice("a page worker is not started (its requests cannot be guarded)");
        return;
    }
    // In order on the target's session: interception is on before it runs.
    browser.send("Fetch.enable", interception(), session);
    // Targets can have children of their own, so the setting is passed on at each level.
    browser.send("Target.setAutoAttach", autoAttach(), session);
    browser.send("Runtime.runIfWaitingForDebugger", nlohmann::json::object(), session);
}

// A copy, so that judging, which may take as long as a name lookup, does not hold the mutex.
RequestRules RequestGuard::rulesNow() const {
    std::lock_guard lock(mutex_);
    return rules_;
}

// Changes the kept document only if there already is one; it does not begin keeping. Call it
// before navigating to the new address, since judge() refuses a main-frame document other than the
// kept one. The allowance of restores starts afresh.
void RequestGuard::keepDocument(const std::string& url) {
    std::lock_guard lock(mutex_);
    if (rules_.keptDocument) {
        rules_.keptDocument = url;
        restoresOfThisDocument_ = 0;
    }
}

void RequestGuard::paused(const BrowserEvent& event) {
    const std::string requestId = event.params.value("requestId", std::string());
    const auto request = event.params.find("request");
    const std::string url = request != event.params.end() && request->is_object()
                                ? request->value("url", std::string())
                                : std::string();
    // Without an id no answer can be addressed. A missing address, by contrast, is judged as an
    // empty string and refused.
    if (requestId.empty()) {
        return;
    }
    RequestSource source;
    source.resourceType = event.params.value("resourceType", std::string());
    // In the DevTools protocol the main frame's id equals the target's id. The session is compared
    // too, so a child target's requests are not taken for the page's own.
    source.mainFrame = event.sessionId == page_.sessionId() &&
                       event.params.value("frameId", std::string()) == page_.targetId();
    const std::string session = event.sessionId;
    const bool navigation = source.mainFrame && source.resourceType == "Document";
    const auto colon = url.find(':');
    const std::string scheme = colon == std::string::npos ? "" : lower(url.substr(0, colon));
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
        // Name lookups may take a while: off the connection thread.
        lookups_.async([this, session, requestId, url, source, navigation] {
            answer(session, requestId, url, judge(url, source, rulesNow(), resolver_), navigation);
        });
        return;
    }
    answer(session, requestId, url, judge(url, source, rulesNow(), resolver_), navigation);
}

void RequestGuard::navigated(const BrowserEvent& event) {
    const auto frame = event.params.find("frame");
    // A frame with a parent is a sub-frame, and its navigations do not concern the kept document.
    if (frame == event.params.end() || !frame->is_object() || frame->contains("parentId")) {
        return;
    }
    const std::string url = frame->value("url", std::string());
    std::optional<std::string> kept;
    {
        std::lock_guard lock(mutex_);
        // A new main-frame load gets a new allowance of logged refusals, even when the page is
        // then sent back.
        loggedThisLoad_ = 0;
        kept = rules_.keptDocument;
        // A frame with an unreachable URL is the browser's error page for a failed load. Loading
        // again from here would only repeat the failure.
        if (!kept || sameDocument(url, *kept) ||
            !frame->value("unreachableUrl", std::string()).empty()) {
            return;
        }
        // Never a loop of loads, should the document itself lead elsewhere.
        if (++restoresOfThisDocument_ > restoreLimit) {
            if (restoresOfThisDocument_ == restoreLimit + 1) {
                log().error("the page keeps leaving its document; no longer loading it again");
            }
            return;
        }
        ++restores_;
    }
    // The page replaced its own document (a blob or data address the interception never
    // sees): it gets its own back.
    log().notice("the page left its document for {}; loading {} again", url.substr(0, 200),
                 kept->substr(0, 200));
    page_.send("Page.navigate", {{"url", *kept}});
}

// Runs on the event thread or the lookup queue. It has to end in one of the two commands, or the
// request would hang in the browser.
void RequestGuard::answer(const std::string& session, const std::string& requestId,
                          const std::string& url, RequestVerdict verdict, bool navigation) {
    Browser& browser = page_.browser();
    if (verdict == RequestVerdict::allow) {
        browser.send("Fetch.continueRequest", {{"requestId", requestId}}, session);
        return;
    }
    bool logIt = false;
    bool lastLogged = false;
    int limit = 0;
    {
        std::lock_guard lock(mutex_);
        ++refusedCount_;
        limit = rules_.logLimit;
        // With a limit of 5, the fifth refusal finds four logged: it is logged with the note that
        // it is the last, and the sixth is only counted. A limit of 0 logs none.
        logIt = loggedThisLoad_ < limit;
        lastLogged = loggedThisLoad_ + 1 == limit;
        if (logIt) {
            ++loggedThisLoad_;
            ++logged_;
        }
        // Keeps the last 64 addresses, oldest first, while refusedCount_ goes on counting.
        refused_.push_back(url);
        if (refused_.size() > 64) {
            refused_.erase(refused_.begin());
        }
    }
    if (logIt) {
        log().notice("refused a page request to {}{}", url.substr(0, 200),
                     lastLogged ? fmt::format(" (further refusals of this page load are not "
                                              "logged; at most {} are)",
                                              limit)
                                : std::string());
    }
    // A cancelled navigation leaves the page as it is; a failed one would show an error page.
    browser.send(
        "Fetch.failRequest",
        {{"requestId", requestId}, {"errorReason", navigation ? "Aborted" : "AccessDenied"}},
        session);
}

int RequestGuard::refusedCount() const {
    std::lock_guard lock(mutex_);
    return refusedCount_;
}

int RequestGuard::refusalsLogged() const {
    std::lock_guard lock(mutex_);
    return logged_;
}

int RequestGuard::documentRestores() const {
    std::lock_guard lock(mutex_);
    return restores_;
}

std::vector<std::string> RequestGuard::refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

}  // namespace dorediz::platform
