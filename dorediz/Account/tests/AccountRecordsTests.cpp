/*
 * Checks the pieces of the account code that can be called directly, without a running service:
 * the stored form of a session, provider names, error texts, and the static helpers that read
 * error bodies, token claims and form values. Inputs are literals or come from two small builders,
 * one for a complete session and one for a three-part token. Several tests walk a local table, so
 * a new case is usually one more row. The tests share no state and need no particular order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "dorediz/Account/AccountError.h"
#include "dorediz/Account/AccountService.h"
#include "dorediz/Account/AuthSession.h"
#include "platform/system/Base64.h"
#include "platform/system/ManualClock.h"

namespace dorediz::account {
namespace {

// Sets all eight fields, so a test can reset or spoil just the ones it cares about. The half
// second in the expiry shows whether fractions survive storage.
AuthSession fullSession() {
    AuthSession session;
    session.uid = "uid-1";
    session.idToken = "id-1";
    session.refreshToken = "refresh-1";
    // 2026-01-01T00:00:00Z plus half a second.
    session.expiresAt = WallTime(platform::ManualClock::defaultStart) + std::chrono::milliseconds(500);
    session.email = "ada@example.com";
    session.displayName = "Ada";
    session.photoURL = "https://example.com/ada.png";
    session.provider = "microsoft";
    return session;
}

// Joins a fixed header, the encoded payload and a filler signature with dots. The payload is the
// part that the claim tests vary.
std::string token(const std::string& payload) {
    std::string body = platform::encodeBase64(payload);
    for (char& c : body) {
        // Standard and URL-safe Base64 differ in these two characters alone, so a swap in place is
        // enough.
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    // Token parts carry no padding. A 4-byte payload, for example, encodes to 8 characters ending
    // in "==" and leaves here with 6.
    while (!body.empty() && body.back() == '=') {
        body.pop_back();
    }
    return "eyJhbGciOiJub25lIn0." + body + ".c2ln";
}

TEST(AuthSession, TheStoredJSONHasTheEightKeysAndReferenceSeconds) {
    const auto text = fullSession().encoded();
    ASSERT_TRUE(text);
    const auto json = nlohmann::json::parse(*text);
    EXPECT_EQ(json.size(), 8u);
    // 2026-01-01 is 788918400 s after 2001-01-01.
    EXPECT_DOUBLE_EQ(json["expiresAt"].get<double>(), 788918400.5);
    EXPECT_EQ(json["provider"], "microsoft");
    EXPECT_EQ(json["photoURL"], "https://example.com/ada.png");
    // The whole session is compared, so a decoder that cut the expiry to whole seconds would fail
    // here.
    EXPECT_EQ(AuthSession::decoded(*text), fullSession());

    AuthSession bare = fullSession();
    bare.email.reset();
    bare.displayName.reset();
    bare.photoURL.reset();
    bare.provider.reset();
    const auto bareJSON = nlohmann::json::parse(*bare.encoded());
    // An unset optional field is left out, not written as null: eight keys less the four that were
    // reset.
    EXPECT_EQ(bareJSON.size(), 4u);
}

TEST(AuthSession, DocumentsDecodeOnlyWithTheirRequiredKeys) {
    struct Case {
        const char* json;
        bool decodes;
    };
    // The four optional keys may be absent or null, but a present one of the wrong type spoils the
    // whole document, as the numeric email shows. The expiry may be a whole or a fractional
    // number, yet not a number inside a string.
    for (const Case& c : {
             Case{R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":1.5})", true},
             Case{R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":1,"email":null,"displayName":null,"photoURL":null,"provider":null})", true},
             Case{R"({"idToken":"i","refreshToken":"r","expiresAt":1})", false},
             Case{R"({"uid":"u","refreshToken":"r","expiresAt":1})", false},
             Case{R"({"uid":"u","idToken":"i","expiresAt":1})", false},
             Case{R"({"uid":"u","idToken":"i","refreshToken":"r"})", false},
             Case{R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":"1"})", false},
             Case{R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":1,"email":7})", false},
             Case{R"(["uid"])", false},
             Case{"not json", false},
         }) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(AuthSession::decoded(c.json).has_value(), c.decodes);
    }
    // Hostile items: nesting past the reader's depth limit, and a time far outside any clock.
    EXPECT_FALSE(AuthSession::decoded(std::string(100000, '[')));
    // 1e308 is still a finite double, so the document decodes. The resulting time must lie after
    // the clock's start, which a conversion that wrapped round into the past would fail.
    const auto far = AuthSession::decoded(
        R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":1e308})");
    ASSERT_TRUE(far);
    EXPECT_GT(far->expiresAt, WallTime(platform::ManualClock::defaultStart));
}

TEST(AuthSession, TheUserFallsBackToGoogleAndDropsAPhotoThatIsNoURL) {
    const auto bare = AuthSession::decoded(R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":1})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->user(), (DoredizUser{"u", std::nullopt, std::nullopt, std::nullopt, AuthProvider::google}));

    // The session keeps provider and photo as plain strings, so odd values can sit in it. They are
    // judged when user() builds the typed record: an unknown provider becomes google and a bad
    // photo is dropped, without an error.
    AuthSession odd = fullSession();
    odd.provider = "myspace";
    odd.photoURL = "not a url at all";
    EXPECT_EQ(odd.user().provider, AuthProvider::google);
    EXPECT_FALSE(odd.user().photoURL);
    EXPECT_EQ(fullSession().user().provider, AuthProvider::microsoft);
    EXPECT_EQ(fullSession().user().photoURL, QUrl("https://example.com/ada.png"));
}

// Being known and being offered are separate: three providers survive the trip through their raw
// text, while the offered list has two. The lookup is case-sensitive, so "Google" matches nothing.
TEST(AuthProvider, RawValuesRoundTripAndOnlyTwoAreOffered) {
    for (AuthProvider p : {AuthProvider::google, AuthProvider::microsoft, AuthProvider::claude}) {
        EXPECT_EQ(authProvider(rawValue(p)), p);
    }
    EXPECT_FALSE(authProvider("Google"));
    EXPECT_EQ(offeredProviders.size(), 2u);
    EXPECT_EQ(offeredProviders[1], AuthProvider::microsoft);
}

TEST(AccountError, DescriptionsEndWithTheDetailOrAFullStop) {
    struct Case {
        AccountError error;
        const char* text;
    };
    // With a detail the text ends in a colon and the detail, without one in a full stop. A
    // rejected credential is the exception: it shows the status but leaves its detail,
    // TOKEN_EXPIRED, out of the sentence.
    for (const Case& c : {
             Case{AccountError::unexpectedResponse(std::nullopt), "Unexpected response from the sign-in service."},
             Case{AccountError::unexpectedResponse("no idToken (keys: a, b)"), "Unexpected response from the sign-in service: no idToken (keys: a, b)"},
             Case{AccountError::httpStatus(503, std::nullopt), "Sign-in request failed (HTTP 503)."},
             Case{AccountError::httpStatus(400, "INVALID_CUSTOM_TOKEN"), "Sign-in request failed (HTTP 400): INVALID_CUSTOM_TOKEN"},
             Case{AccountError::credentialsRejected(400, "TOKEN_EXPIRED"), "Your session is no longer valid (HTTP 400). Sign in again."},
             Case{AccountError::invalidAuthState(), "That sign-in didn\u2019t match. Try again from dorediz."},
             Case{AccountError::notSignedIn(), "Sign in first."},
         }) {
        // Wrapped in a string because EXPECT_EQ on two C strings would compare their addresses,
        // not their text.
        EXPECT_EQ(std::string(c.error.what()), c.text);
    }
}

TEST(AccountService, ErrorBodiesSummariseToTheirMessage) {
    std::string plain;
    for (int i = 0; i < 30; ++i) {
        plain += "line " + std::to_string(i % 10) + "..\n";  // 10 characters a line
    }
    // Each newline is replaced by one space, so the length stays the same and it makes no
    // difference whether the service cuts or replaces first.
    std::string expected = plain.substr(0, 200);
    std::replace(expected.begin(), expected.end(), '\n', ' ');
    struct Case {
        std::string body;
        std::optional<std::string> summary;
    };
    // The rows follow the order of preference: a text message, then the status, then an error that
    // is itself text. Failing those, as with the numeric message, the body itself is the summary.
    // Bytes that are not UTF-8 give no summary, whereas an empty body gives an empty one.
    for (const Case& c : {
             Case{R"({"error":{"message":"TOKEN_EXPIRED","status":"INVALID_ARGUMENT"}})", "TOKEN_EXPIRED"},
             Case{R"({"error":{"code":400,"status":"INVALID_ARGUMENT"}})", "INVALID_ARGUMENT"},
             Case{R"({"error":"invalid_grant"})", "invalid_grant"},
             Case{R"({"error":{"message":7}})", R"({"error":{"message":7}})"},
             Case{plain, expected},
             Case{"caf\xC3\xA9\nau lait", "caf\xC3\xA9 au lait"},
             Case{"\xFF\xFE broken", std::nullopt},
             Case{"", ""},
         }) {
        SCOPED_TRACE(c.body.substr(0, 40));
        EXPECT_EQ(AccountService::errorSummary(c.body), c.summary);
    }
    // Characters, not bytes: 300 two-byte letters keep 200 of them.
    std::string wide;
    for (int i = 0; i < 300; ++i) {
        wide += "\xC3\xA9";
    }
    // 200 letters of two bytes make 400 bytes. A cut by bytes would give 200.
    EXPECT_EQ(AccountService::errorSummary(wide)->size(), 400u);
}

TEST(AuthFailureClassifier, OnlyDeadCredentialsAreDefinitive) {
    struct Case {
        int status;
        std::optional<std::string> detail;
        bool definitive;
    };
    // The status is looked at first: 401 and 403 are definitive whatever the detail, and 500 is
    // not even with TOKEN_EXPIRED. For 400 the detail decides, and it may carry more text after
    // the code, as the USER_DISABLED row does, so comparing the whole string would miss it.
    for (const Case& c : {
             Case{401, std::nullopt, true},
             Case{403, "whatever", true},
             Case{400, "TOKEN_EXPIRED", true},
             Case{400, "invalid_grant", true},
             Case{400, "USER_DISABLED : The user account has been disabled", true},
             Case{400, "INVALID_REFRESH_TOKEN", true},
             Case{400, "USER_NOT_FOUND", true},
             Case{400, "CREDENTIAL_TOO_OLD_LOGIN_AGAIN", true},
             Case{400, std::nullopt, false},
             Case{400, "MISSING_REFRESH_TOKEN", false},
             Case{500, "TOKEN_EXPIRED", false},
             Case{503, std::nullopt, false},
         }) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.detail.value_or("(none)"));
        EXPECT_EQ(AuthFailureClassifier::isDefinitiveRefreshTokenFailure(c.status, c.detail),
                  c.definitive);
    }
}

TEST(AccountService, ClaimsAreReadFromTheTokenPayload) {
    // "~~~ ???" makes bytes whose URL-safe Base64 holds "-" and "_".
    const std::string t = token(R"({"user_id":"u1","sub":"s1","name":"Ana ~~~ ???","exp":5})");
    EXPECT_EQ(AccountService::claim("user_id", t), "u1");
    EXPECT_EQ(AccountService::claim("name", t), "Ana ~~~ ???");
    EXPECT_FALSE(AccountService::claim("exp", t));  // not a string
    EXPECT_FALSE(AccountService::claim("email", t));
    // Malformed tokens must come back as no value, not as an exception. "a.." belongs here because
    // dropping its empty parts leaves a single one.
    for (const char* bad : {"", "only-one-part", "a..", "a.!!!.c", "a.bm90IGpzb24.c"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(AccountService::claim("sub", bad));
    }
    // Empty parts are dropped before the payload is taken.
    EXPECT_EQ(AccountService::claim("sub", ".." + t.substr(t.find('.') + 1)), std::nullopt);
    // Here the remaining parts are "x", payload and signature, so the payload is second and is
    // read. With ".." in front, the payload came first and the signature was taken in its place,
    // which holds no claim.
    EXPECT_EQ(AccountService::claim("sub", "x.." + t.substr(t.find('.') + 1)), "s1");
}

TEST(AccountService, FormValuesKeepOnlyTheUnreservedCharacters) {
    EXPECT_EQ(AccountService::formEncoded("AMf-v_1.2~"), "AMf-v_1.2~");
    // A form decoder reads a bare "+" as a space, so a plus has to travel as %2B. A space is
    // written as %20.
    EXPECT_EQ(AccountService::formEncoded("a+b/c=d&e f%"), "a%2Bb%2Fc%3Dd%26e%20f%25");
    // Escaping works on UTF-8 bytes, so one accented letter becomes two escapes.
    EXPECT_EQ(AccountService::formEncoded("\xC3\xA9"), "%C3%A9");
}

}  // namespace
}  // namespace dorediz::account
