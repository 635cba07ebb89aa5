#pragma once

#include <QColor>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Tools/Starters.h"
#include "dorediz/Home/GettingStartedList.h"
#include "dorediz/Home/HomeNotice.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Connect/ConnectionsModel.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Views/Common/StarterBar.h"
#include "dorediz/Views/ComposerTextView.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Task.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace dorediz::calls {
class NextCallModel;
class NextCallList;
}
namespace dorediz::camera {
class CameraReopen;
}
namespace dorediz::conversation {
class ContextChip;
class RoundSymbolButton;
}
namespace dorediz::drive {
class FileSourceMenu;
class GoogleDriveStatusView;
}
namespace dorediz::onboarding {
class OnboardingModel;
}
namespace dorediz::session {
class AgentSession;
}
namespace dorediz::upkeep {
class UpdaterModel;
}
namespace dorediz::views {
class FilePicker;
}

namespace dorediz::home {

class HomeLibrary;

// The top bar's camera status: none while the camera is in use (the bar shows only "Home").
struct TopBarStatus {
    bool brandDot = false;
    std::string text;
    bool operator==(const TopBarStatus&) const = default;
};
std::optional<TopBarStatus> topBarStatus(bool cameraActive, const std::optional<std::string>& cameraPickedIn);

// The Home page: a top bar with the camera's status over a scrolling column of the one most
// urgent notice, the composer that asks what to put on camera, the next calls, the
// getting-started list and the library. While the next-call preparation flow is open it fills
// the page instead and nothing else of Home exists. It stores nothing: it keeps the composer's
// view state and hands every action to the models. Main thread only.
class HomeView final : public QWidget {
  public:
    struct Environment {
        // Makes the top bar behave as the window's title bar; none: a plain bar.
        std::function<void(QWidget&)> titleBar;
        views::FilePicker* picker = nullptr;   // none: the desktop's file dialog
        platform::Clock* clock = nullptr;      // the starter strip's hover; none: the system clock
        std::filesystem::path tempLocation;    // starter samples; empty: the app's temporary folder
        std::optional<std::string> listLocale; // the reopen names' conjunction; none: the default
        GettingStartedList::Parts gettingStarted;
        // The preparation flow's page; none: the guide's plain stand-in.
        std::function<QWidget*(model::AppModel&, calls::NextCallModel&)> prepareCall;
        model::ConnectionsModel::Environment connections;
        // None: the application model's.
        onboarding::OnboardingModel* onboarding = nullptr;
    };

    static constexpr int columnWidth = 940;
    static constexpr int composerWidth = 660;
    static constexpr const char* placeholder = "An agenda for my 2pm, our three numbers, a name tag\u2026";
    static constexpr const char* agendaDraft = "Make a live agenda for my next call: ";

    explicit HomeView(model::AppModel& model, QWidget* parent = nullptr);
    HomeView(model::AppModel& model, Environment environment, QWidget* parent = nullptr);
    ~HomeView() override;

    // ---- View state
    views::ComposerState field;  // draft, height, focus, drop flag and focus requests
    model::Observable<std::vector<QUrl>> pendingFiles;
    model::Observable<std::optional<QString>> refusal;
    views::StarterBar::Hovered hoveredStarter;

    // ---- Actions
    bool canSend() const;
    void submit();
    void attach(const std::vector<QUrl>& urls, std::string_view via);
    void pickFiles();
    void pick(const agent::Starter& starter);
    void askForAgenda();
    void pickDeckFile();
    // Ticks the "assistant" step once an outside assistant is connected; see the .cpp.
    platform::Task<void> checkAssistant();

    NoticeInputs noticeInputs() const;
    // Runs a notice's control as the card's button does.
    void act(Notice::Action action);

    // ---- Parts, for tests (none while the preparation flow fills the page)
    model::ConnectionsModel& connections() { return *connections_; }
    QWidget* content() const { return content_; }
    QWidget* preparation() const { return preparation_; }
    QLabel* topTitle() const { return topTitle_; }
    QWidget* statusDot() const { return statusDot_; }
    QColor statusDotColour() const;
    QLabel* statusLine() const { return statusLine_; }
    QWidget* noticeCard() const { return noticeCard_; }
    const std::optional<Notice>& shownNotice() const { return notice_; }
    QLabel* heroTitle() const { return heroTitle_; }
    QWidget* composerCard() const { return card_; }
    QColor cardStroke() const;
    const std::vector<conversation::ContextChip*>& chips() const { return chips_; }
    views::ComposerTextView* composerField() const { return field_; }
    conversation::RoundSymbolButton* sendButton() const { return send_; }
    QLabel* refusalLine() const { return refusalLine_; }
    views::StarterBar* starterBar() const { return starters_; }
    calls::NextCallList* nextCalls() const { return nextCalls_; }
    GettingStartedList* checklist() const { return checklist_; }
    HomeLibrary* library() const { return library_; }

  private:
    void choosePage();
    void buildContent();
    void dropContent();
    QWidget* makeTopBar(QWidget* parent);
    QWidget* makeHero(QWidget* parent);
    void refreshTopBar();
    void refreshNotice();
    void refreshChips();
    void refreshSend();
    void refreshChecklist();
    void restroke();
    void entriesChanged();
    void restartCheck();
    void takeDriveFiles(const std::vector<std::filesystem::path>& files);
    void keep(platform::Task<void> task);

    model::AppModel& model_;
    Environment environment_;
    session::AgentSession* agent_;
    onboarding::OnboardingModel* onboarding_;
    calls::NextCallModel* nextCall_;
    camera::CameraReopen* reopen_;
    upkeep::UpdaterModel* updater_;
    std::unique_ptr<model::ConnectionsModel> connections_;
    std::unique_ptr<views::FilePicker> ownPicker_;

    QVBoxLayout* pageLayout_;
    QWidget* content_ = nullptr;
    QWidget* preparation_ = nullptr;
    QLabel* topTitle_ = nullptr;
    QWidget* statusDot_ = nullptr;
    QLabel* statusLine_ = nullptr;
    QVBoxLayout* noticeHolder_ = nullptr;
    QWidget* noticeCard_ = nullptr;
    std::optional<Notice> notice_;
    QLabel* heroTitle_ = nullptr;
    QWidget* card_ = nullptr;
    QWidget* chipsRow_ = nullptr;
    std::vector<conversation::ContextChip*> chips_;
    drive::FileSourceMenu* attachMenu_ = nullptr;
    views::ComposerTextView* field_ = nullptr;
    conversation::RoundSymbolButton* send_ = nullptr;
    drive::GoogleDriveStatusView* driveStatus_ = nullptr;
    views::StarterBar* starters_ = nullptr;
    QLabel* refusalLine_ = nullptr;
    calls::NextCallList* nextCalls_ = nullptr;
    QVBoxLayout* checklistHolder_ = nullptr;
    GettingStartedList* checklist_ = nullptr;
    HomeLibrary* library_ = nullptr;

    std::optional<std::string> lastEntryID_;
    std::optional<std::string> checkUid_;
    int checkGeneration_ = 0;
    std::vector<platform::Task<void>> tasks_;
    std::vector<model::Subscription> pageWatch_;
    std::vector<model::Subscription> contentWatch_;
    std::vector<model::Subscription> fieldWatch_;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::home
