#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Calls/CallInterviewModel.h"
#include "dorediz/Calls/Views/AnswerCard.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Views/ComposerTextView.h"

class QBoxLayout;
class QLabel;
class QVBoxLayout;

namespace dorediz::views {
class AgentDot;
class BrandButton;
}  // namespace dorediz::views

namespace dorediz::calls {

// What the interview shows, worked out from the interview model and the app; a plain value.
struct CallInterviewViewState {
    using Goal = agent::CallInterview::Goal;
    using Mic = CallInterviewModel::Microphone;

    struct Option {
        enum class Kind { goal, nothing, answer };
        Kind kind = Kind::answer;
        QString title;
        std::optional<Goal> goal;
        bool operator==(const Option&) const = default;
    };
    enum class TalkMark { microphone, listeningDot, pendingDot };

    bool shows = false;
    QString question;
    int questionSize = 28;
    bool questionMuted = false;  // while the answer is read
    bool intro = false;
    bool reading = false;
    QString said;
    QString status;
    std::optional<QString> problem;
    std::vector<Option> options;
    // The answer box's identity: a new question number makes a new box.
    int questionNumber = 1;
    QString placeholder;
    bool canTalk = false;
    bool inCloud = false;
    bool answerEnabled = false;
    QString answerHelp;
    QString underBox;  // empty: no line
    bool outlined = false;  // the microphone is busy (focus outlines the box as well)
    bool links = false;
    bool enoughLink = false;
    TalkMark talkMark = TalkMark::microphone;
    QString talkText;
    bool talkEnabled = true;
    QString talkHelp;

    static constexpr int longQuestion = 90;
    static CallInterviewViewState of(const std::optional<agent::CallInterview>& interview,
                                     const std::optional<std::string>& said, const std::string& status,
                                     const std::optional<std::string>& problem, const Mic& microphone, bool hasCards,
                                     const std::string& draft, bool cameraInUse, bool inCloud,
                                     bool microphoneFound);
};

// One tappable option on an answer card: its title 15 medium in ink, wrapping, padded 16.
class ChoiceRow final : public AnswerCardButton {
    Q_OBJECT
  public:
    ChoiceRow(const QString& title, QWidget* parent = nullptr);
    const QString& title() const { return title_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString title_;
};

// The answer editor with the talk and Answer buttons and the line under them; one per
// question, so each question starts with a fresh height, focus and focus request.
class AnswerBox final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int maxLines = 12;
    static constexpr int minEditorHeight = 48;
    static constexpr qreal radius = 14;

    AnswerBox(CallInterviewModel& interview, const QString& placeholder, bool canTalk, bool inCloud,
              QWidget* parent = nullptr);
    ~AnswerBox() override;

    // The 13-point line height, rounded up, and 14: one line of the editor.
    static qreal firstHeight();
    void apply(const CallInterviewViewState& state);

    views::ComposerState& composer() { return composer_; }
    views::ComposerTextView* editor() const { return editor_; }
    QAbstractButton* talkButton() const { return talk_; }
    views::BrandButton* answerButton() const { return answer_; }
    QLabel* underLine() const { return under_; }
    QWidget* box() const { return box_; }
    bool outlined() const;
    int focusRequests() const { return composer_.focusRequest(); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void fitEditor();

    CallInterviewModel& interview_;
    views::ComposerState composer_;
    bool micBusy_ = false;
    QWidget* box_ = nullptr;
    views::ComposerTextView* editor_ = nullptr;
    QAbstractButton* talk_ = nullptr;
    views::BrandButton* answer_ = nullptr;
    QLabel* under_ = nullptr;
    bool writing_ = false;
    std::vector<model::Subscription> subscriptions_;
};

// The interview before a call: the question with its options, the answer box with its talk
// button, the waiting line while the agent reads an answer, and the links to skip a question
// or finish. Follows the interview model and the app's camera activity. Main thread only.
class CallInterviewView final : public QWidget {
    Q_OBJECT
  public:
    CallInterviewView(model::AppModel& model, CallInterviewModel& interview, std::optional<QString> callLine,
                      QWidget* parent = nullptr);
    ~CallInterviewView() override;

    const CallInterviewViewState& state() const { return state_; }
    QLabel* questionLabel() const { return question_; }
    QLabel* introLabel() const { return intro_; }
    QLabel* problemLabel() const { return problem_; }
    QWidget* waiting() const { return waiting_; }
    std::vector<ChoiceRow*> optionRows() const;
    AnswerBox* answerBox() const { return box_; }
    QAbstractButton* dontKnowLink() const { return dontKnow_; }
    QAbstractButton* enoughLink() const { return enough_; }
    // The answer box with the links under it; in the view's column after the options unless
    // pinned elsewhere.
    QWidget* answerDock() const { return dock_; }
    // Moves the answer box and its links into `host`, out of the question's scrolling column,
    // so a long question or answer never pushes them out of sight; null puts them back. The
    // view still owns them: a host takes them back before it lets the view go.
    void pinAnswer(QBoxLayout* host);

  private:
    void refresh();
    bool docks() const { return state_.shows && !state_.reading; }

    model::AppModel& model_;
    CallInterviewModel& interview_;
    CallInterviewViewState state_;
    QWidget* body_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QLabel* question_ = nullptr;
    QLabel* intro_ = nullptr;
    QWidget* waiting_ = nullptr;
    QLabel* said_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* problem_ = nullptr;
    QWidget* options_ = nullptr;
    QVBoxLayout* optionsLayout_ = nullptr;
    std::vector<CallInterviewViewState::Option> shownOptions_;
    QPointer<QWidget> dock_;
    QVBoxLayout* boxSlot_ = nullptr;
    AnswerBox* box_ = nullptr;
    int boxNumber_ = 0;
    QWidget* links_ = nullptr;
    QAbstractButton* dontKnow_ = nullptr;
    QAbstractButton* enough_ = nullptr;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::calls
