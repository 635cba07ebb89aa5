/*
 * Sends JSON over Qt's network classes and sorts every outcome into an answer or a distinct error.
 * A post prints its body, postBytes adds the headers and limits, and exchange performs the request
 * on the shared access manager under an ExchangeWatch. Back in postBytes, a 2xx body is parsed and
 * any other status becomes an error with the start of its body. Access managers live on the main
 * thread and are registered to end with the application, by its quit signal or by a post routine.
 */
#include "DoredizAgent/Transport/HTTP.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Transport/ExchangeWatch.h"
#include "DoredizAgent/Text/Utf8.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/NetworkReply.h"

namespace dorediz::agent {

using platform::CancelledError;
using platform::CancelSource;
using platform::CancelToken;
using platform::Clock;
using platform::Task;

namespace {

// Plain http only where nothing can listen in between.
bool allowedURL(const QUrl& url) {
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == "https") {
        return true;
    }
    if (scheme != "http") {
        return false;
    }
    const QString host = url.host();
    QHostAddress address;
    if (address.setAddress(host)) {
        return address.isLoopback();
    }
    return host.compare("localhost", Qt::CaseInsensitive) == 0;
}

// The reply carries a whole HTTP answer: a status and no failure of the connection itself.
// Qt reports 4xx and 5xx statuses as content, protocol-operation and server errors.
bool isHTTPAnswer(QNetworkReply::NetworkError error) {
    // Qt numbers content errors from 201 and server errors from 401, apart from the HTTP statuses:
    // a 404 status arrives as error 203 and a 500 as error 401. Connection failures have low
    // numbers and fall outside these ranges.
    const int code = static_cast<int>(error);
    return error == QNetworkReply::NoError || (code >= 201 && code <= 299) ||
           error == QNetworkReply::ProtocolInvalidOperationError || (code >= 401 && code <= 499);
}

}  // namespace

QNetworkAccessManager& HTTP::session(QPointer<QNetworkAccessManager>& slot) {
    platform::MainThread::assertCurrent("HTTP::session");
    // The QPointer clears itself when its manager is destroyed, so a later call makes a new one
    // instead of returning a dangling reference.
    if (!slot) {
        slot = new QNetworkAccessManager(QCoreApplication::instance());
        slot->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        endWithApplication(slot.data());
    }
    return *slot;
}

namespace {

std::vector<QPointer<QNetworkAccessManager>>& endingManagers() {
    static std::vector<QPointer<QNetworkAccessManager>> managers;
    return managers;
}

// Qt forgets its post routines once it has run them.
bool endingAdded = false;

// A program whose event loop never ran, or ran and returned before the session was made,
// sees no aboutToQuit; the application's destructor runs this while the application exists.
void endManagers() {
    // Cleared so that managers made under a later application object register the routine again.
    endingAdded = false;
    std::vector<QPointer<QNetworkAccessManager>> managers;
    // The shared list is emptied before the deletions, so they work on a local list that nothing
    // else changes.
    managers.swap(endingManagers());
    for (const QPointer<QNetworkAccessManager>& manager : managers) {
        // A manager already deleted through aboutToQuit has left a null pointer here, and deleting
        // null does nothing.
        delete manager.data();
    }
}

}  // namespace

void HTTP::endWithApplication(QNetworkAccessManager* manager) {
    platform::MainThread::assertCurrent("HTTP::endWithApplication");
    QCoreApplication* application = QCoreApplication::instance();
    if (manager == nullptr || application == nullptr) {
        return;
    }
    QObject::connect(application, &QCoreApplication::aboutToQuit, manager, &QObject::deleteLater);
    std::vector<QPointer<QNetworkAccessManager>>& managers = endingManagers();
    // Drops entries whose managers are gone, so the list does not grow with each short-lived
    // session.
    std::erase_if(managers, [](const QPointer<QNetworkAccessManager>& kept) { return kept.isNull(); });
    if (!endingAdded) {
        endingAdded = true;
        qAddPostRoutine(endManagers);
    }
    managers.emplace_back(manager);
}

QNetworkAccessManager& HTTP::session() {
    static QPointer<QNetworkAccessManager> shared;
    return session(shared);
}

QByteArray HTTP::jsonBytes(const JSONValue& body) {
    const std::optional<std::string> text = body.print(false);
    return text ? QByteArray(text->data(), static_cast<qsizetype>(text->size())) : QByteArray();
}

std::string HTTP::errorText(const QByteArray& body) {
    // The cut may fall inside a multi-byte character; repairing comes after it, so the broken tail
    // is replaced too.
    const auto size = std::min<std::size_t>(static_cast<std::size_t>(body.size()), errorBodyBytes);
    return text::repairUtf8(std::string_view(body.constData(), size));
}

Task<HTTP::Answer> HTTP::exchange(QNetworkAccessManager& manager, QUrl url, QByteArray body,
                                  std::vector<std::pair<std::string, std::string>> headers,
                                  Limits limits, CancelToken cancel, Clock& clock) {
    platform::MainThread::assertCurrent("HTTP::exchange");
    if (!allowedURL(url)) {
        throw NetworkError(
            0, "refused to send to " +
                   url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toStdString() +
                   ": only https, or http to this machine");
    }
    // A token cancelled beforehand ends the call here, before a request is made.
    cancel.throwIfCancelled();

    QNetworkRequest request(url);
    // Set on the request as well as on the shared session, so the policy holds whichever manager
    // the caller passes.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }

    // The watch's token follows the caller's, so the single wait below ends on a cancel from the
    // caller or on either time limit.
    auto watch = std::make_shared<ExchangeWatch>(clock, limits.idle, limits.total, cancel);
    const platform::OwnedReply reply(manager.post(request, body));
    auto touch = [watch] { watch->touch(); };
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), touch);
    // Past the body limit (told by the length the answer announces, or by what came) the
    // exchange ends at once, so memory stays bounded whatever the server sends.
    auto tooLarge = std::make_shared<bool>(false);
    QNetworkReply* raw = reply.get();
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                     [raw, tooLarge, maxBody = limits.maxBody](qint64 received, qint64 total) {
                         // The limit is clamped before the cast, as a larger size_t would turn
                         // negative and reject every body. Qt gives a total of -1 when the length
                         // is unknown, which never exceeds the limit; then only the received count
                         // can.
                         const auto limit = static_cast<qint64>(
                             std::min<std::size_t>(maxBody, std::numeric_limits<qint64>::max()));
                         if (!*tooLarge && (received > limit || total > limit)) {
                             *tooLarge = true;
                             raw->abort();
                         }
                     });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), touch);
    watch->start();

    bool cancelled = false;
    try {
        co_await platform::awaitReply(reply.get(), watch->token());
    } catch (const CancelledError&) {
        cancelled = true;
    }
    // Both timers end here, before the outcome is examined, whichever way the wait finished.
    watch->stop();
    if (!reply) {
        throw CancelledError();  // the access manager went, and its replies with it
    }
    // Comes before the cancel and error checks because the abort above would otherwise show up as
    // a failed connection. The buffered size is compared as well, which covers a body the progress
    // signal did not flag.
    if (*tooLarge || static_cast<std::size_t>(reply->bytesAvailable()) > limits.maxBody) {
        throw AgentError::malformed("answer larger than " + std::to_string(limits.maxBody) +
                                    " bytes");
    }
    if (cancelled) {
        // The limits cancel through their own source; the caller's token tells the two apart.
        if (watch->timedOut() && !cancel.isCancelled()) {
            throw platform::TimeoutError();
        }
        throw CancelledError();
    }

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const QNetworkReply::NetworkError error = reply->error();
    // A status alone is not enough: a connection dropped after a 200 header still has that status,
    // but its error lies outside the answer ranges, so the cut-off body is not returned as whole.
    // A 404 passes and is returned with its body.
    if (error != QNetworkReply::NoError && (status <= 0 || !isHTTPAnswer(error))) {
        throw NetworkError(static_cast<int>(error), reply->errorString().toStdString());
    }
    co_return Answer{status, reply->readAll()};
}

Task<JSONValue> HTTP::post(QUrl url, JSONValue body, Headers headers,
                           std::optional<Clock::Duration> timeout, CancelToken cancel, Clock& clock,
                           std::size_t maxBody) {
    // Not a coroutine: the tree is printed and dropped before anything is sent.
    return postBytes(std::move(url), jsonBytes(body), std::move(headers), timeout,
                     std::move(cancel), clock, maxBody);
}

Task<JSONValue> HTTP::postBytes(QUrl url, QByteArray body, Headers headers,
                                std::optional<Clock::Duration> timeout, CancelToken cancel,
                                Clock& clock, std::size_t maxBody) {
    // The content type goes first, so a caller's own Content-Type, set later by exchange, replaces
    // it.
    std::vector<std::pair<std::string, std::string>> list{{"Content-Type", "application/json"}};
    for (auto& header : headers) {
        list.emplace_back(header.first, header.second);
    }
    const Answer answer =
        co_await exchange(session(), std::move(url), std::move(body), std::move(list),
                          Limits{timeout.value_or(requestTimeout), resourceTimeout, maxBody},
                          std::move(cancel), clock);
    if (answer.status >= 200 && answer.status <= 299) {
        auto value = JSONValue::tryParse(std::string_view(
            answer.body.constData(), static_cast<std::size_t>(answer.body.size())));
        if (!value) {
            throw AgentError::malformed("not JSON");
        }
        co_return std::move(*value);
    }
    // Redirects that were not followed end here too, with their 3xx status.
    throw AgentError::http(answer.status, errorText(answer.body));
}

}  // namespace dorediz::agent
