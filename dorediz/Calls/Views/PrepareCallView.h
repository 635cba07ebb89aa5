#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/CallList.h"
#include "DoredizAgent/Calls/PreparedCall.h"
#include "DoredizAgent/Calls/UpcomingCall.h"
#include "dorediz/Calls/Views/AssistantStart.h"
#include "dorediz/Calls/Views/CallExamplePreview.h"
#include "dorediz/Model/Observable.h"
#include "platform/system/Clock.h"

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace dorediz::model {
class AppModel;
class GoogleDriveImport;
class NextCall;
}  // namespace dorediz::model
namespace dorediz::views {
class FilePicker;
}

namespace dorediz::calls {

class AddCallForm;
class CalendarOffer;
class CallInterviewView;
class NextCallModel;
class WideRow;

// The page of the prepare-call flow, derived from the next-call model on every redraw.
struct PrepareCallScreen {
    enum class Kind { call, start, detail };
    Kind kind = Kind::call;
    agent::NextCallSource source = agent::NextCallSource::interview;  // detail only

    static PrepareCallScreen call() { return {Kind::call, {}}; }
    static PrepareCallScreen start() { return {Kind::start, {}}; }
    static PrepareCallScreen detail(agent::NextCallSource source) { return {Kind::detail, source}; }
    // A file is picked in a dialog over the start page, so PowerPoint stays there.
    static PrepareCallScreen of(bool callPicked, const std::optional<agent::NextCallSource>& source);

    bool operator==(const PrepareCallScreen& other) const {
        return kind == other.kind && (kind != Kind::detail || source == other.source);
    }
    std::size_t hash() const;
};

// What the flow shows, worked out from the next-call model's values; plain functions.
namespace PrepareCallText {

using Date = platform::Clock::WallTime;

struct Link {
    enum class Kind { none, home, back };
    Kind kind = Kind::none;
    QString title;
    QString help;
    bool operator==(const Link&) const = default;
};
struct Heading {
    QString title;
    QString subtitle;
    bool operator==(const Heading&) const = default;
};
struct Inputs {
    bool callPicked = false;
    bool asksWhichCall = true;
    bool neededNothing = false;
    std::optional<agent::UpcomingCall> call;
    std::vector<agent::UpcomingCall> listenOnly;
    std::optional<std::string> practiceAnswer;
    bool inTour = false;
    int answered = 0;  // answers of a running interview
};

inline constexpr const char* keptHelp = "What\u2019s made so far stays on Home";
inline constexpr int shownCalls = 3;

bool isFirst(const PrepareCallScreen& screen, bool asksWhichCall);
Link backLink(const PrepareCallScreen& screen, const Inputs& inputs);
// The call's title, ", " and its `when` with "Today", "Tomorrow" or "Now" lowercased.
std::optional<QString> callLine(const std::optional<agent::UpcomingCall>& call, const std::string& when);
QString intro(const QString& text, const Inputs& inputs);
// The rows' calls, in order, without those the user only listens on.
std::vector<agent::UpcomingCall> calls(const std::vector<agent::CallList::Row>& rows,
                                       const std::vector<agent::UpcomingCall>& listenOnly);
Heading callHeading(const Inputs& inputs);
Heading startHeading(const Inputs& inputs);
bool showsExamples(const PrepareCallScreen& screen, int answered);
// Google Slides starts the import again only while it is idle, picking or failed.
bool startsDrive(const model::GoogleDriveImport& drive);

}  // namespace PrepareCallText

// The prepare-call flow: which call, is there material already, and the page of each source.
// Every page reads and changes the next-call model, which keeps all navigation; the view
// keeps only whether the add form is open and whether all calls show. On Home outside the
// tour it has the "Home" top bar; in the tour it has no bar and no way home. Main thread only.
class PrepareCallView final : public QWidget {
    Q_OBJECT
  public:
    struct Environment {
        std::function<void(QWidget&)> titleBar;  // the top bar as the window's title bar
        views::FilePicker* picker = nullptr;    // none: the desktop's file dialog
        CallExamplePreview::Options preview;
        AssistantStart::Environment assistant;
        // The wall clock the call rows are judged on; none: the model's.
        platform::Clock* clock = nullptr;
    };

    static constexpr int columnWidth = 480;
    static constexpr int margin = 24;
    static constexpr int barHeight = 44;

    PrepareCallView(model::AppModel& model, NextCallModel& next, bool inTour, QWidget* parent = nullptr);
    PrepareCallView(model::AppModel& model, NextCallModel& next, bool inTour, Environment environment,
                    QWidget* parent = nullptr);
    ~PrepareCallView() override;

    // The open panel for one presentation; a chosen file goes to the next-call model.
    void pickFile();

    // ---- View state and what shows, for tests
    bool naming() const { return naming_; }
    bool allCalls() const { return allCalls_; }
    PrepareCallScreen screen() const { return screen_; }
    QWidget* topBar() const { return bar_; }
    QAbstractButton* backLink() const { return back_; }
    QLabel* callLineLabel() const { return callLine_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* problemLabel() const { return problem_; }
    std::vector<WideRow*> callRows() const { return callRows_; }
    std::vector<WideRow*> sourceRows() const { return sourceRows_; }
    WideRow* row(const QString& title) const;
    QAbstractButton* link(const QString& title) const;
    AddCallForm* addForm() const { return addForm_; }
    CalendarOffer* calendarOffer() const { return offer_; }
    QAbstractButton* driveAgain() const { return driveAgain_; }
    AssistantStart* assistant() const { return assistant_; }
    CallInterviewView* interviewView() const { return interview_; }
    CallExamplePreview* preview() const { return preview_; }
    QScrollArea* scroller() const { return scroll_; }

  private:
    struct Shown;
    void refresh();
    void build();
    void buildCallPage(QVBoxLayout* page);
    void buildStartPage(QVBoxLayout* page);
    void buildDetailPage(QVBoxLayout* page);
    void addHeading(QVBoxLayout* page, const PrepareCallText::Heading& heading, bool withCall);
    QAbstractButton* addLink(QVBoxLayout* page, const QString& title, const std::string& symbol,
                             std::function<void()> action);
    void choose(agent::NextCallSource source);
    void added(const QString& name, platform::Clock::WallTime start);
    void placePreview(bool examples);
    PrepareCallText::Inputs inputs() const;
    std::vector<agent::UpcomingCall> shownCalls() const;
    platform::Clock::WallTime now() const;

    model::AppModel& model_;
    NextCallModel& next_;
    model::GoogleDriveImport* drive_ = nullptr;
    bool inTour_;
    Environment environment_;
    bool naming_ = false;
    bool allCalls_ = false;
    PrepareCallScreen screen_;
    std::unique_ptr<Shown> shown_;
    bool ready_ = false;

    QWidget* bar_ = nullptr;
    QWidget* stageHolder_ = nullptr;
    CallExamplePreview* preview_ = nullptr;
    std::optional<bool> previewExamples_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* pinned_ = nullptr;  // under the scrolling column: the interview's answer box
    QWidget* column_ = nullptr;
    QAbstractButton* back_ = nullptr;
    PrepareCallText::Link::Kind backKind_ = PrepareCallText::Link::Kind::none;
    QLabel* callLine_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* problem_ = nullptr;
    std::vector<WideRow*> callRows_;
    std::vector<WideRow*> sourceRows_;
    std::vector<QAbstractButton*> links_;
    AddCallForm* addForm_ = nullptr;
    CalendarOffer* offer_ = nullptr;
    QAbstractButton* driveAgain_ = nullptr;
    AssistantStart* assistant_ = nullptr;
    CallInterviewView* interview_ = nullptr;
    std::vector<model::Subscription> subscriptions_;
    std::vector<model::Subscription> pageSubscriptions_;  // the page's own parts
};

// The flow as the program places it, on Home (`inTour` false) and as the tour's last stage.
QWidget* makePrepareCallView(model::AppModel& model, NextCallModel& next, bool inTour,
                             std::function<void(QWidget&)> titleBar = {});
// The same over the app's next-call service; an empty page while that is not the real model.
QWidget* makePrepareCallView(model::AppModel& model, model::NextCall& next, bool inTour,
                             std::function<void(QWidget&)> titleBar = {});

}  // namespace dorediz::calls
