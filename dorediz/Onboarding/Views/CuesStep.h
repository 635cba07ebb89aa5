#pragma once

// The tour's cues step: the live agenda made by a staged run, a cue of the person's own asked
// of the agent (or a name tag), and the button that joins the practice call once both are
// ready. It draws what the onboarding model publishes and calls its operations; its own state
// is the composer's. Main thread only.

#include <QAbstractButton>
#include <QWidget>

#include <optional>
#include <vector>

#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Views/ComposerTextView.h"
#include "platform/system/Clock.h"

class QLabel;
class QVariantAnimation;
class QVBoxLayout;

namespace dorediz::views {
class BrandButton;
class StarterPill;
class StepCard;
class StepPanel;
}  // namespace dorediz::views

namespace dorediz::onboarding {

class CuesStep final : public QWidget {
  public:
    // How the column moved at its last change.
    enum class Animation { none, spring, easeOut };
    static constexpr double springResponse = 0.3;
    static constexpr int easeOutMs = 200;
    static constexpr int sendSide = 26;
    // How far the cards slide in at a change, in pixels.
    static constexpr int slideDistance = 12;

    explicit CuesStep(OnboardingModel& onboarding, platform::Clock& clock = platform::Clock::system(),
                      QWidget* parent = nullptr);
    ~CuesStep() override;

    // The composer's state: `draft`, its height (30 at first), focus and focus counter.
    views::ComposerState& composer() { return composer_; }
    // The agenda card's composer, where the person may type the agenda's ask themselves.
    views::ComposerState& agendaComposer() { return agendaComposer_; }
    // Sends the draft as the own ask; empties it only when the ask was taken.
    void send();
    // Sends the agenda card's draft as the agenda's ask; nothing while it is blank.
    void sendAgenda();
    // Redraws what changed in the model now, not on the next turn of the event loop.
    void refresh();

    views::StepCard* agendaCard() const { return agendaCard_; }
    views::StepCard* ownCard() const { return ownCard_; }
    views::BrandButton* joinButton() const { return join_; }
    QLabel* caption() const { return caption_; }
    // The parts of the cards' current faces; null or empty when the face has none.
    QAbstractButton* sendButton() const { return sendButton_; }
    views::ComposerTextView* field() const { return field_; }
    views::ComposerTextView* agendaField() const { return agendaField_; }
    views::StarterPill* agendaPill() const { return agendaPill_; }
    const std::vector<views::StarterPill*>& starterPills() const { return starterPills_; }
    QAbstractButton* nameTagLink() const { return nameTagLink_; }
    QAbstractButton* askAgain() const { return askAgain_; }
    Animation lastAnimation() const { return lastAnimation_; }
    // Ends a running move of the column at once.
    void settleMotion();
    // The texts of the cards' labels and message blocks, top to bottom, for the tests.
    static std::vector<QString> texts(const QWidget* root);

    // The reply block's text for a note of the own ask.
    static QString noteText(const OnboardingModel::OwnCueNote& note);
    static QString captionText(std::optional<bool> listeningChoice);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Phase {
        OnboardingModel::CueTask agenda;
        OnboardingModel::CueTask own;
        bool ready = false;
        bool slow = false;
        std::optional<std::string> ask;
        std::optional<OnboardingModel::OwnCueNote> note;
        std::optional<std::string> agendaAsk;
        bool operator==(const Phase&) const = default;
    };
    Phase phaseNow() const;
    void changed();
    void rebuild();
    QWidget* agendaFace();
    QWidget* ownFace();
    QAbstractButton* makeNameTagLink(const QString& text, QWidget* parent);
    void animate(Animation animation);

    OnboardingModel& onboarding_;
    platform::Clock& clock_;
    views::ComposerState composer_;
    views::ComposerState agendaComposer_;
    views::StepPanel* panel_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    views::StepCard* agendaCard_ = nullptr;
    views::StepCard* ownCard_ = nullptr;
    views::BrandButton* join_ = nullptr;
    QLabel* caption_ = nullptr;
    QAbstractButton* sendButton_ = nullptr;
    views::ComposerTextView* field_ = nullptr;
    views::ComposerTextView* agendaField_ = nullptr;
    views::StarterPill* agendaPill_ = nullptr;
    std::vector<views::StarterPill*> starterPills_;
    QAbstractButton* nameTagLink_ = nullptr;
    QAbstractButton* askAgain_ = nullptr;
    QVariantAnimation* motion_ = nullptr;
    std::optional<Phase> shown_;
    bool pending_ = false;
    Animation lastAnimation_ = Animation::none;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::onboarding
