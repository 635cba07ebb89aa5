/*
 * Keeps a recording lease as a small JSON file: renew() writes it with an end time, withdraw()
 * removes it and current() tells whether it still holds. Expiry rests on wall-clock times alone,
 * so writer and reader need clocks that roughly agree. The call id is checked when it is read and
 * again before it becomes part of a path.
 */
#include "DoredizCore/Control/CallRecordingRequest.h"

#include <cmath>

#include "DoredizCore/Control/DoredizControlFolder.h"
#include "DoredizCore/Control/JsonText.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Folders.h"

namespace dorediz::core {

namespace {

// Whole seconds and the fraction apart: nanoseconds since 1970 overflow a double's precision.
double secondsSince1970(platform::Clock::WallTime time) {
    const auto since = time.time_since_epoch();
    // Rounding towards the past keeps the fraction from being negative, even before 1970: -0.25
    // seconds splits into -1 and 0.75.
    const auto whole = std::chrono::floor<std::chrono::seconds>(since);
    return static_cast<double>(whole.count()) +
           std::chrono::duration<double>(since - whole).count();
}

}  // namespace

std::filesystem::path CallRecordingRequest::directoryURL() {
    return DoredizControlFolder::callsDirectoryURL();
}

std::error_code CallRecordingRequest::renew(std::string_view call,
                                            const std::filesystem::path& folder,
                                            platform::Clock::WallTime now) {
    if (const auto error = platform::Folders::ensurePrivate(folder)) {
        return error;
    }
    // A renewal at 1000 puts the end at 1015. With one due every 5 seconds, a single missed
    // renewal does not end the lease.
    const nlohmann::json document = {
        {"v", 1}, {"call", std::string(call)}, {"until", secondsSince1970(now + lifetime)}};
    return platform::AtomicFile::write(folder / fileName, compactJson(document));
}

std::error_code CallRecordingRequest::withdraw(const std::filesystem::path& folder) {
    std::error_code error;
    // remove() returns false without an error when there was no file, so that case is given an
    // error code here.
    if (!std::filesystem::remove(folder / fileName, error) && !error) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return error;
}

std::optional<std::string> CallRecordingRequest::current(const std::filesystem::path& folder,
                                                         platform::Clock::WallTime now) {
    const auto bytes = platform::AtomicFile::read(folder / fileName, maxDocumentBytes);
    if (!bytes) {
        return std::nullopt;
    }
    const auto document = parseJsonObject(*bytes);
    if (!document) {
        return std::nullopt;
    }
    const auto version = json_field::number(*document, "v");
    const auto until = json_field::number(*document, "until");
    auto call = json_field::text(*document, "call");
    // One bad member voids the whole document; the end must be finite before it is used in the
    // subtraction below.
    if (!version || *version != 1 || !until || !std::isfinite(*until) || !call ||
        !isValidID(*call)) {
        return std::nullopt;
    }
    // A lease until 1015 holds at 1000 with 15 seconds left, has ended at exactly 1015, and is
    // refused at 980, where 35 would remain.
    const double remaining = *until - secondsSince1970(now);
    if (remaining <= 0 || remaining > std::chrono::duration<double>(maxAhead).count()) {
        return std::nullopt;
    }
    return call;
}

bool CallRecordingRequest::isValidID(std::string_view call) {
    if (call.empty() || call.size() > 80 || call.front() == '-') {
        return false;
    }
    for (const char c : call) {
        // Explicit ASCII ranges keep the answer independent of the locale. Dots, slashes and NUL
        // fail here, which lets videoDirectory() use the id as a single path component.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-') {
            return false;
        }
    }
    return true;
}

std::optional<std::filesystem::path> CallRecordingRequest::videoDirectory(
    std::string_view call, const std::filesystem::path& folder) {
    if (!isValidID(call)) {
        return std::nullopt;
    }
    return folder / std::string(call) / "video";
}

}  // namespace dorediz::core
