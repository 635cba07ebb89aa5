#pragma once

#include <string_view>

namespace dorediz::agent {

// The stable numbering a failed connection is reported with (telemetry's error kinds):
// one domain for every network failure and the negative codes long in use for URL-loading
// errors, so a kind such as "network_-1001" keeps its meaning whichever network library
// the transport runs on.
struct NetworkErrorCode {
    static constexpr std::string_view domain = "network";

    static constexpr int unknown = -1;
    static constexpr int cancelled = -999;
    static constexpr int timedOut = -1001;
    static constexpr int unsupportedURL = -1002;
    static constexpr int cannotFindHost = -1003;
    static constexpr int cannotConnectToHost = -1004;
    static constexpr int connectionLost = -1005;
    static constexpr int tooManyRedirects = -1007;
    static constexpr int notConnectedToInternet = -1009;
    static constexpr int badServerResponse = -1011;
    static constexpr int authenticationRequired = -1013;
    static constexpr int secureConnectionRequired = -1022;
    static constexpr int secureConnectionFailed = -1200;

    // The code of a NetworkError (its QNetworkReply::NetworkError, 0 for a request refused
    // before sending).
    static int of(int replyError);
};

}  // namespace dorediz::agent
