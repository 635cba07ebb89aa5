#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Home/GettingStartedState.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/Observable.h"

class QAbstractButton;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace dorediz::onboarding {
class OnboardingModel;
}
namespace dorediz::session {
class AgentSession;
}

namespace dorediz::home {

class CheckAppsPopover;

// One step's card in the grid: its look is read by tests and drawn by itself.
class GettingStartedCard final : public QWidget {
    Q_OBJECT
  public:
    GettingStartedCard(Step step, bool done, bool lime, QWidget* parent);
    Step step() const { return step_; }
    bool done() const { return done_; }
    // The outline is the brand colour at half opacity, else the hairline.
    bool lime() const { return lime_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Step step_;
    bool done_;
    bool lime_;
};

// The getting-started checklist on Home: progress on the main path, a card per step, the
// background-effect panel, the optional steps as rows, and the finished card. It never ticks
// a step: the onboarding model ticks and persists them; the list writes only its fold and hide
// flags. Rebuilt from the observed models on each change. Main thread only.
class GettingStartedList final : public QWidget {
    Q_OBJECT
  public:
    using Action = std::function<void()>;
    using ErrorText = model::Observable<std::optional<std::string>>;
    // The background panel's live camera view and mode picker, made anew on each rebuild; none
    // gives the camera pane's own.
    struct Parts {
        std::function<QWidget*(model::AppModel&, QWidget* parent)> liveView;
        std::function<QWidget*(model::AppModel&, ErrorText& error, bool showsChoice, QWidget* parent)> modePicker;
    };

    GettingStartedList(model::AppModel& model, onboarding::OnboardingModel& onboarding, session::AgentSession& agent,
                       Action askForAgenda, Action uploadDeck, Parts parts = {}, QWidget* parent = nullptr);
    ~GettingStartedList() override;

    // The check step's "Which app are your calls in?" popover is open.
    model::Observable<bool> pickingCheckApp{false};
    // The background panel's error line, written by its mode picker.
    ErrorText backgroundError;

    const GettingStartedState& state() const { return state_; }

    // ---- Actions
    // The fold button, with the folded value it was drawn with.
    void fold(bool drawnFolded);
    // The finished card's "Done".
    void dismiss();
    void openBackground();
    void closeBackground();
    // "More in Settings": the camera pane of the settings page.
    void openCameraSettings();

    // ---- Parts, for tests (each rebuild makes them anew)
    QWidget* finishedCard() const { return finished_; }
    QWidget* header() const { return header_; }
    QProgressBar* progressBar() const { return progress_; }
    QLabel* countLabel() const { return count_; }
    QAbstractButton* practiceButton() const { return practice_; }
    QAbstractButton* foldButton() const { return fold_; }
    QAbstractButton* doneButton() const { return done_; }
    QWidget* grid() const { return grid_; }
    std::vector<GettingStartedCard*> cards() const;
    GettingStartedCard* card(Step step) const;
    QWidget* backgroundPanel() const { return panel_; }
    QLabel* rowsTitle() const { return rowsTitle_; }
    std::vector<Step> rowSteps() const { return rowSteps_; }
    QWidget* row(Step step) const;
    // The action buttons of a card or row, by their titles; `brand` says which use the brand style.
    static std::vector<QAbstractButton*> buttonsIn(const QWidget* part);
    // The check step's "Run the check" button, the popover's anchor, while shown.
    QAbstractButton* runCheckButton() const { return runCheck_; }
    CheckAppsPopover* checkPopover() const { return popover_; }

  private:
    void rebuild();
    QWidget* makeFinished(QWidget* parent);
    QWidget* makeHeader(QWidget* parent);
    QWidget* makeGrid(QWidget* parent);
    QWidget* makeCard(Step step, std::optional<int> number, bool done, bool next, QWidget* parent);
    QWidget* makeRows(QWidget* parent);
    QWidget* makeRow(Step step, QWidget* parent);
    QWidget* makePanel(bool chosen, QWidget* parent);
    // The step's action area; null when it has none.
    QWidget* actions(Step step, bool next, QWidget* parent);
    QAbstractButton* primary(const QString& title, bool next, Action action, QWidget* parent);
    QString doneLine(Step step) const;
    QString blurLine() const;
    void showPopover(bool show);

    model::AppModel& model_;
    onboarding::OnboardingModel& onboarding_;
    session::AgentSession& agent_;
    Action askForAgenda_;
    Action uploadDeck_;
    Parts parts_;
    GettingStartedState state_;

    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
    QWidget* finished_ = nullptr;
    QWidget* header_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* count_ = nullptr;
    QAbstractButton* practice_ = nullptr;
    QAbstractButton* fold_ = nullptr;
    QAbstractButton* done_ = nullptr;
    QWidget* grid_ = nullptr;
    QWidget* panel_ = nullptr;
    QLabel* rowsTitle_ = nullptr;
    std::vector<Step> rowSteps_;
    std::vector<QWidget*> rows_;
    QAbstractButton* runCheck_ = nullptr;
    CheckAppsPopover* popover_ = nullptr;

    bool building_ = true;
    std::vector<model::Subscription> watching_;
};

// The check step's popover: which call application, then the check starts.
class CheckAppsPopover final : public QWidget {
  public:
    static constexpr int panelWidth = 280;
    CheckAppsPopover(std::function<void(model::CallApp)> picked, std::function<void()> closed, QWidget* parent);
    // Above `anchor`, its arrow on the bottom edge pointing at the anchor's middle.
    void place(const QWidget& anchor);
    QAbstractButton* appButton(model::CallApp app) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    std::function<void()> closed_;
    std::vector<QAbstractButton*> apps_;
    int arrowX_ = panelWidth / 2;
};

}  // namespace dorediz::home
