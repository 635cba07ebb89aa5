#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QUrl>

#include "DoredizAgent/Calls/CallList.h"
#include "DoredizAgent/Calls/PreparedCall.h"
#include "DoredizAgent/Calls/UpcomingCall.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "dorediz/Calls/CalendarConnect.h"
#include "dorediz/Calls/CallReminder.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Pasteboard.h"
#include "dorediz/Model/Services.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Clock.h"

namespace dorediz::model {
class AppModel;
class MicrophoneAccess;
}  // namespace dorediz::model
namespace dorediz::session {
class AgentSession;
}

namespace dorediz::calls {

class CallInterviewModel;

using agent::NextCallMaterial;
using agent::NextCallSource;
using agent::PreparedCall;
using agent::UpcomingCall;

// The user's next calls and what is ready for them: the calendar's calls and the calls added
// by hand, the material prepared for calls (kept under "nextCall.ready"), the prepare guide's
// state and the offer made when a call starts. One instance for the run of the app; it owns
// the calendar connection, the reminder and, from its first use, the pre-call interview.
// Main thread; every callback it installs holds it weakly.
class NextCallModel final : public model::NextCall {
  public:
    using Date = platform::Clock::WallTime;

    // Where the current flow began; its raw values are telemetry's "tour" and "home".
    enum class Place { tour, home };
    static std::string_view rawValue(Place place);

    struct Guide {
        struct Phase {
            enum class Kind { working, asked, failed, ready };
            Kind kind = Kind::working;
            std::string text;  // working only: the guide card's status line
            bool operator==(const Phase&) const = default;
        };
        std::optional<UpcomingCall> call;
        NextCallSource source = NextCallSource::interview;
        Phase phase;
        std::optional<PreparedCall> made;
        bool inTour = false;
        bool closed = false;
        bool operator==(const Guide&) const = default;
    };

    // The follow loop's turn being watched.
    struct Run {
        Date started;
        int idle = 0;
        bool operator==(const Run&) const = default;
    };
    // The call under way, by its start, and the prepared items seen on camera in it.
    struct SeenInCall {
        Date call;
        std::set<std::string> items;
        bool operator==(const SeenInCall&) const = default;
    };

    // The offer withdraws itself this long after it was made.
    static constexpr std::chrono::seconds offerLasts{300};

    struct Environment {
        CalendarConnect::Environment calendar;  // its token provider is the model's
        CallReminder::Environment reminder;
        // What the desktop says of the microphone grant, for the interview; none: granted.
        const model::MicrophoneAccess* microphone = nullptr;
        // The desktop's clipboard, filled by the app shell; none: copying does nothing.
        model::Pasteboard* pasteboard = nullptr;
    };

    // The follow loop polls the agent this often.
    static constexpr std::chrono::milliseconds followEvery{200};
    // Idle polls in a row that end a followed turn.
    static constexpr int idlePollsToEnd = 5;
    static constexpr std::string_view readingSlides = "Reading your slides";
    static constexpr std::string_view finishingCards = "Finishing your cards";
    static constexpr std::string_view finishingCard = "Finishing your card";
    static constexpr std::string_view workingOnIt = "Working on it";
    static constexpr std::string_view fileRefused = "That file couldn\u2019t be opened. Try another.";

    NextCallModel(model::AppModel& app, session::AgentSession& agent, Environment environment);
    ~NextCallModel() override;
    NextCallModel(const NextCallModel&) = delete;
    NextCallModel& operator=(const NextCallModel&) = delete;

    // --- Published (`offer` is the interface's).
    model::Observable<bool> isOpen{false};
    model::Observable<std::optional<UpcomingCall>> call;
    model::Observable<bool> callPicked{false};
    model::Observable<bool> asksWhichCall{true};
    model::Observable<std::vector<UpcomingCall>> listenOnly;
    model::Observable<bool> neededNothing{false};
    model::Observable<std::optional<NextCallSource>> source;
    model::Observable<std::optional<std::string>> problem;
    model::Observable<std::optional<Guide>> guide;
    model::Observable<std::vector<PreparedCall>> prepared;
    model::Observable<std::vector<UpcomingCall>> added;
    model::Observable<std::optional<std::string>> practiceAnswer;
    void setPracticeAnswer(std::optional<std::string> answer) override { practiceAnswer.set(std::move(answer)); }

    // --- The service the application model reaches.
    model::CalendarConnection& calendar() override { return *calendar_; }
    model::CallReminder& reminder() override { return *reminder_; }
    bool preparing() const override;
    void refreshCalendar() override;
    void clear() override;
    std::vector<agent::CallList::Row> rows(Date now) const override;
    bool offerForCall(const std::optional<std::string>& mirroring) override;
    void showOffer() override;
    void closeOffer() override;
    void endOffer() override;
    void callTick(Date call, bool real) override;

    // --- The prepare guide.
    // Reopens a guide still at work; otherwise starts the flow on the home page.
    void prepare(const std::optional<UpcomingCall>& call) override;
    void begin(Place place);
    void beginInTour() override { begin(Place::tour); }
    void pick(const std::optional<UpcomingCall>& call, bool teamUpdate);
    void pick(NextCallSource source);
    // The presentation file the user picked, sent to the agent.
    void send(const QUrl& file);
    void copyAssistantAsk();
    void back();
    void close() override;
    void done() override;
    void closeGuide() override;
    // Puts prepared material at hand in the studio (after the tour, while it exists).
    void open(const PreparedCall& record) override;
    // The guide's deck, while it exists.
    std::optional<agent::Deck> madeDeck() const override;

    CalendarConnect& connection() { return *calendar_; }
    CallReminder& callReminder() { return *reminder_; }
    // Made on first use.
    CallInterviewModel& interview();

    // --- Calls added by hand.
    // Ties `record`'s material to a new call added by hand at `start`.
    void setCall(Date start, const std::optional<std::string>& link, const PreparedCall& record);
    void removeAdded(const UpcomingCall& call);
    // Keeps a call added by hand (stored) and has the reminder check again.
    void add(const UpcomingCall& call);

    // --- Lookups.
    // The name of the record's deck or cue; none when it is gone.
    std::optional<std::string> item(const PreparedCall& record) const;
    // The first record for the call (by id).
    std::optional<PreparedCall> readyItem(const UpcomingCall& call) const;
    bool isOnCamera(const PreparedCall& record) const;
    std::optional<agent::Deck> deck(const NextCallMaterial& material) const;
    // Removes every record equal to `record` and stores the list.
    void drop(const PreparedCall& record);

    // --- Working state, read by tests and the other next-call parts.
    const std::optional<SeenInCall>& seenInCall() const { return seenInCall_; }
    bool offerTimerPending() const { return offerTask_.isPending(); }
    Place place() const { return place_; }
    Date mark() const { return mark_; }
    bool teamUpdate() const { return teamUpdate_; }
    const std::optional<std::string>& interviewItem() const { return interviewItem_; }
    int round() const { return round_; }
    bool showing() const { return showing_; }
    const std::optional<NextCallMaterial>& waiting() const { return waiting_; }
    const std::set<std::string>& extras() const { return extras_; }
    const std::optional<Run>& run() const { return run_; }
    bool following() const { return watch_.isPending(); }
    // One poll of the follow loop, and the material made since the mark (benchmarks).
    void look();
    std::optional<NextCallMaterial> found(bool remote) const;

  private:
    // Writes the list under `key` (removed when empty or when it cannot be encoded).
    template <typename Record>
    void store(const std::vector<Record>& list, std::string_view key);
    template <typename Record>
    static std::vector<Record> stored(const platform::Defaults& defaults, std::string_view key);
    void reportOffer(const std::string& step, const PreparedCall& record);
    void send(const ::dorediz::Telemetry::Event& event);
    bool signedInWithUser() const;
    model::OnboardingStage stage() const;
    bool windowShown() const;
    bool cameraInUse() const;

    // The guide's private steps.
    void handOver(Guide::Phase phase);
    void pickAnother();
    void interviewMade();
    void leaveInterview();
    void interviewFinished();
    // Following the agent.
    void follow();
    void stop();
    void poll(int generation);
    void settle(const NextCallMaterial& material, const std::string& outcome, std::int64_t seconds);
    void keepReady(const PreparedCall& record);
    void turnEnded(Date since);
    void report(const std::string& outcome, const std::optional<std::string>& kind, std::int64_t slides,
                std::int64_t seconds);
    void putOnCamera(const NextCallMaterial& material);
    void takeOff(const NextCallMaterial& material);
    void putAway();
    bool isShowing() const;
    PreparedCall preparedFor(const NextCallMaterial& material, NextCallSource source,
                             const std::optional<UpcomingCall>& call) const;
    // The calendar and reminder hooks.
    void follow(const std::vector<UpcomingCall>& calls, const std::set<std::string>& off);
    void joined(const UpcomingCall& call);
    void reminderOpened(const UpcomingCall& call);
    Date now() const { return clock_.now(); }

    model::AppModel& app_;
    session::AgentSession& agent_;
    platform::Clock& clock_;
    platform::Defaults& defaults_;
    const model::MicrophoneAccess* microphone_;
    model::Pasteboard* pasteboard_;

    bool teamUpdate_ = false;
    platform::MainTimer offerTask_;
    std::unique_ptr<CalendarConnect> calendar_;
    std::unique_ptr<CallReminder> reminder_;
    std::unique_ptr<CallInterviewModel> interview_;
    Place place_ = Place::home;
    // The follow loop's working fields.
    std::optional<NextCallMaterial> waiting_;
    bool showing_ = false;
    std::set<std::string> cuesBefore_;
    std::set<std::string> extras_;
    Date mark_;
    int sendsSeen_ = 0;
    std::optional<Run> run_;
    int round_ = 0;
    std::optional<std::string> interviewItem_;
    platform::MainTimer watch_;
    int followGeneration_ = 0;  // a poll of an older follow does not re-arm
    std::vector<model::Subscription> cancellables_;
    std::optional<SeenInCall> seenInCall_;
    // Last: callbacks and timers that resume after the model is gone do nothing.
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::calls
