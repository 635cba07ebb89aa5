/*
 * Carries the app's wish for a monitor through a small JSON file, and works out how large the
 * monitor's frames are. setRequested() writes or deletes that file; requestedInterval() reads it
 * back and leaves the verdict to parseRequest(). Nothing is kept in memory, so the two sides agree
 * only through the paths built here from the same folder.
 */
#include "DoredizCore/Channels/OverlayMonitor.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/system/AtomicFile.h"
#include "platform/system/Folders.h"

namespace dorediz::core {

namespace {
// A request is a few dozen bytes; anything much larger is not one.
constexpr std::size_t maxRequestBytes = 4096;
}  // namespace

std::filesystem::path OverlayMonitor::directoryURL(const std::filesystem::path& besidePage) {
    return besidePage.parent_path() / directoryName;
}

std::filesystem::path OverlayMonitor::channelURL(const std::filesystem::path& directory) {
    return directory / channelFileName;
}

std::filesystem::path OverlayMonitor::requestURL(const std::filesystem::path& directory) {
    return directory / requestFileName;
}

void OverlayMonitor::setRequested(bool requested, const std::filesystem::path& directory,
                                  double intervalSeconds) {
    std::error_code ignored;
    if (!requested) {
        // The request goes first, so a check made between the two removals already finds no
        // request.
        std::filesystem::remove(requestURL(directory), ignored);
        std::filesystem::remove(channelURL(directory), ignored);
        return;
    }
    // Compact, "v" first.
    const std::string bytes =
        "{\"v\":1,\"intervalSeconds\":" + nlohmann::json(intervalSeconds).dump() + "}";
    // A missing file compares unequal, so the first request is written.
    if (platform::AtomicFile::read(requestURL(directory), maxRequestBytes) == bytes) {
        return;
    }
    if (platform::Folders::ensurePrivate(directory)) {
        return;
    }
    (void)platform::AtomicFile::write(requestURL(directory), bytes);
}

std::optional<double> OverlayMonitor::parseRequest(std::string_view document) {
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // fails the next test.
    const auto json = nlohmann::json::parse(document, nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto version = json.find("v");
    const auto interval = json.find("intervalSeconds");
    if (version == json.end() || interval == json.end() || !version->is_number() ||
        !interval->is_number()) {
        return std::nullopt;
    }
    // Compared as a double, so 1.5 is refused instead of being cut to 1.
    if (version->get<double>() != 1.0) {
        return std::nullopt;
    }
    const double seconds = interval->get<double>();
    if (!std::isfinite(seconds) || seconds <= 0) {
        return std::nullopt;
    }
    return seconds;
}

std::optional<double> OverlayMonitor::requestedInterval(const std::filesystem::path& directory) {
    const auto document = platform::AtomicFile::read(requestURL(directory), maxRequestBytes);
    if (!document) {
        return std::nullopt;
    }
    return parseRequest(*document);
}

std::pair<int, int> OverlayMonitor::stillSize(int frameWidth, int frameHeight) {
    if (frameWidth <= 0 || frameHeight <= 0) {
        return {480, 270};
    }
    // Capped at 1, so a small frame is never enlarged.
    const double s =
        std::min(static_cast<double>(maxSide) / std::max(frameWidth, frameHeight), 1.0);
    auto even = [s](int side) {
        // Rounding half the side and doubling it gives an even number: 1366x768 has s of about
        // 0.3514, so 768 becomes 2 * 135 = 270.
        return std::max(2, 2 * static_cast<int>(std::round(s * side / 2.0)));
    };
    return {even(frameWidth), even(frameHeight)};
}

}  // namespace dorediz::core
