#pragma once

#include <nlohmann/json.hpp>

#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Calls/PreparedCall.h"
#include "DoredizAgent/Calls/UpcomingCall.h"
#include "DoredizAgent/Google/GoogleTransport.h"
#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Calls/CalendarGrantStore.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/SecretStore.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"
#include "platform/system/Log.h"

class QNetworkAccessManager;

namespace dorediz::calls {

// The signed-in user's Google calendar, connected through the backend, and the calls of the
// next seven days. The browser round trip carries a PKCE challenge (S256); the backend trades
// the code and the verifier for a long-lived grant (kept in the keyring) and short-lived
// Google access tokens, with which the calendar is read from Google directly. One instance;
// main thread only. Every network wait is a main-thread task that holds the connection
// weakly; a newer read cancels the older one, which then publishes and reports nothing.
class CalendarConnect final : public model::CalendarConnection {
  public:
    // The raw values of the places are telemetry's "from".
    static std::string_view rawValue(Place place);
    static std::optional<Place> place(std::string_view raw);

    static constexpr const char* googleDidNotFinish = "Google didn\u2019t finish. Try again.";
    static constexpr const char* couldNotRead =
        "Your calendar couldn\u2019t be read. Try again, or go on without it.";
    static constexpr const char* reminderClosedKey = "calendar.reminderClosed";
    static constexpr std::chrono::seconds requestTimeout{30};
    static constexpr std::chrono::seconds freshFor{300};
    // Answers of the backend are read up to this size.
    static constexpr std::size_t maxAnswerBytes = 1 << 20;

    struct Environment {
        platform::SecretStore* secrets = nullptr;  // required
        platform::Defaults* defaults = nullptr;    // required
        account::UrlOpener* opener = nullptr;      // required: the account's browser
        QUrl signInOrigin;                         // the backend's origin
        platform::Clock* clock = nullptr;          // default Clock::system()
        QNetworkAccessManager* network = nullptr;  // default HTTP::session()
        agent::GoogleFetch googleFetch;            // default the Google transport on `clock`
        model::TokenProvider tokenProvider;        // may also be filled later, by the model
        // Error lines of the "calendar" log; default the journal.
        std::function<void(const std::string&)> logError;
    };

    explicit CalendarConnect(Environment environment);
    ~CalendarConnect() override;
    CalendarConnect(const CalendarConnect&) = delete;
    CalendarConnect& operator=(const CalendarConnect&) = delete;

    // --- Published.
    // `offered` and `phase` are the connection's own (model::CalendarConnection).
    model::Observable<std::vector<agent::UpcomingCall>> calls;
    model::Observable<bool> lost{false};
    model::Observable<bool> reminderClosed{false};
    // Set by the owner: every read's calls (with an empty set), and after a look-up the calls
    // found with the identifiers found gone; the prepared material whose calls are followed.
    std::function<void(const std::vector<agent::UpcomingCall>&, const std::set<std::string>&)> onCalls;
    std::function<std::vector<agent::PreparedCall>()> prepared;

    // --- Operations.
    void connect(Place from) override;
    void handleCallback(const std::vector<model::URLQueryItem>& items) override;
    void signedIn(const std::optional<std::string>& value) override;
    void signedOut() override;
    platform::Task<void> revokeForDeletion() override;
    void disconnect() override;
    void refresh(bool force) override;
    void refreshUnattended();
    bool canBeAsked() const;

    // The keyring has answered once (whether or not it holds a grant).
    bool grantRead() const { return store_.loaded(); }
    const CalendarGrantStore& store() const { return store_; }
    int failures() const { return failures_; }
    bool reading() const { return work_ != nullptr; }
    bool checkingOffer() const { return checking_; }

    // The backend's answer: its status (0 when not HTTP) and its body as an object.
    struct Answer {
        int status = 0;
        nlohmann::json object = nlohmann::json::object();
    };
    // The reason word of a failure in telemetry.
    static std::string reason(std::exception_ptr error);

  private:
    struct Pending {
        std::string state;
        std::string verifier;
        Place place;
    };
    struct Access {
        std::string token;
        platform::Clock::WallTime until;
    };

    platform::Task<void> loadGrant();
    platform::Task<Answer> post(nlohmann::json body, platform::CancelToken cancel);
    platform::Task<std::string> accessToken(platform::CancelToken cancel);
    std::string take(const Answer& answer);
    void read(std::optional<Place> from);
    platform::Task<void> readWork(std::optional<Place> from, platform::CancelToken cancel);
    platform::Task<void> exchangeWork(std::string code, std::string verifier, Place place,
                                      platform::CancelToken cancel);
    platform::Task<void> offerWork(int epoch);
    platform::Task<void> revokeWork(std::string grant);
    // True when a task stops here: cancelled, gone, or failed (then reported as a failed read).
    bool endsHere(const platform::Lifetime::Guard& alive, const platform::CancelToken& cancel,
                  std::exception_ptr failure, std::optional<Place> from);
    void couldNotReadWith(std::exception_ptr error, std::optional<Place> from);
    void checkOffered();
    void forget();
    bool hasTokenOrGrant() const;
    void tell(const std::string& outcome, Place from, int count,
                const std::optional<std::string>& reason);
    void keep(platform::Task<void> task);
    void logError(const std::string& line) const;
    platform::Clock::WallTime now() const { return clock_->now(); }

    platform::Defaults& defaults_;
    account::UrlOpener& opener_;
    QUrl signInOrigin_;
    platform::Clock* clock_;
    QNetworkAccessManager* network_;
    agent::GoogleFetch googleFetch_;
    std::function<void(const std::string&)> logError_;
    platform::Log logger_{"com.revudizer.dorediz", "calendar"};
    CalendarGrantStore store_;

    std::optional<Pending> pending_;
    std::optional<Access> access_;
    std::optional<platform::Clock::WallTime> lastRead_;
    std::optional<platform::Clock::WallTime> lastTry_;
    int failures_ = 0;
    bool checking_ = false;
    int offerEpoch_ = 0;  // a sign-out drops the answer of a check under way
    // The read (or code exchange) in flight.
    std::unique_ptr<platform::CancelSource> work_;
    // A refresh asked for before the keyring answered: whether it was forced.
    std::optional<bool> refreshAfterLoad_;
    std::vector<platform::Task<void>> tasks_;
    // Last: tasks resuming after the connection is gone do nothing.
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::calls
