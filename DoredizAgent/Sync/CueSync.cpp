#include "DoredizAgent/Sync/CueSync.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/runtime/Sleep.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Beneath.h"
#include "platform/system/Iso8601.h"

namespace dorediz::agent {

namespace fs = std::filesystem;
using platform::CancelToken;
using platform::Task;

namespace {

// A ledger of thousands of cues stays far below this; anything larger is not ours.
constexpr std::size_t maxLedgerBytes = 64u << 20;

// Moves an unusable ledger (a link itself, never what it points to) to the first free
// "ledger.json.corrupt-N" beside it, inside its folder opened beneath the workspace root;
// empty when it could not be moved.
fs::path setAside(const fs::path& root, const fs::path& ledger) {
    std::error_code error;
    const platform::FileDescriptor folder = platform::Beneath::openParent(root, ledger, error);
    if (!folder.valid()) {
        return {};
    }
    const std::string name = ledger.filename().string();
    for (int n = 1; n < 1000; ++n) {
        const std::string target = name + ".corrupt-" + std::to_string(n);
        struct stat info {};
        if (::fstatat(folder.get(), target.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            continue;
        }
        if (::renameat(folder.get(), name.c_str(), folder.get(), target.c_str()) != 0) {
            return {};
        }
        return ledger.parent_path() / target;
    }
    return {};
}

// The ledger opened beneath the workspace root, a link at any level refused with ELOOP.
std::optional<std::string> readBeneath(const fs::path& root, const fs::path& ledger,
                                       std::error_code& error) {
    const platform::FileDescriptor file =
        platform::Beneath::open(root, ledger, O_RDONLY | O_NONBLOCK | O_NOCTTY, error);
    if (!file.valid()) {
        return std::nullopt;
    }
    return platform::AtomicFile::readOpen(file.get(), maxLedgerBytes, &error);
}

}  // namespace

CueSync::CueSync(Workspace workspace, std::shared_ptr<const CueSyncTransport> transport,
                 std::string client, platform::Clock& clock)
    : who([](const SyncSubject&) { return std::string("user"); }),
      canApply([] { return true; }),
      onApplied([](const std::vector<SyncChange>&) {}),
      onError([](std::exception_ptr) {}),
      now([&clock] { return clock.now(); }),
      workspace_(std::move(workspace)),
      transport_(std::move(transport)),
      client_(std::move(client)),
      ledgerURL_(workspace_.root() / "sync" / "ledger.json"),
      clock_(&clock) {
    readLedger();
}

void CueSync::readLedger() {
    std::error_code error;
    const auto bytes = readBeneath(workspace_.root(), ledgerURL_, error);
    if (!bytes && error == std::errc::no_such_file_or_directory) {
        return;
    }
    std::optional<SyncLedger> decoded = bytes ? SyncLedger::decode(*bytes) : std::nullopt;
    if (decoded) {
        decoded->upgrade();
        ledger_ = std::move(*decoded);
        return;
    }
    // Starting fresh over a ledger that exists would send every cue with base revision 0 and
    // let the library's versions overwrite local edits; the file is kept for a look and the
    // user is told.
    const fs::path keptAs = setAside(workspace_.root(), ledgerURL_);
    std::string reason = bytes ? "it does not decode" : error.message();
    if (!bytes && error == std::errc::too_many_symbolic_link_levels) {
        reason = Workspace::isLink(workspace_.root(), ledgerURL_.parent_path())
                     ? "the sync folder is a symbolic link, which is never followed"
                     : "it is a symbolic link, which is never followed";
    }
    const std::string message =
        keptAs.empty()
            ? "The sync ledger could not be read (" + reason + "); syncing starts afresh."
            : "The sync ledger could not be read (" + reason + "); it was kept as " +
                  keptAs.filename().string() + " and syncing starts afresh.";
    ledgerProblem_ = std::make_exception_ptr(SyncLedgerError(message, keptAs));
}

void CueSync::reportLedgerProblem() {
    if (auto problem = std::exchange(ledgerProblem_, nullptr)) {
        report(problem);
    }
}

void CueSync::report(std::exception_ptr error) const {
    if (onError) {
        onError(std::move(error));
    }
}

void CueSync::saveLedger() noexcept {
    try {
        Workspace::createFolder(workspace_.root(), ledgerURL_.parent_path());
    } catch (...) {
        // The write below fails too and says nothing; the next save tries again.
    }
    try {
        // Into the folder opened beneath the root: a linked "sync" folder is never written.
        Workspace::writeDocument(workspace_.root(), ledgerURL_, ledger_.encoded());
    } catch (...) {
        // The next save tries again.
    }
}

std::string CueSync::isoText(Date date) {
    return platform::formatInternetDateTime(date);
}

std::optional<CueSync::Date> CueSync::isoDate(std::string_view text) {
    return platform::parseInternetDateTime(text);
}

Task<CueSyncTransport::Answer> CueSync::send(JSONValue::Object request, CancelToken cancel) {
    request.insert_or_assign("client", JSONValue(client_));
    request.insert_or_assign("brand", JSONValue(true));
    // The frame keeps the transport, whatever happens to the engine meanwhile.
    const std::shared_ptr<const CueSyncTransport> transport = transport_;
    co_return co_await transport->send(JSONValue(std::move(request)), std::move(cancel));
}

std::string CueSync::failureMessage(const JSONValue& body) {
    if (const std::string* message = body.stringMember("message")) {
        return *message;
    }
    return body.text(false);
}

Task<JSONValue> CueSync::request(JSONValue::Object request, CancelToken cancel) {
    CueSyncTransport::Answer answer = co_await send(std::move(request), std::move(cancel));
    if (answer.status != 200) {
        throw CueSyncError::http(answer.status, failureMessage(answer.body));
    }
    co_return std::move(answer.body);
}

Task<void> CueSync::guarded(std::function<Task<void>()> pass, CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    // Nothing here may suspend between the test and setting busy_.
    while (busy_ || (canApply && !canApply())) {
        co_await platform::sleep(guardPoll, cancel, *clock_);
        if (!alive) {
            throw platform::CancelledError();
        }
    }
    busy_ = true;
    try {
        reportLedgerProblem();
        co_await pass();
    } catch (...) {
        if (alive) {
            busy_ = false;
        }
        throw;
    }
    if (alive) {
        busy_ = false;
    }
}

}  // namespace dorediz::agent
