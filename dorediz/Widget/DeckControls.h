#pragma once

// The floating widget's controls for running the open deck during a call: the deck's name
// and where it stands, previous and next, a menu of every slide, what comes next, the
// current slide's speaker notes, and a hint about the clicker. The controls change nothing
// themselves: each action goes to the session, then asks the app model to give the widget
// panel the keyboard so the clicker's arrow keys reach the app. Drags on them never move the
// panel. Main thread only.

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Session/AgentSession.h"

class QAbstractButton;
class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;

namespace dorediz::widget {

class DeckControls final : public QWidget {
    Q_OBJECT
  public:
    enum class Hint { clickerOn, clickerWaiting, clickerBlocked };

    DeckControls(model::AppModel& model, session::AgentSession& agent, agent::Deck deck, bool composerFocused,
                 QWidget* parent = nullptr);
    ~DeckControls() override;

    // The widget tells the controls when its composer gains or loses the keyboard.
    void setComposerFocused(bool focused);

    // ---- Derived on every redraw
    const agent::Deck& deck() const { return deck_; }
    std::optional<std::int64_t> onCamera() const;
    std::optional<std::int64_t> currentSlide() const;
    QString position() const;
    QString accessiblePosition() const;
    // The slide's cue names in its order, an id without a record standing for itself.
    static QString label(const agent::Deck& deck, std::int64_t slide, const std::vector<agent::CueRecord>& cues);
    std::optional<std::int64_t> upNextSlide() const;
    QString upNextText() const;
    QString notesText() const;
    Hint hint() const;
    bool previousEnabled() const;
    bool nextEnabled() const;

    // ---- Actions
    void previous();
    void next();
    void pick(std::int64_t slide);
    void takeKeyboard();

    // ---- Pieces, for the tests
    QLabel* title() const { return name_; }
    QLabel* positionLabel() const { return position_; }
    QAbstractButton* previousButton() const;
    QAbstractButton* nextButton() const;
    QToolButton* slidesButton() const { return slides_; }
    // The slides menu as it is built when opened.
    QMenu* slidesMenu();
    QLabel* upNextLabel() const { return upNext_; }
    QScrollArea* notesBox() const { return notes_; }
    QLabel* notesLabel() const { return notesText_; }
    QWidget* hintOnRow() const { return hintOn_; }
    QAbstractButton* hintButton() const { return hintButton_; }
    QLabel* hintButtonLabel() const { return hintWords_; }

  private:
    void refresh();
    void rebuildMenu();

    model::AppModel& model_;
    session::AgentSession& agent_;
    agent::Deck deck_;
    bool composerFocused_;

    QLabel* name_ = nullptr;
    QLabel* position_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QToolButton* slides_ = nullptr;
    QMenu* menu_ = nullptr;
    QLabel* nextWord_ = nullptr;
    QLabel* upNext_ = nullptr;
    QLabel* onWords_ = nullptr;
    QScrollArea* notes_ = nullptr;
    QLabel* notesText_ = nullptr;
    QWidget* hintOn_ = nullptr;
    QAbstractButton* hintButton_ = nullptr;
    QLabel* hintWords_ = nullptr;
    bool ready_ = false;
    std::vector<model::Subscription> watches_;
};

}  // namespace dorediz::widget
