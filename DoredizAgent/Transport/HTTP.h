#pragma once

#include <QByteArray>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

class QNetworkAccessManager;

namespace dorediz::agent {

// The connection itself failed: no answer at all, or one cut short. (A time-out is
// platform::TimeoutError and a cancel platform::CancelledError, never this.)
class NetworkError : public std::runtime_error {
  public:
    NetworkError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    // QNetworkReply::NetworkError, or 0 when the request was refused before sending.
    int code() const noexcept { return code_; }

  private:
    int code_;
};

// The shared JSON POST of the backend transport, the direct Responses transport and the
// watcher gates. Main thread only (the access managers live there).
struct HTTP {
    using Headers = std::map<std::string, std::string>;

    // Longest wait for more data on one request unless the caller names its own.
    static constexpr std::chrono::seconds requestTimeout{60};
    // Longest a whole exchange on the shared session may take.
    static constexpr std::chrono::seconds resourceTimeout{600};
    // Error bodies are kept up to this many bytes.
    static constexpr std::size_t errorBodyBytes = 2000;
    // Largest answer body read unless the caller names its own limit.
    static constexpr std::size_t defaultMaxBodyBytes = 32 * 1024 * 1024;

    // The shared session: one access manager, made on first use, without disk cache or
    // stored credentials. It belongs to the application object.
    static QNetworkAccessManager& session();
    // The access manager kept in `slot`, made there on first use (for services that keep a
    // session of their own). Main thread.
    static QNetworkAccessManager& session(QPointer<QNetworkAccessManager>& slot);
    // Ends `manager` with the event loop, or at the latest as the application object goes,
    // while it still exists: its network thread closes the connections it keeps then, which
    // Qt cannot do once the application is gone. Main thread.
    static void endWithApplication(QNetworkAccessManager* manager);

    // POSTs `body` as compact sorted JSON and reads a 2xx answer as JSON. Throws
    // AgentError::malformed("not JSON") for an unreadable 2xx body, AgentError::http for any
    // other status (status 0 when the answer is not HTTP), NetworkError, TimeoutError
    // (`timeout` idle, or resourceTimeout in all) and CancelledError. An answer body over
    // `maxBody` bytes is AgentError::malformed, read no further.
    static platform::Task<JSONValue> post(QUrl url, JSONValue body, Headers headers = {},
                                          std::optional<platform::Clock::Duration> timeout = {},
                                          platform::CancelToken cancel = {},
                                          platform::Clock& clock = platform::Clock::system(),
                                          std::size_t maxBody = defaultMaxBodyBytes);
    // The same with the body already printed: only these bytes stay in memory while the
    // request is in flight (large picture parts are not held twice).
    static platform::Task<JSONValue> postBytes(
        QUrl url, QByteArray body, Headers headers = {},
        std::optional<platform::Clock::Duration> timeout = {}, platform::CancelToken cancel = {},
        platform::Clock& clock = platform::Clock::system(),
        std::size_t maxBody = defaultMaxBodyBytes);

    // One answer as it came: the HTTP status (0 when it is not an HTTP answer) and the body.
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    struct Limits {
        platform::Clock::Duration idle;   // no byte moved for this long ends the exchange
        platform::Clock::Duration total;  // the whole exchange
        // A longer answer body ends the exchange with AgentError::malformed.
        std::size_t maxBody = defaultMaxBodyBytes;
    };
    // One POST on `manager`; headers are set in order, a later one replacing an earlier one
    // of the same name. Plain http is allowed to loopback addresses only, redirects only to
    // the same origin. Throws NetworkError, TimeoutError, CancelledError and, for a body over
    // limits.maxBody, AgentError::malformed; every status is an answer.
    static platform::Task<Answer> exchange(QNetworkAccessManager& manager, QUrl url,
                                           QByteArray body,
                                           std::vector<std::pair<std::string, std::string>> headers,
                                           Limits limits, platform::CancelToken cancel,
                                           platform::Clock& clock);

    // The compact sorted JSON text of `body`, or no bytes when it cannot be printed.
    static QByteArray jsonBytes(const JSONValue& body);
    // The first errorBodyBytes of `body` as UTF-8, ill-formed sequences replaced.
    static std::string errorText(const QByteArray& body);
};

}  // namespace dorediz::agent
