/*
 * Fetches and checks what the cloud transcriber needs to open a connection. The fetch waits for
 * the bearer token, posts one request, gathers the body as it arrives and hands it to the parser,
 * which yields a credential with a non-empty token and a wss address or throws. An HTTP refusal,
 * an answer that makes no credential and a transport error reach the caller as different errors.
 * The coroutine and the reply's handler share the status, the body and the size flag.
 */
#include "dorediz/Listening/ListeningCredential.h"

#include <nlohmann/json.hpp>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

#include "DoredizCore/Listening/MuseHandshake.h"
#include "platform/runtime/NetworkReply.h"

namespace dorediz::listening {

ListeningCredentialError ListeningCredentialError::http(int status) {
    std::string text;
    if (status == 401 || status == 403) {
        text = "Sign in again to use cloud transcription.";
    } else if (status == 503) {
        text = "Cloud transcription is not enabled on the server.";
    } else {
        // Also covers status 0, given when the reply carried no HTTP code; the text then ends in
        // "(HTTP 0)".
        text = "Cloud transcription credential failed (HTTP " + std::to_string(status) + ").";
    }
    return ListeningCredentialError(Kind::http, text, status, {});
}

ListeningCredentialError ListeningCredentialError::malformed(std::string detail) {
    // The text is built before detail is moved into the error; the other order could lose the
    // reason from the message.
    const std::string text = "Cloud transcription credential was malformed (" + detail + ").";
    return ListeningCredentialError(Kind::malformed, text, 0, std::move(detail));
}

ListeningCredentialError ListeningCredentialError::noSource() {
    return ListeningCredentialError(Kind::noSource, "Cloud transcription has no account to ask.", 0, {});
}

ListeningCredential ListeningCredential::fromJSON(std::string_view body) {
    // The last read in resolve() can end one byte past the limit; this check refuses such a body
    // before it is parsed.
    if (body.size() > static_cast<std::size_t>(maxAnswerBytes)) {
        throw ListeningCredentialError::malformed("not a JSON object");
    }
    // With exceptions off, broken JSON gives a discarded value, which is not an object, so bad
    // syntax and a top-level array end in the same error.
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    if (!answer.is_object()) {
        throw ListeningCredentialError::malformed("not a JSON object");
    }
    ListeningCredential credential;
    const auto token = answer.find("accessToken");
    if (token == answer.end() || !token->is_string() || token->get_ref<const std::string&>().empty()) {
        throw ListeningCredentialError::malformed("no accessToken");
    }
    credential.accessToken = token->get<std::string>();
    // The default stays when the answer's endpoint is missing, not a string or rejected by strict
    // parsing. A valid address with another scheme, such as https, does replace it and is then
    // refused below.
    credential.endpoint = QUrl(QString::fromUtf8(core::MuseHandshake::defaultEndpoint.data(),
                                                 static_cast<qsizetype>(core::MuseHandshake::defaultEndpoint.size())));
    if (const auto endpoint = answer.find("endpoint"); endpoint != answer.end() && endpoint->is_string()) {
        const QUrl given(QString::fromStdString(endpoint->get<std::string>()), QUrl::StrictMode);
        if (given.isValid()) {
            credential.endpoint = given;
        }
    }
    // A "wss" address with no host cannot be opened: as unusable as another scheme.
    if (credential.endpoint.scheme() != QLatin1String("wss") || credential.endpoint.host().isEmpty()) {
        throw ListeningCredentialError::malformed("endpoint is not wss");
    }
    const auto model = answer.find("model");
    credential.model = model != answer.end() && model->is_string() ? model->get<std::string>()
                                                                   : std::string(core::MuseHandshake::defaultModel);
    return credential;
}

platform::Task<ListeningCredential> ListeningCredential::resolve(
    QUrl url, std::function<platform::Task<std::string>()> token) {
    const std::string bearer = co_await token();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(bearer));
    request.setTransferTimeout(20'000);
    auto manager = std::make_unique<QNetworkAccessManager>();
    // Declared after the manager so that it is destroyed first; the manager is the reply's parent
    // and would otherwise delete it a second time.
    std::unique_ptr<QNetworkReply> reply(manager->post(request, QByteArrayLiteral("{}")));
    // Only a 200 answer's body is kept, and only up to the limit: anything else is not read.
    auto body = std::make_shared<QByteArray>();
    // -1 means that no readyRead has looked at the status yet; 0 means it looked and found no HTTP
    // code.
    auto status = std::make_shared<int>(-1);
    auto oversized = std::make_shared<bool>(false);
    QPointer<QNetworkReply> guard(reply.get());
    // Aborted from the event loop: Qt refuses an abort from inside its own readyRead.
    const auto stop = [guard] {
        QMetaObject::invokeMethod(
            guard.data(),
            [guard] {
                if (guard && guard->isRunning()) {
                    guard->abort();
                }
            },
            Qt::QueuedConnection);
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [guard, body, status, oversized, stop] {
        QNetworkReply* r = guard.data();
        if (!r || *oversized || (*status >= 0 && *status != 200)) {
            return;
        }
        const QVariant code = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        *status = code.isValid() ? code.toInt() : 0;
        if (*status != 200) {
            stop();
            return;
        }
        // Asks for one byte more than still fits, which is enough to notice an overrun: with
        // 1,048,000 bytes held it reads at most 577, and a total of 1,048,577 is over the limit.
        body->append(r->read(maxAnswerBytes + 1 - body->size()));
        if (body->size() > maxAnswerBytes) {
            *oversized = true;
            stop();
        }
    });
    co_await platform::awaitReply(reply.get());
    // No readyRead came, as with an empty body or a failed connection, so the status is read from
    // the finished reply.
    if (*status < 0) {
        const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!code.isValid()) {
            if (reply->error() != QNetworkReply::NoError) {
                throw std::runtime_error(reply->errorString().toStdString());
            }
            throw ListeningCredentialError::http(0);
        }
        *status = code.toInt();
    }
    // Status and size are tested before the reply's error, because Qt also reports an error for
    // 4xx and 5xx answers and for the abort made by stop(); testing it first would hide the real
    // reason.
    if (*status != 200) {
        throw ListeningCredentialError::http(*status);
    }
    if (*oversized) {
        throw ListeningCredentialError::malformed("not a JSON object");
    }
    if (reply->error() != QNetworkReply::NoError) {
        throw std::runtime_error(reply->errorString().toStdString());
    }
    // Takes what arrived after the last readyRead. The count is at least 1, since an oversized
    // body has already thrown.
    body->append(reply->read(maxAnswerBytes + 1 - body->size()));
    co_return fromJSON(std::string_view(body->constData(), static_cast<std::size_t>(body->size())));
}

}  // namespace dorediz::listening
