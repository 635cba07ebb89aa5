#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DoredizAgent/Google/GoogleAPIError.h"
#include "DoredizAgent/Google/GoogleCalendar.h"
#include "DoredizAgent/Google/GoogleChartData.h"
#include "DoredizAgent/Google/GoogleDownload.h"
#include "DoredizAgent/Google/GoogleFile.h"
#include "DoredizAgent/Google/GoogleHosts.h"
#include "DoredizAgent/Google/GoogleSlidesDeck.h"
#include "DoredizAgent/Google/GoogleTransport.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// The agent's client for Google's REST APIs, with an access token obtained elsewhere. A small
// value, copied freely; each flow builds its own. It never refreshes the token: an expired
// one surfaces as GoogleAPIError::unauthorized. Operations run as tasks on the main thread;
// any number may run at once. Every failure of an answer is a GoogleAPIError; transport
// failures (NetworkError, platform::TimeoutError, platform::CancelledError) pass unchanged.
class GoogleClient {
  public:
    // 52,428,800 bytes: the "50 MB" of GoogleAPIError::tooLarge.
    static constexpr std::int64_t sizeLimit = 50LL * 1024 * 1024;
    static constexpr std::string_view pptxMime =
        "application/vnd.openxmlformats-officedocument.presentationml.presentation";

    std::string accessToken;
    GoogleFetch fetch;
    // Only the thumbnail retry waits, this long, on `clock`.
    platform::Clock::Duration retryDelay = std::chrono::seconds(2);
    platform::Clock* clock = &platform::Clock::system();
    // Where requests go; the current settings when the client is made.
    GoogleHosts hosts = GoogleHosts::current();

    GoogleClient(std::string accessToken, GoogleFetch fetch);

    // The replaceable default transport, QtNetwork on the system clock at first. Replacing it
    // affects only clients made afterwards. Main thread.
    static GoogleFetch& urlSession();

    // Every character outside A–Z, a–z, 0–9 and "-._~" as "%" and two hex digits per byte.
    static std::string encoded(std::string_view text);

    // One GET, the raw answer whatever its status. badResponse("a valid URL") without a
    // request when `url` is not an absolute URL.
    platform::Task<GoogleResponse> send(std::string url, bool authorized,
                                        platform::CancelToken cancel = {},
                                        std::optional<std::int64_t> maxBodyBytes = {}) const;
    // An authorized GET whose successful answer must be a JSON object; `file` is what a
    // noAccess error carries.
    platform::Task<JSONValue> getJSON(std::string url, std::string file,
                                      platform::CancelToken cancel = {}) const;

    // The error an answer stands for, or nothing for success.
    static std::optional<GoogleAPIError> error(int status, std::string_view body,
                                               std::string_view file);
    // The `reason` words of a Google error body, in order.
    static std::vector<std::string> reasons(std::string_view body);

    // Drive metadata.
    platform::Task<GoogleFile> file(std::string id, platform::CancelToken cancel = {}) const;

    // A stored file's raw bytes.
    platform::Task<std::string> media(GoogleFile file, platform::CancelToken cancel = {},
                                      std::optional<std::int64_t> maxBodyBytes = {}) const;
    // A Google-native document exported as `mime`, through Google's export link when the
    // export is too large for the export call.
    platform::Task<std::string> exportAs(GoogleFile file, std::string mime,
                                         platform::CancelToken cancel = {}) const;
    // The PowerPoint package of a Slides deck or a stored .pptx.
    platform::Task<std::string> pptx(GoogleFile file, platform::CancelToken cancel = {}) const;
    // The file as one named file (plus a Google Doc's pictures) whose name avoids `taken`
    // (lower-cased names).
    platform::Task<GoogleDownload> download(GoogleFile file, std::set<std::string> taken,
                                            platform::CancelToken cancel = {}) const;

    // One slide's thumbnail as it settled.
    struct ThumbnailOutcome {
        enum class Kind { picture, unauthorized, failed };
        Kind kind = Kind::failed;
        std::string png;  // picture only

        static ThumbnailOutcome picture(std::string png) { return {Kind::picture, std::move(png)}; }
        static ThumbnailOutcome unauthorized() { return {Kind::unauthorized, {}}; }
        static ThumbnailOutcome failed() { return {Kind::failed, {}}; }
        friend bool operator==(const ThumbnailOutcome&, const ThumbnailOutcome&) = default;
    };
    // Finished thumbnails so far and the slide count; called on the main thread.
    using ThumbnailProgress = std::function<void(std::int64_t finished, std::int64_t total)>;

    // A Slides presentation's structure.
    platform::Task<GoogleSlidesDeck> presentation(std::string id,
                                                  platform::CancelToken cancel = {}) const;
    // A slide's picture as Google renders it: PNG bytes, fetched from the content URL Google
    // names, without the token. badResponse("contentUrl") or badResponse("a PNG") otherwise.
    platform::Task<std::string> thumbnail(std::string presentation, std::string page,
                                          platform::CancelToken cancel = {}) const;
    // `thumbnail` that never fails; a rate limit is tried once more after `retryDelay`.
    platform::Task<ThumbnailOutcome> settleThumbnail(std::string presentation, std::string page,
                                                     platform::CancelToken cancel = {}) const;
    // Every slide's thumbnail, at most `concurrency` (at least 1) at a time, by 1-based slide
    // number; slides without a picture are missing. After an unauthorized answer no new
    // request starts; those running still finish. Never fails.
    platform::Task<std::map<std::int64_t, std::string>> thumbnails(
        GoogleSlidesDeck deck, std::string presentation, int concurrency,
        ThumbnailProgress progress = {}, platform::CancelToken cancel = {}) const;

    // A spreadsheet as Markdown: one metadata request and at most one values request.
    platform::Task<std::string> sheetMarkdown(GoogleFile file,
                                              platform::CancelToken cancel = {}) const;
    // One linked chart's data from its spreadsheet's metadata answer `book`: one values
    // request. badResponse when the chart, its ranges, their sheets or their values are missing.
    platform::Task<GoogleChartData::Section> chartSection(GoogleSlidesDeck::LinkedChart chart,
                                                          std::string spreadsheet, JSONValue book,
                                                          platform::CancelToken cancel = {}) const;
    // The data of every linked chart whose spreadsheet is in `spreadsheets`, as one document;
    // nothing when the deck links no chart. Charts not read are counted, never raised.
    platform::Task<std::optional<GoogleChartData>> chartData(
        GoogleSlidesDeck deck, std::string deckFile, std::set<std::string> spreadsheets,
        platform::CancelToken cancel = {}) const;

    // Docs Markdown with its base64 pictures lifted out into files named after `stem`.
    static std::pair<std::string, std::vector<GoogleDownload::Picture>> extractPictures(
        std::string_view markdown, std::string_view stem);
    // A base64 PNG, JPEG or GIF data URL as (bytes, extension).
    static std::optional<std::pair<std::string, std::string>> picture(std::string_view dataURL);
    // The link target written for a picture name.
    static std::string link(std::string_view name);

    // Calendar: the calls of the seven days from `now` (one request, the first page only).
    platform::Task<std::vector<UpcomingCall>> upcomingCalls(UpcomingCall::Date now,
                                                            platform::CancelToken cancel = {}) const;
    // The events, strictly one request at a time: which still are calls and which no longer
    // are. Never fails; an event that cannot be read is in neither.
    platform::Task<GoogleCalendar::LookUp> lookUp(std::vector<std::string> ids,
                                                  platform::CancelToken cancel = {}) const;

    static constexpr std::size_t maxPictures = 12;
    static constexpr std::size_t maxPictureBase64 = 6990511;
    static constexpr std::size_t maxPictureBytes = 5 * 1024 * 1024;

  private:
    std::string driveURL(std::string_view id, std::string_view query) const;
};

}  // namespace dorediz::agent
