#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "DoredizCore/Control/DoredizControlFolder.h"
#include "platform/system/Clock.h"

namespace dorediz::core {

// The app's request to the camera helper: "request.json" in the "camera-helper" folder.
struct CameraHelperRequest {
    enum class Op { handoff, kick };

    static constexpr std::chrono::seconds maxAge{30};
    static constexpr std::chrono::seconds maxAhead{5};

    std::string id;  // a fresh UUID text per request
    Op op = Op::handoff;
    platform::Clock::WallTime at;

    // More than maxAge old, or more than maxAhead in the future.
    bool isStale(platform::Clock::WallTime now) const;

    // Compact JSON, time in whole UTC seconds.
    std::string encoded() const;
    // No value unless "id" is a text, "op" one of the two words and "at" an internet
    // date-time.
    static std::optional<CameraHelperRequest> decode(std::string_view bytes);

    bool operator==(const CameraHelperRequest&) const = default;
};

std::string_view rawValue(CameraHelperRequest::Op op);
std::optional<CameraHelperRequest::Op> cameraHelperOpFromRaw(std::string_view raw);

// The helper's answer: "result.json" beside the request.
struct CameraHelperResult {
    enum class Outcome { gone, noJob, timeout, refused, back };

    std::string id;  // the request's, copied back
    CameraHelperRequest::Op op = CameraHelperRequest::Op::handoff;
    Outcome outcome = Outcome::refused;
    std::optional<std::int32_t> pid;
    std::optional<std::int64_t> bootoutMs;
    std::optional<std::int64_t> goneMs;
    std::optional<std::int64_t> backMs;
    std::optional<std::string> detail;

    // Compact JSON; absent optional members are left out, never written as null.
    std::string encoded() const;
    // No value unless "id", "op" and "outcome" are good; an optional member of another type
    // is read as absent.
    static std::optional<CameraHelperResult> decode(std::string_view bytes);

    bool operator==(const CameraHelperResult&) const = default;
};

std::string_view rawValue(CameraHelperResult::Outcome outcome);
std::optional<CameraHelperResult::Outcome> cameraHelperOutcomeFromRaw(std::string_view raw);

// The files both sides exchange, below a base folder (the control folder).
struct CameraHelperFiles {
    CameraHelperFiles() = delete;

    static constexpr std::string_view folderName = DoredizControlFolder::cameraHelperFolderName;
    static constexpr std::size_t maxDocumentBytes = 64 * 1024;

    static std::filesystem::path directoryURL(const std::filesystem::path& base);
    static std::filesystem::path requestURL(const std::filesystem::path& base);
    static std::filesystem::path resultURL(const std::filesystem::path& base);
    // "request.<pid>.claimed": the name a helper renames the request to.
    static std::filesystem::path claimedURL(const std::filesystem::path& base, pid_t pid);

    // Creates the folder (0700) and replaces the target whole.
    static std::error_code write(const CameraHelperRequest& request,
                                 const std::filesystem::path& to);
    static std::error_code write(const CameraHelperResult& result, const std::filesystem::path& to);

    // No value when the file is missing, unreadable or does not decode.
    static std::optional<CameraHelperRequest> readRequest(const std::filesystem::path& from);
    static std::optional<CameraHelperResult> readResult(const std::filesystem::path& from);

    // The helper's claim: renames the request to its claimed name (only one helper can win),
    // reads and removes the claimed file. No value when there was no request, it did not
    // decode, or it is stale at `now`; then no result is to be written.
    static std::optional<CameraHelperRequest> claim(const std::filesystem::path& base, pid_t pid,
                                                    platform::Clock::WallTime now);

    // The same claim, telling the two ways of getting nothing apart: `claimed` is false when
    // there was no request to rename; then `request` is empty too.
    struct Claim {
        bool claimed = false;
        std::optional<CameraHelperRequest> request;
    };
    static Claim claimRequest(const std::filesystem::path& base, pid_t pid,
                              platform::Clock::WallTime now);
};

}  // namespace dorediz::core
