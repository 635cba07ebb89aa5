/*
 * Turns the request and the answer of the camera helper into compact JSON and back, and passes
 * them through files in one folder. Writing runs from encoded() through writeDocument; reading
 * runs from a size-limited file read into decode, which gives no value when a required member is
 * missing or bad. The helper's side starts at claimRequest, which takes the request file away by
 * renaming it before looking inside. The words for operations and outcomes are the file format, so
 * both directions of a conversion have to change together.
 */
#include "DoredizCore/Control/CameraHelperDocuments.h"

#include <cstdio>

#include "DoredizCore/Control/JsonText.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Folders.h"
#include "platform/system/Iso8601.h"

namespace dorediz::core {

namespace {

using nlohmann::json;
namespace field = json_field;

// The folder comes first because the write needs it in place; if it cannot be made private,
// nothing is written and that error is returned.
std::error_code writeDocument(const std::string& bytes, const std::filesystem::path& to) {
    if (const auto error = platform::Folders::ensurePrivate(to.parent_path())) {
        return error;
    }
    return platform::AtomicFile::write(to, bytes);
}

}  // namespace

std::string_view rawValue(CameraHelperRequest::Op op) {
    return op == CameraHelperRequest::Op::kick ? "kick" : "handoff";
}

std::optional<CameraHelperRequest::Op> cameraHelperOpFromRaw(std::string_view raw) {
    if (raw == "handoff") {
        return CameraHelperRequest::Op::handoff;
    }
    if (raw == "kick") {
        return CameraHelperRequest::Op::kick;
    }
    return std::nullopt;
}

// The switch has no default, so a compiler that checks enum switches can point out a new outcome
// without a word. Refused breaks out to the final return, which also keeps every path returning a
// word.
std::string_view rawValue(CameraHelperResult::Outcome outcome) {
    switch (outcome) {
        case CameraHelperResult::Outcome::gone:
            return "gone";
        case CameraHelperResult::Outcome::noJob:
            return "no_job";
        case CameraHelperResult::Outcome::timeout:
            return "timeout";
        case CameraHelperResult::Outcome::back:
            return "back";
        case CameraHelperResult::Outcome::refused:
            break;
    }
    return "refused";
}

std::optional<CameraHelperResult::Outcome> cameraHelperOutcomeFromRaw(std::string_view raw) {
    using Outcome = CameraHelperResult::Outcome;
    // Searches by comparing with rawValue, so the spelling stays in one place. A new outcome must
    // join this list too, or it would be written but read back as no value.
    for (const Outcome outcome :
         {Outcome::gone, Outcome::noJob, Outcome::timeout, Outcome::refused, Outcome::back}) {
        if (raw == rawValue(outcome)) {
            return outcome;
        }
    }
    return std::nullopt;
}

bool CameraHelperRequest::isStale(platform::Clock::WallTime now) const {
    // Both limits are still fresh: a request exactly 30 s old or 5 s ahead passes, one 31 s old or
    // 6 s ahead is stale. The allowance ahead covers small clock differences and steps.
    return now - at > maxAge || now < at - maxAhead;
}

std::string CameraHelperRequest::encoded() const {
    return compactJson({{"id", id},
                        {"op", std::string(rawValue(op))},
                        {"at", platform::formatInternetDateTime(at)}});
}

std::optional<CameraHelperRequest> CameraHelperRequest::decode(std::string_view bytes) {
    const auto document = parseJsonObject(bytes);
    if (!document) {
        return std::nullopt;
    }
    auto id = field::text(*document, "id");
    const auto op = field::word(*document, "op", cameraHelperOpFromRaw);
    const auto at = field::word(*document, "at", platform::parseInternetDateTime);
    // One bad member rejects the whole request, so an unknown operation word never falls back to
    // the default handoff.
    if (!id || !op || !at) {
        return std::nullopt;
    }
    return CameraHelperRequest{std::move(*id), *op, *at};
}

std::string CameraHelperResult::encoded() const {
    json document = {
        {"id", id}, {"op", std::string(rawValue(op))}, {"outcome", std::string(rawValue(outcome))}};
    // The measurements and the detail are added only when set, so a reader can tell a step that
    // was not measured from one that took 0 ms.
    field::putIfPresent(document, "pid", pid);
    field::putIfPresent(document, "bootoutMs", bootoutMs);
    field::putIfPresent(document, "goneMs", goneMs);
    field::putIfPresent(document, "backMs", backMs);
    field::putIfPresent(document, "detail", detail);
    return compactJson(document);
}

std::optional<CameraHelperResult> CameraHelperResult::decode(std::string_view bytes) {
    const auto document = parseJsonObject(bytes);
    if (!document) {
        return std::nullopt;
    }
    auto id = field::text(*document, "id");
    const auto op = field::word(*document, "op", cameraHelperOpFromRaw);
    const auto outcome = field::word(*document, "outcome", cameraHelperOutcomeFromRaw);
    if (!id || !op || !outcome) {
        return std::nullopt;
    }
    CameraHelperResult result;
    result.id = std::move(*id);
    result.op = *op;
    result.outcome = *outcome;
    // From here on nothing can fail the decode: the outcome stands even when these extras are
    // unusable.
    result.pid = field::integer32(*document, "pid");
    result.bootoutMs = field::integer(*document, "bootoutMs");
    result.goneMs = field::integer(*document, "goneMs");
    result.backMs = field::integer(*document, "backMs");
    result.detail = field::text(*document, "detail");
    return result;
}

std::filesystem::path CameraHelperFiles::directoryURL(const std::filesystem::path& base) {
    return base / folderName;
}

std::filesystem::path CameraHelperFiles::requestURL(const std::filesystem::path& base) {
    return directoryURL(base) / "request.json";
}

std::filesystem::path CameraHelperFiles::resultURL(const std::filesystem::path& base) {
    return directoryURL(base) / "result.json";
}

std::filesystem::path CameraHelperFiles::claimedURL(const std::filesystem::path& base, pid_t pid) {
    return directoryURL(base) / ("request." + std::to_string(pid) + ".claimed");
}

std::error_code CameraHelperFiles::write(const CameraHelperRequest& request,
                                         const std::filesystem::path& to) {
    return writeDocument(request.encoded(), to);
}

std::error_code CameraHelperFiles::write(const CameraHelperResult& result,
                                         const std::filesystem::path& to) {
    return writeDocument(result.encoded(), to);
}

std::optional<CameraHelperRequest> CameraHelperFiles::readRequest(
    const std::filesystem::path& from) {
    const auto bytes = platform::AtomicFile::read(from, maxDocumentBytes);
    return bytes ? CameraHelperRequest::decode(*bytes) : std::nullopt;
}

std::optional<CameraHelperResult> CameraHelperFiles::readResult(const std::filesystem::path& from) {
    const auto bytes = platform::AtomicFile::read(from, maxDocumentBytes);
    return bytes ? CameraHelperResult::decode(*bytes) : std::nullopt;
}

// Drops the claimed flag, so a stale request and a missing one look alike here; claimRequest tells
// them apart.
std::optional<CameraHelperRequest> CameraHelperFiles::claim(const std::filesystem::path& base,
                                                            pid_t pid,
                                                            platform::Clock::WallTime now) {
    return claimRequest(base, pid, now).request;
}

CameraHelperFiles::Claim CameraHelperFiles::claimRequest(const std::filesystem::path& base,
                                                         pid_t pid, platform::Clock::WallTime now) {
    const auto claimed = claimedURL(base, pid);
    // The rename is both the test and the lock: source and target share a folder, so it is atomic,
    // and of two helpers racing for one request the second finds no source and fails. Checking for
    // the file first would leave a gap between check and claim.
    if (std::rename(requestURL(base).c_str(), claimed.c_str()) != 0) {
        return {};
    }
    auto request = readRequest(claimed);
    std::error_code ignored;
    // Removed before the request is judged, so a stale or undecodable one does not linger. The
    // error code overload keeps a failed removal from throwing; the request already read stays
    // usable.
    std::filesystem::remove(claimed, ignored);
    if (!request || request->isStale(now)) {
        // For example, a request stamped 12:00:00 and claimed at 12:00:45 is 45 s old: it ends
        // here as claimed, but with nothing to carry out.
        return {true, std::nullopt};
    }
    return {true, std::move(request)};
}

}  // namespace dorediz::core
