/*
 * Drives AccountService through whole sign-in, restore, refresh, deletion and sign-out flows, with
 * a manual clock and a scriptable server that records its requests. startLogin opens a page and
 * leaves a pending record; completeSignIn checks the returned state against it, exchanges the
 * custom token, completes the profile and saves the session to the secret store. Later calls read
 * that session back and refresh it when little time is left. Asynchronous results go through
 * finish(), which yields an outcome holding a value or an error. Loops reuse the fixture's store,
 * defaults and server, so cases clean up or compare counts before and after.
 */
#include "dorediz/Account/tests/AccountTesting.h"

#include <nlohmann/json.hpp>

#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "platform/system/Base64.h"
#include "platform/system/Uuid.h"

namespace dorediz::account::testing {
namespace {

using Kind = AccountError::Kind;

// The read has two levels: the outer value is missing when reading failed, the inner one when
// there is no item. Both, and text that does not decode, come back as nullopt, so an empty result
// does not tell these apart.
std::optional<AuthSession> stored(platform::SecretStore& store) {
    auto read = finish(store.read(AccountService::keyringAccount));
    return read->value && *read->value ? AuthSession::decoded(**read->value) : std::nullopt;
}

class AccountServiceTest : public AccountTest {
  protected:
    // A pending record as an earlier run left it, `age` ago.
    void leavePending(const std::string& state, std::chrono::seconds age,
                      const std::string& provider = "google") {
        // Uses the service's own key but bypasses startLogin, so no service has this state in
        // memory and a match must rest on the record and its age.
        PendingAuthStateStore(*defaults, AccountService::pendingKey)
            .save(PendingAuthState{state, provider, clock.now() - age});
    }
    // Looks at presence alone, not at age or content, which lets tests see whether a stale record
    // was really removed.
    bool pendingStored() { return defaults->contains(AccountService::pendingKey); }

    // A fixture member, so it outlives the services made in a test body. Several services made in
    // turn over it act like successive launches.
    platform::InMemorySecretStore store;
};

TEST_F(AccountServiceTest, TheSignInPageCarriesTheStateAndProviderItemsInOrder) {
    auto service = makeService(store);
    // Set after the service was built, so the test passes only if the id is fetched when the page
    // is opened.
    analyticsId = "ph-123";
    const std::string state = service->startLogin(AuthProvider::google);
    EXPECT_TRUE(platform::isUuidText(state));
    // Converting to upper case must change nothing: the state is already an upper-case UUID.
    EXPECT_EQ(state, QString::fromStdString(state).toUpper().toStdString());
    ASSERT_EQ(opener.opened.size(), 1u);
    const QUrl page = opener.opened[0];
    EXPECT_EQ(page.toString(QUrl::RemoveQuery).toStdString(), standin.origin() + "/desktop-login");
    // Comparing the query as one string fixes the order of the items as well as their values.
    EXPECT_EQ(page.query().toStdString(), "state=" + state +
                                              "&provider=google&channel=release&terms=2026-11-30"
                                              "&calendar=1&phid=ph-123");
    EXPECT_EQ(service->pendingProvider(), AuthProvider::google);

    // Two items are conditional: an empty analytics id drops phid, and calendar=1 goes with google
    // but not with microsoft.
    analyticsId.clear();
    const std::string second = service->startLogin(AuthProvider::microsoft);
    EXPECT_NE(second, state);
    EXPECT_EQ(opener.opened[1].query().toStdString(),
              "state=" + second + "&provider=microsoft&channel=release&terms=2026-11-30");
    EXPECT_EQ(service->pendingProvider(), AuthProvider::microsoft);
    // Only the newest round trip can complete.
    EXPECT_FALSE(service->pendingStateMatches(state));
    EXPECT_TRUE(service->pendingStateMatches(second));
}

TEST_F(AccountServiceTest, ABrowserRoundTripSignsInWithTheProfileFromTheLookup) {
    auto service = makeService(store);
    const auto user = signIn(*service, AuthProvider::microsoft);
    ASSERT_TRUE(user->value) << user->errorText();
    EXPECT_EQ(user->value->uid, "uid-ada");  // from the ID token's claims: no localId
    EXPECT_EQ(user->value->email, "ada@example.com");
    EXPECT_EQ(user->value->displayName, "Ada Lovelace");  // from the lookup
    EXPECT_EQ(user->value->photoURL, QUrl("https://example.com/ada.png"));
    EXPECT_EQ(user->value->provider, AuthProvider::microsoft);
    EXPECT_FALSE(service->keptForThisRunOnly());
    EXPECT_FALSE(pendingStored());

    const auto session = stored(store);
    ASSERT_TRUE(session);
    // The stored copy and the one in memory must agree in full, or a restart would bring back a
    // different session.
    EXPECT_EQ(session, service->currentSession());
    EXPECT_EQ(session->expiresAt, clock.now() + 3600s);
    EXPECT_EQ(standin.count("/v1/accounts:signInWithCustomToken"), 1u);
    EXPECT_EQ(standin.count("/v1/accounts:lookup"), 1u);
    for (const auto& request : standin.requests()) {
        SCOPED_TRACE(request.path);
        // rfind with position 0 can match at the start alone, so this is a prefix test. Requests
        // to other paths are skipped.
        if (request.path.rfind("/v1/", 0) == 0) {
            EXPECT_TRUE(request.keyMatched);
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.headers.at("content-type"), "application/json");
        }
    }
    // Index 1, since one other request is recorded before the exchange. The recorded body shows
    // the token masked as <secret>, so this checks the shape of the body and not the token itself.
    const auto exchange = standin.requests()[1];
    EXPECT_EQ(exchange.body, R"({"returnSecureToken":true,"token":"<secret>"})");

    // The custom token was one-time: replaying the callback fails before the exchange.
    const auto again = finish(service->completeSignIn("ct-replayed", "whatever", std::nullopt));
    EXPECT_EQ(again->errorAs<AccountError>()->kind(), Kind::invalidAuthState);
}

TEST_F(AccountServiceTest, ACallbackWithAStaleOrWrongStateIsRefusedBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::chrono::seconds storedAge;
        bool sameRun;
        bool matches;
    };
    // A stored record counts for less than 900 seconds: 899 still matches, 900 does not. A state
    // that the running service still holds in memory has no such limit, so an hour later it is
    // accepted.
    for (const Case& c : {Case{"stored 899 s ago", 899s, false, true},
                          Case{"stored 900 s ago", 900s, false, false},
                          Case{"started in this run an hour ago", 3600s, true, true}}) {
        SCOPED_TRACE(c.name);
        auto service = makeService(store);
        std::string state = "7E1C3B94-0F4A-4C1E-9D2B-3A5F6E7D8C9B";
        if (c.sameRun) {
            state = service->startLogin(AuthProvider::google);
            clock.advance(c.storedAge);
        } else {
            leavePending(state, c.storedAge);
        }
        // The server's record grows over the whole test, so the check below compares with this
        // count.
        const std::size_t before = standin.requests().size();
        EXPECT_EQ(service->pendingStateMatches(state), c.matches);
        EXPECT_EQ(pendingStored(), c.matches);  // a stale record is removed
        if (!c.matches) {
            // The failed match above has just deleted the record. It is put back so that
            // completeSignIn meets a stale record, not a missing one, and has to refuse it by
            // itself.
            leavePending(state, c.storedAge);
            const auto out = finish(service->completeSignIn("ct-x", state, std::nullopt));
            ASSERT_TRUE(out->errorAs<AccountError>());
            EXPECT_EQ(out->errorText(), "That sign-in didn\u2019t match. Try again from dorediz.");
            EXPECT_EQ(standin.requests().size(), before);
        }
        // Defaults are shared by the cases, so a record left here would reach the next service.
        defaults->remove(AccountService::pendingKey);
    }

    auto service = makeService(store);
    service->startLogin(AuthProvider::google);
    // The custom token is a valid one, which leaves the random state as the one reason to refuse.
    const auto wrong = finish(service->completeSignIn(standin.issueCustomToken("uid-ada"),
                                                      platform::makeUuid(), std::nullopt));
    EXPECT_EQ(wrong->errorText(), "That sign-in didn\u2019t match. Try again from dorediz.");
    // Zero for the whole test: neither starting a sign-in nor refusing a callback contacts the
    // server.
    EXPECT_EQ(standin.requests().size(), 0u);
    EXPECT_TRUE(pendingStored());  // a wrong state does not end the round trip
}

TEST_F(AccountServiceTest, TheProviderComesFromTheCallbackThenThePendingRecordThenGoogle) {
    struct Case {
        std::optional<AuthProvider> started;
        std::optional<AuthProvider> callback;
        const char* stored;
    };
    // In the second row the record says microsoft and the callback says claude, and the callback
    // wins.
    for (const Case& c : {Case{AuthProvider::microsoft, std::nullopt, "microsoft"},
                          Case{AuthProvider::microsoft, AuthProvider::claude, "claude"},
                          Case{std::nullopt, std::nullopt, "google"}}) {
        SCOPED_TRACE(c.stored);
        auto service = makeService(store);
        std::string state = "0D2E8F61-5B3A-4C7D-8E9F-1A2B3C4D5E6F";
        if (c.started) {
            state = service->startLogin(*c.started);
        } else {
            service->startLogin(AuthProvider::google);
            defaults->remove(AccountService::pendingKey);
            // Same run: the in-memory state matches with no record behind it.
            state = service->startLogin(AuthProvider::google);
            defaults->remove(AccountService::pendingKey);
        }
        const auto out = finish(
            service->completeSignIn(standin.issueCustomToken("uid-ada"), state, c.callback));
        ASSERT_TRUE(out->value) << out->errorText();
        // The session keeps the provider as its raw text, hence the comparison with a string.
        EXPECT_EQ(stored(store)->provider, std::optional<std::string>(c.stored));
    }
}

TEST_F(AccountServiceTest, ExchangeAnswersFillTheSessionOrNameWhatTheyMissed) {
    // Unlike the token builder in the records tests, this leaves the padding on. The first row's
    // payload is 32 bytes long and encodes to 44 characters ending in one "=", so the claim reader
    // has to accept padded parts as well.
    auto claims = [](const nlohmann::json& payload) {
        std::string body = platform::encodeBase64(payload.dump());
        for (char& ch : body) {
            ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
        }
        return "h." + body + ".s";
    };
    struct Case {
        const char* name;
        nlohmann::json answer;
        std::string uid;          // empty: the exchange fails
        std::string error;
        // An hour is also what the service assumes when expiresIn is absent or not a number, so
        // rows for those cases leave this default.
        std::chrono::seconds lifetime{3600};
    };
    // The uid is looked for in localId, then in the user_id claim, then in sub. The row without a
    // refresh token has no usable uid either, yet its error names refreshToken, so that check
    // comes before the uid. Errors list the keys of the answer in sorted order and not their
    // values, which keeps tokens out of the message.
    const std::vector<Case> cases = {
        {"localId first",
         {{"idToken", claims({{"user_id", "claimed"}, {"name", "N"}})}, {"refreshToken", "r"},
          {"localId", "local"}, {"expiresIn", "120"}},
         "local", "", 120s},
        {"then the user_id claim",
         {{"idToken", claims({{"user_id", "claimed"}, {"sub", "s"}, {"name", "N"}})}, {"refreshToken", "r"}},
         "claimed", ""},
        {"then sub, with a lifetime that is no number",
         {{"idToken", claims({{"sub", "subject"}, {"name", "N"}})}, {"refreshToken", "r"}, {"expiresIn", "soon"}},
         "subject", ""},
        {"no uid",
         {{"idToken", claims({{"name", "N"}})}, {"refreshToken", "r"}, {"kind", "k"}},
         "", "Unexpected response from the sign-in service: no uid (keys: idToken, kind, refreshToken)"},
        {"no refresh token",
         {{"idToken", "x.y.z"}, {"zeta", 1}, {"alpha", 2}},
         "", "Unexpected response from the sign-in service: no refreshToken (keys: alpha, idToken, zeta)"},
        {"no ID token",
         {{"refreshToken", "r"}},
         "", "Unexpected response from the sign-in service: no idToken (keys: refreshToken)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = makeService(store);
        const std::string state = service->startLogin(AuthProvider::google);
        // The scripted answer takes the place of the server's own, so "ct" need not be a token it
        // issued.
        standin.script({{200, c.answer.dump()}});
        const auto out = finish(service->completeSignIn("ct", state, std::nullopt));
        EXPECT_FALSE(pendingStored());  // forgotten before the exchange, whatever it answers
        if (c.uid.empty()) {
            EXPECT_EQ(out->errorText(), c.error);
            continue;
        }
        ASSERT_TRUE(out->value) << out->errorText();
        EXPECT_EQ(out->value->uid, c.uid);
        EXPECT_EQ(out->value->displayName, "N");
        // The lifetime counts from the manual clock, which stands still during the exchange, so
        // the expiry can be compared exactly: the first row ends 120 seconds from now.
        EXPECT_EQ(service->currentSession()->expiresAt, clock.now() + c.lifetime);
    }
}

TEST_F(AccountServiceTest, ExchangeFailuresArriveWithTheErrorSummary) {
    auto service = makeService(store);
    const std::string state = service->startLogin(AuthProvider::google);
    const auto out = finish(service->completeSignIn("ct-never-issued", state, std::nullopt));
    // The server's short code becomes the detail of a typed error, so callers can branch on the
    // kind and still show the text. A failed exchange leaves no session in memory or in the store.
    const auto error = out->errorAs<AccountError>();
    ASSERT_TRUE(error) << out->errorText();
    EXPECT_EQ(error->kind(), Kind::httpStatus);
    EXPECT_EQ(out->errorText(), "Sign-in request failed (HTTP 400): INVALID_CUSTOM_TOKEN");
    EXPECT_FALSE(service->currentSession());
    EXPECT_FALSE(stored(store));

    // Answers are read up to a limit: a hostile, endless one is cut off.
    const std::string state2 = service->startLogin(AuthProvider::google);
    // 2 << 20 is 2,097,152 letters, past the read limit. The failure arrives as an AgentError, so
    // it is passed on as it is and not turned into an AccountError.
    standin.script({{200, "{\"idToken\":\"" + std::string(2 << 20, 'a') + "\"}"}});
    const auto huge = finish(service->completeSignIn("ct", state2, std::nullopt));
    EXPECT_TRUE(huge->errorAs<agent::AgentError>()) << huge->errorText();

    const std::string state3 = service->startLogin(AuthProvider::google);
    // Valid JSON of the wrong shape. The message also names the step that got it, here the
    // custom-token sign-in.
    standin.script({{200, "[1, 2]"}});
    const auto array = finish(service->completeSignIn("ct", state3, std::nullopt));
    EXPECT_EQ(array->errorText(),
              "Unexpected response from the sign-in service: custom-token sign-in: non-object JSON");
}

TEST_F(AccountServiceTest, TheTokenIsRefreshedOnlyWithinTheMargin) {
    // The margin includes its edge: a token with 61 seconds left is used as it is, one with
    // exactly 60 is refreshed.
    for (const auto& [left, refreshed] : {std::pair{61s, false}, std::pair{60s, true}}) {
        SCOPED_TRACE(left.count());
        auto service = makeService(store);
        finish(store.write(AccountService::keyringAccount, *storedSession("uid-ada", left).encoded()));
        // Taken before restoreSession, so the difference covers both calls below. Restoring and
        // then asking for the token must cost one refresh together, not two.
        const std::size_t before = standin.count("/v1/token");
        const auto user = finish(service->restoreSession());
        ASSERT_TRUE(user->value && *user->value);
        const auto token = finish(service->idToken());
        ASSERT_TRUE(token->value) << token->errorText();
        EXPECT_EQ(standin.count("/v1/token") - before, refreshed ? 1u : 0u);
        // Holds in both directions: the old token comes back exactly when no refresh took place.
        EXPECT_EQ(*token->value == "old-id-token", !refreshed) << *token->value;
        if (refreshed) {
            EXPECT_EQ(stored(store)->idToken, *token->value);
            // After a refresh the expiry is counted afresh from now, not added to the 60 seconds
            // that were left.
            EXPECT_EQ(service->currentSession()->expiresAt, clock.now() + 3600s);
        }
    }
}

TEST_F(AccountServiceTest, TheBackendClientsTokenProviderOutlivesNoService) {
    auto service = makeService(store);
    ASSERT_TRUE(signIn(*service)->value);
    auto provider = service->tokenProvider();
    const auto token = finish(provider({}));
    ASSERT_TRUE(token->value) << token->errorText();
    EXPECT_EQ(*token->value, service->currentSession()->idToken);
    // The provider function can be held longer than the service. Once the service is gone it has
    // to answer with an ordinary error and not touch the destroyed object.
    service.reset();
    EXPECT_EQ(finish(provider({}))->errorText(), "Sign in first.");
}

TEST_F(AccountServiceTest, WithNothingStoredTheTokenProviderAsksToSignInFirst) {
    auto service = makeService(store);
    const auto out = finish(service->idToken());
    EXPECT_EQ(out->errorText(), "Sign in first.");
    EXPECT_EQ(out->errorAs<AccountError>()->kind(), Kind::notSignedIn);
    // Without a refresh token there is nothing to send, so the error comes back before any
    // request.
    EXPECT_EQ(standin.requests().size(), 0u);
    const auto restored = finish(service->restoreSession());
    // Finding nothing is a success with an empty user, not an error: the outer value is there, the
    // inner one is not.
    EXPECT_FALSE(*restored->value);
}

TEST_F(AccountServiceTest, ARefreshKeepsWhatItsTokenDoesNotSayAndSendsAWellFormedForm) {
    auto service = makeService(store);
    // Ten seconds is within the refresh margin, so restoring the session is enough to trigger the
    // request examined below.
    AuthSession old = storedSession("uid-ada", 10s);
    old.photoURL = "https://example.com/old.png";
    finish(store.write(AccountService::keyringAccount, *old.encoded()));
    ASSERT_TRUE(*finish(service->restoreSession())->value);
    const auto session = service->currentSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->email, "ada@example.com");   // the claim
    EXPECT_EQ(session->displayName, "Ada Lovelace");  // kept: the token names nobody
    EXPECT_EQ(session->photoURL, "https://example.com/old.png");
    EXPECT_EQ(session->provider, "microsoft");
    EXPECT_EQ(session->refreshToken, old.refreshToken);  // "+", "/", "=" and "&" survived
    // The refresh is the last request made, so no profile lookup follows it; name and photo are
    // carried over from the old session.
    const auto refresh = standin.requests().back();
    EXPECT_EQ(refresh.path, "/v1/token");
    EXPECT_EQ(refresh.headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(refresh.body, "grant_type=refresh_token&refresh_token=<secret>");
    EXPECT_TRUE(refresh.keyMatched);
}

TEST_F(AccountServiceTest, ARefreshAnswerMissingFieldsListsItsKeys) {
    auto service = makeService(store);
    // No time is left, and restoreSession is not called: validSession has to load the stored
    // session by itself before refreshing it.
    finish(store.write(AccountService::keyringAccount, *storedSession("uid-ada", 0s).encoded()));
    // Everything but refresh_token is present. One missing field is enough to refuse the answer,
    // even with a usable ID token in it.
    standin.script({{200, R"({"user_id":"u","id_token":"i","expires_in":"3600","access_token":"a"})"}});
    const auto out = finish(service->validSession());
    EXPECT_EQ(out->errorText(),
              "Unexpected response from the sign-in service: refresh response missed fields "
              "(keys: access_token, expires_in, id_token, user_id)");
}

TEST_F(AccountServiceTest, AtLaunchDeadCredentialsSignOutAndTransientFailuresKeepTheSession) {
    struct Case {
        const char* name;
        std::optional<SigninStandin::Answer> answer;  // none: the refresh token has expired
        bool keeps;
    };
    // Definitive refusals, a 401 or an expired token, end the session. An overloaded server, an
    // unrelated code or an unreadable answer say nothing about the credentials, so a brief outage
    // at launch must not sign the user out.
    for (const Case& c : {Case{"400 TOKEN_EXPIRED", std::nullopt, false},
                          Case{"401", SigninStandin::Answer{401, "{}"}, false},
                          Case{"503", SigninStandin::Answer{503, "busy"}, true},
                          Case{"400 with another code",
                               SigninStandin::Answer{400, R"({"error":{"message":"QUOTA_EXCEEDED"}})"}, true},
                          Case{"malformed", SigninStandin::Answer{200, "{"}, true}}) {
        SCOPED_TRACE(c.name);
        auto service = makeService(store);
        const AuthSession old = storedSession("uid-ada", 30s);
        finish(store.write(AccountService::keyringAccount, *old.encoded()));
        if (c.answer) {
            standin.script({*c.answer});
        } else {
            standin.expireRefreshToken(old.refreshToken);
        }
        // Ten seconds old, far from the 900-second limit, so if the record is gone afterwards
        // sign-out removed it and not its age.
        leavePending("5A6B7C8D-1E2F-4A3B-9C4D-5E6F7A8B9C0D", 10s);
        const auto user = finish(service->restoreSession());
        // Even dead credentials give a value here: the launch ends with no user, not with an
        // error.
        ASSERT_TRUE(user->value);
        EXPECT_EQ(user->value->has_value(), c.keeps);
        EXPECT_EQ(stored(store).has_value(), c.keeps);
        // Kept means unchanged. After a failed refresh the session in memory must equal the old
        // one, including its refresh token, so that a later try can succeed.
        EXPECT_EQ(service->currentSession() == std::optional<AuthSession>(old), c.keeps);
        EXPECT_EQ(pendingStored(), c.keeps);  // sign-out forgets a pending sign-in too
        if (c.keeps) {
            EXPECT_EQ(**user->value, old.user());
            // Later requests for the token try again and report their failure.
            standin.script({{503, "still busy"}});
            // The old token still has 30 seconds to run, but inside the margin a failed refresh is
            // reported to the caller and the old token is not handed out. Restoring, by contrast,
            // kept the same kind of failure to itself.
            const auto token = finish(service->idToken());
            EXPECT_EQ(token->errorText(), "Sign-in request failed (HTTP 503): still busy");
            EXPECT_EQ(service->currentSession(), std::optional<AuthSession>(old));
        }
        // Cases that keep the session also keep the record, so it is cleared before the next one.
        defaults->remove(AccountService::pendingKey);
    }
}

TEST_F(AccountServiceTest, AtLaunchAStalePendingSignInIsRemovedEvenWithoutASession) {
    auto service = makeService(store);
    // The same limit as for a callback applies at launch: 900 seconds is removed, 899 stays and
    // may still be completed.
    leavePending("5A6B7C8D-1E2F-4A3B-9C4D-5E6F7A8B9C0D", 900s);
    EXPECT_FALSE(*finish(service->restoreSession())->value);
    EXPECT_FALSE(pendingStored());
    leavePending("5A6B7C8D-1E2F-4A3B-9C4D-5E6F7A8B9C0D", 899s);
    EXPECT_FALSE(*finish(service->restoreSession())->value);
    EXPECT_TRUE(pendingStored());
}

TEST_F(AccountServiceTest, DeletingTheAccountSignsOutOnlyWhenTheBackendAgrees) {
    auto service = makeService(store);
    ASSERT_TRUE(signIn(*service)->value);
    const AuthSession session = *service->currentSession();

    // The error text in the answer becomes the detail of the message. Both copies of the session
    // must survive, because the account still exists and the user has to be able to try again.
    standin.script({{500, R"({"error":"backend down"})"}});
    const auto failed = finish(service->deleteAccount());
    EXPECT_EQ(failed->errorText(), "Sign-in request failed (HTTP 500): backend down");
    EXPECT_EQ(stored(store), std::optional<AuthSession>(session));
    EXPECT_EQ(service->currentSession(), std::optional<AuthSession>(session));

    // Nothing is scripted this time, so the server handles the request itself and really removes
    // the user, as hasUser shows below.
    const auto deleted = finish(service->deleteAccount());
    ASSERT_TRUE(deleted->value) << deleted->errorText();
    const auto request = standin.requests().back();
    EXPECT_EQ(request.path, "/api/deleteAccount");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.headers.at("authorization"), "Bearer <secret>");
    EXPECT_FALSE(standin.hasUser("uid-ada"));
    EXPECT_FALSE(service->currentSession());
    EXPECT_FALSE(stored(store));
    // The first deletion took the session with it, so a second one stops at the sign-in check.
    EXPECT_EQ(finish(service->deleteAccount())->errorText(), "Sign in first.");
}

TEST_F(AccountServiceTest, SignOutForgetsEverythingAndTellsNoServer) {
    auto service = makeService(store);
    ASSERT_TRUE(signIn(*service)->value);
    // The completed sign-in has used up its pending record, so a second one is started to give
    // sign-out something to forget.
    service->startLogin(AuthProvider::google);
    const std::size_t requests = standin.requests().size();
    service->signOut();
    // signOut is not waited on through finish(), so pending work gets a chance to run before the
    // store is read.
    platform::testing::settle();
    EXPECT_FALSE(service->currentSession());
    EXPECT_FALSE(pendingStored());
    EXPECT_FALSE(stored(store));
    // The count was taken after startLogin, so a request caused by signing out would show up here.
    EXPECT_EQ(standin.requests().size(), requests);
    EXPECT_EQ(finish(service->idToken())->errorText(), "Sign in first.");
}

TEST_F(AccountServiceTest, AnEmptyProfileLookupChangesAndSavesNothing) {
    CountingStore counting;
    auto service = makeService(counting);
    AuthSession session = storedSession("uid-ada", 3000s);
    // A session without a name gives the lookup something to fill in.
    session.displayName.reset();
    standin.script({{200, R"({"users": []})"}});
    const auto out = finish(service->withProfile(session));
    EXPECT_EQ(out->value, std::optional<AuthSession>(session));
    // Nothing new was learned, so the keyring is left alone.
    EXPECT_EQ(counting.writes, 0);

    // The provider entries fill a missing name; the photo only when the user has none.
    standin.script({{200, R"({"users": [{"localId": "uid-ada", "providerUserInfo": [
        {"providerId": "password"}, {"displayName": "", "photoUrl": "https://p/1"},
        {"displayName": "From Provider", "photoUrl": "https://p/2"}]}]})"}});
    const auto filled = finish(service->withProfile(session));
    // Name and photo may come from different entries. The first entry has neither, the second has
    // an empty name, which is passed over, but supplies the photo, and the third supplies the
    // name; its own photo comes too late.
    EXPECT_EQ(filled->value->displayName, "From Provider");
    EXPECT_EQ(filled->value->photoURL, "https://p/1");
    // Both fields go out in a single write.
    EXPECT_EQ(counting.writes, 1);
}

TEST_F(AccountServiceTest, ASessionTheKeyringRefusesLastsForThisRunAndSaysSo) {
    RefusingStore refusing;
    std::vector<bool> told;
    int leftBehind = 0;
    // The callbacks hold references to the two locals above, which are declared before the service
    // and therefore outlive it.
    auto service = makeService(refusing, [&](AccountService::Environment& e) {
        e.keptForThisRunOnlyChanged = [&](bool kept) { told.push_back(kept); };
        e.signOutLeftSession = [&] { ++leftBehind; };
    });
    const auto user = signIn(*service);
    ASSERT_TRUE(user->value) << user->errorText();
    EXPECT_TRUE(service->keptForThisRunOnly());
    // Exactly one notice, with true: the refusal does not fail the sign-in, and the change of
    // state is announced once.
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_GT(refusing.writes, 0);
    const auto token = finish(service->idToken());
    ASSERT_TRUE(token->value);
    // The token can come only from memory, since the store accepted nothing.
    EXPECT_EQ(*token->value, service->currentSession()->idToken);
    service->signOut();
    EXPECT_FALSE(service->keptForThisRunOnly());
    // Signing out ends the session that was kept for this run, so the flag drops and a second
    // notice says so.
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    // The refused removal is reported, not taken for done.
    EXPECT_TRUE(spinUntil([&] { return leftBehind == 1; }));
    // The next launch finds nothing.
    auto next = makeService(refusing);
    // A second service over the same store acts as the next launch. It has no memory of the first
    // one's session and starts signed out, without an error.
    EXPECT_FALSE(*finish(next->restoreSession())->value);
}

}  // namespace
}  // namespace dorediz::account::testing
