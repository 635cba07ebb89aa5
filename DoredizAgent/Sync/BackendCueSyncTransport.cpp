#include "DoredizAgent/Sync/BackendCueSyncTransport.h"

#include <QNetworkAccessManager>
#include <QPointer>

#include <string_view>
#include <utility>
#include <vector>

#include "DoredizAgent/Transport/HTTP.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Task;

namespace {

// The sync's own access manager: a held long poll and a push must not queue behind the
// agent's model requests for the host's few connections.
QNetworkAccessManager& cueLibrarySession() {
    static QPointer<QNetworkAccessManager> slot;
    return HTTP::session(slot);
}

}  // namespace

BackendCueSyncTransport::BackendCueSyncTransport(QUrl url, TokenProvider token,
                                                 platform::Clock& clock)
    : url(std::move(url)), token(std::move(token)), clock(&clock) {}

Task<CueSyncTransport::Answer> BackendCueSyncTransport::send(JSONValue body,
                                                             CancelToken cancel) const {
    // The request works on copies: the caller may drop this transport while it is in flight.
    return exchange(url, token, clock, maxAnswerBytes, std::move(body), std::move(cancel));
}

Task<CueSyncTransport::Answer> BackendCueSyncTransport::exchange(QUrl url, TokenProvider token,
                                                                 platform::Clock* clock,
                                                                 std::int64_t maxAnswerBytes,
                                                                 JSONValue body,
                                                                 CancelToken cancel) {
    const std::string bearer = co_await token(cancel);
    cancel.throwIfCancelled();
    std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Type", "application/json"}, {"Authorization", "Bearer " + bearer}};
    // A value that cannot be written (a number that is not finite) goes without a body.
    const HTTP::Answer answer = co_await HTTP::exchange(
        cueLibrarySession(), std::move(url), HTTP::jsonBytes(body), std::move(headers),
        HTTP::Limits{requestTimeout, HTTP::resourceTimeout, static_cast<std::size_t>(maxAnswerBytes)}, cancel, *clock);
    Answer out;
    out.status = answer.status;
    out.body = JSONValue::tryParse(std::string_view(answer.body.constData(),
                                                    static_cast<std::size_t>(answer.body.size())))
                   .value_or(JSONValue());
    co_return out;
}

}  // namespace dorediz::agent
