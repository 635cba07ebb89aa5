// The Slides calls of the Google client: presentations and slide thumbnails.
#include <algorithm>

#include "DoredizAgent/Google/GoogleClient.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/TaskGroup.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Task;

namespace {

using Outcome = GoogleClient::ThumbnailOutcome;
using Numbered = std::pair<std::int64_t, Outcome>;

// These are the eight bytes that open a PNG file; the explicit length fixes how many of them
// thumbnailWith compares.
constexpr std::string_view pngSignature{"\x89PNG\r\n\x1a\n", 8};

// A free coroutine that takes the client and strings by value, like the others here: the arguments
// live in the coroutine frame, so they outlast each suspension even when the GoogleClient that was
// called is gone. A member coroutine would keep only a pointer to it.
Task<GoogleSlidesDeck> presentationWith(GoogleClient client, std::string url, std::string id,
                                        CancelToken cancel) {
    // The id is not moved into the request, because the error check below still needs it.
    const GoogleResponse answer = co_await client.send(std::move(url), true, std::move(cancel));
    if (auto failure = GoogleClient::error(answer.status, answer.body, id)) {
        throw *failure;
    }
    co_return GoogleSlidesDeck::fromJSON(answer.body);
}

// Fetches a thumbnail in two requests: an authorized one for JSON that names the picture's
// address, then one for the picture itself. The token is copied into both calls, since the second
// still needs it after the first.
Task<std::string> thumbnailWith(GoogleClient client, std::string url, std::string presentation,
                                CancelToken cancel) {
    const JSONValue answer = co_await client.getJSON(std::move(url), presentation, cancel);
    // The pointer looks into answer, which has to stay alive until the second request has been
    // started with a copy of the text.
    const std::string* content = answer.stringMember("contentUrl");
    if (!content) {
        throw GoogleAPIError::badResponse("contentUrl");
    }
    // Google hands the content URL out ready to use: the token stays home.
    GoogleResponse picture = co_await client.send(*content, /*authorized=*/false, cancel,
                                                  GoogleClient::sizeLimit);
    if (auto failure = GoogleClient::error(picture.status, picture.body, presentation)) {
        throw *failure;
    }
    // compare clamps its count to the body's length, so an empty or three-byte body simply
    // compares unequal and is rejected without an out-of-range exception.
    if (picture.body.compare(0, pngSignature.size(), pngSignature) != 0) {
        throw GoogleAPIError::badResponse("a PNG");
    }
    // The body is a member of a local, not a local itself, so without the move the whole picture
    // would be copied.
    co_return std::move(picture.body);
}

// Turns whatever the thumbnail call throws into an Outcome, so that one bad page cannot end a
// whole batch. Only a rate limit is tried again, and only once: attempt 0 limited, wait, attempt 1
// limited again gives failed.
Task<Outcome> settleWith(GoogleClient client, std::string presentation, std::string page,
                         CancelToken cancel) {
    // A slide whose answer had no objectId arrives here with an empty page and fails without a
    // request.
    if (page.empty() || cancel.isCancelled()) {
        co_return Outcome::failed();
    }
    for (int attempt = 0;; ++attempt) {
        try {
            co_return Outcome::picture(co_await client.thumbnail(presentation, page, cancel));
        } catch (const GoogleAPIError& e) {
            if (e.kind() == GoogleAPIError::Kind::unauthorized) {
                co_return Outcome::unauthorized();
            }
            if (e.kind() != GoogleAPIError::Kind::rateLimited || attempt > 0) {
                co_return Outcome::failed();
            }
        } catch (...) {
            // Cancellation thrown by the request ends here as well and is reported as failed, not
            // passed on.
            co_return Outcome::failed();
        }
        // The wait stands after the try block because co_await is not allowed inside a catch
        // handler. A false result ends the page without the second attempt.
        if (!co_await platform::sleepFor(client.retryDelay, cancel, *client.clock)) {
            co_return Outcome::failed();
        }
    }
}

// Ties the slide number to its outcome, because the group hands results back as they finish, not
// in slide order.
Task<Numbered> numbered(GoogleClient client, std::string presentation, std::string page,
                        std::int64_t number, CancelToken cancel) {
    co_return Numbered{number, co_await client.settleThumbnail(std::move(presentation),
                                                               std::move(page), std::move(cancel))};
}

// Keeps a window of requests running: with 10 slides and a concurrency of 3, slides 1 to 3 start
// at once and each one that finishes starts the next. A slide that yields no picture is simply
// absent from the map, and skipped slides are requested like the others.
Task<std::map<std::int64_t, std::string>> thumbnailsWith(GoogleClient client,
                                                         GoogleSlidesDeck deck,
                                                         std::string presentation,
                                                         int concurrency,
                                                         GoogleClient::ThumbnailProgress progress,
                                                         CancelToken cancel) {
    std::map<std::int64_t, std::string> pictures;
    const std::size_t total = deck.slides.size();
    if (total == 0) {
        co_return pictures;
    }
    platform::TaskGroup<Numbered> group(cancel);
    std::size_t next = 0;
    auto startNext = [&] {
        const std::size_t position = next++;
        // The inner lambda copies what it needs, so a task never refers to next or deck. Position
        // 0 becomes number 1, the same 1-based count that LinkedChart::slide uses.
        group.add([client, presentation, page = deck.slides[position].objectID,
                   number = static_cast<std::int64_t>(position + 1)](CancelToken token) {
            return numbered(client, presentation, page, number, std::move(token));
        });
    };
    // A concurrency of 0 or less is raised to 1, as otherwise nothing would start or a negative
    // value would turn into a huge one. The upper bound keeps startNext inside the slides: 8
    // wanted with 3 slides starts 3.
    const std::size_t first = std::min<std::size_t>(static_cast<std::size_t>(std::max(concurrency, 1)), total);
    for (std::size_t i = 0; i < first; ++i) {
        startNext();
    }
    std::int64_t finished = 0;
    bool stopped = false;
    while (auto done = co_await group.next()) {
        ++finished;
        auto& [number, outcome] = *done;
        if (outcome.kind == Outcome::Kind::picture) {
            pictures[number] = std::move(outcome.png);
        } else if (outcome.kind == Outcome::Kind::unauthorized) {
            // No further pages start, but those already running are still awaited and their
            // pictures kept. Progress then stops short of the total.
            stopped = true;
        }
        // Failed pages count as finished too, and an empty callback is allowed.
        if (progress) {
            progress(finished, static_cast<std::int64_t>(total));
        }
        // At most one page starts for each one that finished, so the number running never exceeds
        // the first batch.
        if (!stopped && !cancel.isCancelled() && next < total) {
            startNext();
        }
    }
    co_return pictures;
}

}  // namespace

Task<GoogleSlidesDeck> GoogleClient::presentation(std::string id, CancelToken cancel) const {
    // The field list goes as written: Google reads its parentheses and commas.
    std::string url = hosts.slides + "/v1/presentations/" + encoded(id) +
                      "?fields=title,slides(objectId,slideProperties(isSkipped),pageElements)";
    // The url is finished in its own statement before id is moved away; building it inside this
    // call would depend on the order in which arguments are evaluated.
    return presentationWith(*this, std::move(url), std::move(id), std::move(cancel));
}

Task<std::string> GoogleClient::thumbnail(std::string presentation, std::string page,
                                          CancelToken cancel) const {
    std::string url = hosts.slides + "/v1/presentations/" + encoded(presentation) + "/pages/" +
                      encoded(page) +
                      "/thumbnail?thumbnailProperties.thumbnailSize=LARGE"
                      "&thumbnailProperties.mimeType=PNG";
    return thumbnailWith(*this, std::move(url), std::move(presentation), std::move(cancel));
}

Task<GoogleClient::ThumbnailOutcome> GoogleClient::settleThumbnail(std::string presentation,
                                                                   std::string page,
                                                                   CancelToken cancel) const {
    return settleWith(*this, std::move(presentation), std::move(page), std::move(cancel));
}

Task<std::map<std::int64_t, std::string>> GoogleClient::thumbnails(GoogleSlidesDeck deck,
                                                                   std::string presentation,
                                                                   int concurrency,
                                                                   ThumbnailProgress progress,
                                                                   CancelToken cancel) const {
    return thumbnailsWith(*this, std::move(deck), std::move(presentation), concurrency,
                          std::move(progress), std::move(cancel));
}

}  // namespace dorediz::agent
