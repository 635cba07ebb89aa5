#pragma once

#include <QPointer>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"

class QNetworkAccessManager;

namespace dorediz::support {

// The written conversation with Vuda, the builder, and for his admin accounts the inbox of
// every user's conversation, over the backend's "api/feedback". Main thread only.
class FeedbackModel final : public model::Feedback {
  public:
    using Time = platform::Clock::WallTime;
    using Json = nlohmann::json;

    enum class Sender { user, vuda };

    struct Message {
        std::string id;
        Sender from = Sender::user;
        std::string text;
        std::optional<Time> at;
        std::vector<std::string> context;  // "key: value", sorted by key
        bool operator==(const Message&) const = default;
    };

    struct Thread {
        std::string id;  // the user's id
        std::optional<std::string> email;
        std::optional<std::string> name;
        bool internalAccount = false;
        std::optional<Time> updated;
        std::string last;
        std::optional<Sender> lastFrom;
        bool unread = false;
        bool operator==(const Thread&) const = default;
    };

    // The agent reply the next message is about.
    struct Flag {
        std::optional<std::string> turn;
        std::string entryID;
        std::string excerpt;  // the first 300 characters of the reply
        bool operator==(const Flag&) const = default;
        static Flag of(std::optional<std::string> turn, std::string entryID, std::string_view text);
    };

    struct Environment {
        QUrl signInOrigin;                          // default DoredizBackend::shared().signInOrigin()
        platform::Clock* clock = nullptr;           // default Clock::system()
        platform::Defaults* defaults = nullptr;     // required: "feedback.greeted"
        QNetworkAccessManager* network = nullptr;   // default: one session of its own
        std::function<void(const std::string&)> log;  // default the "feedback" log
        platform::Clock::Duration statusInterval = FeedbackModel::statusInterval;  // tests shorten it
    };

    static constexpr platform::Clock::Duration statusInterval = std::chrono::seconds(600);
    static constexpr platform::Clock::Duration reloadInterval = std::chrono::seconds(15);
    static constexpr platform::Clock::Duration activationGap = std::chrono::seconds(60);
    static constexpr platform::Clock::Duration requestTimeout = std::chrono::seconds(20);
    // Answers are read up to this size; a longer one fails like a transport error.
    static constexpr std::size_t maxAnswerBytes = 16 * 1024 * 1024;
    static constexpr std::size_t excerptCharacters = 300;

    static const QUrl& bookingURL();

    explicit FeedbackModel(Environment environment);
    ~FeedbackModel() override;

    // --- Published state (unread is the interface's).
    model::Observable<bool> isOpen{false};
    model::Observable<std::string> draft{std::string()};  // the panel's; never changed here
    model::Observable<bool> isAdmin{false};
    model::Observable<std::vector<Message>> messages;
    model::Observable<std::vector<Thread>> inbox;
    model::Observable<std::optional<Thread>> openThread;
    model::Observable<std::optional<Flag>> flag;
    model::Observable<bool> loaded{false};
    model::Observable<bool> sending{false};
    model::Observable<std::optional<std::string>> error;
    model::Observable<int> focusRequest{0};

    bool signedIn() const { return signedIn_; }
    std::optional<Time> lastStatus() const { return lastStatus_; }

    // --- The model's side.
    bool isSignedIn() const override { return signedIn_; }
    bool isPanelOpen() const override { return isOpen(); }
    void setSignedIn(bool value) override;
    platform::Task<void> appBecameActive() override;
    void open() override { open(std::nullopt); }
    void greetOnce() override;

    // --- The panel's side.
    void open(std::optional<Flag> flag);
    void close();
    platform::Task<void> refreshStatus(bool force);
    platform::Task<void> reload();
    void openInboxThread(const Thread& thread);
    platform::Task<bool> send(std::string text);

    // One exchange with the service: the answer object, or the request's error.
    platform::Task<Json> post(Json request);

    // Decoders of the service's elements; none when a required member is missing.
    static std::optional<Message> message(const Json& value);
    static std::optional<Thread> thread(const Json& value);
    static std::optional<Time> date(const Json& value);
    // The decodable elements of a "thread" answer's "messages" and an "inbox" answer's "threads".
    static std::vector<Message> messagesIn(const Json& answer);
    static std::vector<Thread> threadsIn(const Json& answer);
    // The time form of the service: internet date-time with fractional seconds, UTC.
    static std::string dateText(Time time);

  private:
    // A repeating request: its waits are timers it owns, so they go with it.
    struct Loop {
        platform::CancelSource cancel;
        platform::MainTimer timer;
    };
    void start(std::optional<Loop>& loop, platform::Clock::Duration interval,
               std::function<platform::Task<void>()> step);
    static void stop(std::optional<Loop>& loop);
    platform::Task<void> repeat(Loop& loop, platform::Clock::Duration interval,
                                std::function<platform::Task<void>()> step);
    platform::Task<void> greet();
    platform::Task<void> loadInbox();
    void keep(platform::Task<void> task);
    void logError(const std::string& line) const;

    platform::Clock& clock_;
    platform::Defaults& defaults_;
    QUrl endpoint_;
    QPointer<QNetworkAccessManager> ownNetwork_;
    QNetworkAccessManager* network_;
    std::function<void(const std::string&)> log_;
    platform::Clock::Duration statusEvery_;

    bool signedIn_ = false;
    std::optional<Time> lastStatus_;
    // Messages a send added to the list: a thread answer asked for before one lands is older
    // than the list and must not replace it.
    std::uint64_t added_ = 0;
    std::optional<Loop> pollLoop_;
    std::optional<Loop> statusLoop_;
    std::vector<platform::Task<void>> tasks_;
    // Cancelled when the model goes: its requests end with it instead of waiting for answers.
    platform::CancelSource requests_;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::support
