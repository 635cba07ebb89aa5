#pragma once

#include <QByteArray>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"
#include "dorediz/Account/AccountError.h"
#include "dorediz/Account/AuthSession.h"
#include "dorediz/Account/AuthSessionStore.h"
#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Account/PendingAuthState.h"
#include "dorediz/Account/UrlOpener.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/SecretStore.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"
#include "platform/system/Log.h"

class QNetworkAccessManager;

namespace dorediz::account {

// The app's sign-in: the browser round trip through the maker's sign-in site, the exchange of
// its one-time token at the identity service, the session in the keyring, the ID token kept
// fresh for every backend client, sign-out and account deletion. One instance, owned by the
// application model; main thread only. Every operation resumes on the main thread after its
// network or keyring wait.
//
// A session that the keyring does not take (no Secret Service, a locked keyring) is kept in
// memory for this run only, and keptForThisRunOnly() says so: nothing is ever written to a
// file instead.
class AccountService {
  public:
    // Everything the service uses; each must outlive it.
    struct Environment {
        platform::SecretStore* secrets = nullptr;
        platform::Defaults* defaults = nullptr;
        const DoredizBackend* backend = nullptr;  // default DoredizBackend::shared()
        UrlOpener* opener = nullptr;              // default: xdg-open
        platform::Clock* clock = nullptr;         // default Clock::system()
        // The analytics client's distinct identifier once telemetry runs, else empty.
        std::function<std::string()> analyticsIdentifier;
        // The access manager for its requests; default HTTP::session().
        QNetworkAccessManager* network = nullptr;
        // Told on the main thread whenever keptForThisRunOnly() changes.
        std::function<void(bool)> keptForThisRunOnlyChanged;
        // Told on the main thread when a sign-out could not remove the session from the
        // keyring (a locked keyring, say): the next launch would restore it.
        std::function<void()> signOutLeftSession;
    };

    static constexpr const char* keyringAccount = "FirebaseAuthSession";
    static constexpr const char* pendingKey = "account.pendingSignIn";
    static constexpr std::chrono::seconds refreshMargin{60};
    static constexpr std::chrono::seconds defaultLifetime{3600};
    static constexpr std::chrono::seconds pendingWindow{900};
    static constexpr std::chrono::seconds requestTimeout{60};
    // Answers of the identity service and the backend are read up to this size.
    static constexpr std::int64_t maxAnswerBytes = 1 << 20;

    explicit AccountService(Environment environment);
    ~AccountService();
    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    // The backend table the service talks to.
    const DoredizBackend& backend() const { return *backend_; }

    // --- Browser sign-in.
    // Starts a round trip and returns its state (an upper-case UUID); only the newest round
    // trip can complete.
    std::string startLogin(AuthProvider provider);
    // The provider of the stored pending sign-in, if it names one.
    std::optional<AuthProvider> pendingProvider() const;
    // The in-memory state of this run at any age, or a stored one younger than 900 s. A
    // stored record that old or older is removed.
    bool pendingStateMatches(const std::string& state);
    // Checks the state before anything is sent, forgets the pending sign-in, exchanges the
    // custom token and stores the session. Throws AccountError, NetworkError, TimeoutError
    // or JSONParseError.
    platform::Task<DoredizUser> completeSignIn(std::string customToken, std::string state,
                                               std::optional<AuthProvider> provider);

    // --- The session.
    // Once at launch: the stored session's user, refreshed when needed; none when there is
    // none or its credentials are dead (then signed out). A transient failure keeps it. A
    // keyring that cannot be read gives none too, and keyringUnread() says so.
    platform::Task<std::optional<DoredizUser>> restoreSession();
    // The last restore could not read the keyring (locked, or no Secret Service): a session
    // stored there is neither restored nor removed.
    bool keyringUnread() const { return sessionStore_.readFailed(); }
    // The current session, refreshed when it expires within 60 s.
    platform::Task<AuthSession> validSession();
    // The current ID token, refreshed when needed: every backend client's token provider.
    platform::Task<std::string> idToken();
    // idToken() in the shape the backend clients take (BackendTransport::TokenProvider). It
    // holds the service weakly: once the service is gone it fails with notSignedIn.
    std::function<platform::Task<std::string>(platform::CancelToken)> tokenProvider();
    // One refresh at the secure-token service; saving is the caller's step.
    platform::Task<AuthSession> refreshSession(std::string refreshToken);
    // Forgets the pending sign-in and the session here and in the keyring; tells no server.
    // A keyring that keeps the item is reported through Environment::signOutLeftSession.
    void signOut();
    // Deletes the account at the backend, then signs out. A failure changes nothing here.
    platform::Task<void> deleteAccount();

    // The session in memory could not be stored: it ends with this run.
    bool keptForThisRunOnly() const { return keptForThisRunOnly_; }
    const std::optional<AuthSession>& currentSession() const { return session_; }

    // --- Requests and their answers.
    struct Request {
        QUrl url;
        QByteArray body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    // Sends `request` and reads a JSON object from a 2xx answer (an empty body is an empty
    // object). Other statuses become httpStatus, or credentialsRejected for a definitive
    // refresh failure when `classifyRefreshTokenFailure` is set.
    platform::Task<agent::JSONValue::Object> decodedJSONObject(Request request,
                                                               std::string label,
                                                               bool classifyRefreshTokenFailure);
    // The session with the display name and photo the identity service knows, saved and
    // made current; unchanged (and nothing saved) when the lookup fails. Never throws.
    platform::Task<AuthSession> withProfile(AuthSession session);

    // The message of an error body: "error.message", "error.status", a string "error", or
    // else the first 200 characters of the text with line feeds as spaces.
    static std::optional<std::string> errorSummary(std::string_view body);
    // A string claim of an ID token's payload, read without checking the signature: only
    // for tokens that have just come from the identity service.
    static std::optional<std::string> claim(std::string_view name, std::string_view idToken);
    // `text` percent-encoded with the RFC 3986 unreserved set, for form bodies.
    static std::string formEncoded(std::string_view text);

  private:
    platform::Task<void> saveCurrent();
    void setKeptForThisRunOnly(bool kept);
    WallTime now() const { return clock_->now(); }

    platform::SecretStore* secrets_;
    platform::Defaults* defaults_;
    const DoredizBackend* backend_;
    UrlOpener* opener_;
    platform::Clock* clock_;
    std::function<std::string()> analyticsIdentifier_;
    QNetworkAccessManager* network_;
    std::function<void(bool)> keptForThisRunOnlyChanged_;
    std::function<void()> signOutLeftSession_;
    std::unique_ptr<UrlOpener> ownOpener_;

    AuthSessionStore sessionStore_;
    PendingAuthStateStore pendingStore_;
    platform::Log logger_{"com.revudizer.dorediz", "account"};
    std::optional<AuthSession> session_;
    std::optional<std::string> pendingState_;
    bool keptForThisRunOnly_ = false;
    // Last: ends before the state the service's tasks touch goes away.
    platform::Lifetime lifetime_;

    friend platform::Task<void> removeSessionDetached(platform::SecretStore& secrets,
                                                      AccountService* service,
                                                      platform::Lifetime::Guard guard);
};

}  // namespace dorediz::account
