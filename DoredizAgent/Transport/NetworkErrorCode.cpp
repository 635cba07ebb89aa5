/*
 * Turns the number of a QNetworkReply::NetworkError into the project's own stable code, in two
 * steps: a switch names the errors that have a code of their own, then two number ranges gather
 * what is left of the server-side failures. Whatever neither step catches ends as unknown.
 */
#include "DoredizAgent/Transport/NetworkErrorCode.h"

#include <QNetworkReply>

namespace dorediz::agent {

// Takes a plain int, so callers need no Qt network header; a number outside the enum falls through
// the switch to the range test.
int NetworkErrorCode::of(int replyError) {
    switch (static_cast<QNetworkReply::NetworkError>(replyError)) {
        case QNetworkReply::NoError:
            // Refused before sending: plain http to another machine.
            return secureConnectionRequired;
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::ProxyConnectionRefusedError:
            return cannotConnectToHost;
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::ProxyConnectionClosedError:
            return connectionLost;
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::ProxyNotFoundError:
            return cannotFindHost;
        case QNetworkReply::TimeoutError:
        case QNetworkReply::ProxyTimeoutError:
            return timedOut;
        case QNetworkReply::OperationCanceledError:
            return cancelled;
        case QNetworkReply::SslHandshakeFailedError:
            return secureConnectionFailed;
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
            return notConnectedToInternet;
        case QNetworkReply::TooManyRedirectsError:
            return tooManyRedirects;
        case QNetworkReply::InsecureRedirectError:
            return secureConnectionRequired;
        case QNetworkReply::ProxyAuthenticationRequiredError:
        case QNetworkReply::AuthenticationRequiredError:
            return authenticationRequired;
        case QNetworkReply::ProtocolUnknownError:
            return unsupportedURL;
        default:
            break;
    }
    // Content, protocol and server failures that came without a usable HTTP answer.
    if ((replyError >= 201 && replyError <= 299) || (replyError >= 302 && replyError <= 499)) {
        // ContentNotFoundError (203) ends here; 204 and 301 lie in or beside these ranges but have
        // already returned from the switch.
        return badServerResponse;
    }
    // UnknownNetworkError (99), for one, ends here.
    return unknown;
}

}  // namespace dorediz::agent
