#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Views/Common/AgentDot.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace dorediz::model {
class AppModel;
}
namespace dorediz::session {
class AgentSession;
}

namespace dorediz::calls {

class WhenForm;

// The card at the top of the studio's conversation column through which the user follows the
// prepare guide once the agent has the request: what the agent is doing, that it asked or
// failed, or that the material is ready, whether the preview can show it, the made deck's
// slides, the call's date when the material has none, and the end of the guide. It keeps no
// state of its own beyond the date form's; it is rebuilt from its four models whenever what
// they give it changes, and takes no space without an open guide. Main thread only.
class NextCallGuideCard final : public QWidget {
    Q_OBJECT
  public:
    using Guide = NextCallModel::Guide;
    using Date = NextCallModel::Date;

    enum class Mark { tick, dot, bubble };
    struct Row {
        Mark mark = Mark::bubble;
        QString title;
        QString detail;  // empty: none
        bool operator==(const Row&) const = default;
    };
    struct Slides {
        int position = 0;
        int count = 0;
        bool previous = false;
        bool next = false;
        QString counter() const;
        bool operator==(const Slides&) const = default;
    };
    // What the card reads of its models, as plain values.
    struct Inputs {
        std::optional<Guide> guide;
        std::optional<std::string> item;  // the made material's name; none when it is gone
        std::optional<agent::Deck> madeDeck;
        bool remindersOn = true;
        bool callUsesCamera = false;
        std::optional<model::PreviewPauseReason> pause;
        bool overlayEnabled = true;
        bool buildingDeck = false;
        std::optional<std::int64_t> current;  // the slide on camera, else the last one shown
        Date now{};
        std::string when;  // the guide's call's when text
    };
    struct State {
        bool visible = false;
        bool inTour = false;
        bool stepDone = false;
        bool readyTitle = false;  // the ready line (wrapping) over the call's title
        QString title;
        QString subtitle;  // empty: none
        QString closeHelp;
        views::AgentDot::Mode dot = views::AgentDot::Mode::listening;
        Row making;
        std::optional<Row> look;
        std::optional<Slides> slides;
        bool footer = false;
        bool dateForm = false;
        QString footerLine;
        bool operator==(const State&) const = default;
    };

    static State stateFor(const Inputs& in);
    static QString readyLine(const std::optional<UpcomingCall>& call, Date now, const std::string& when);
    // The controls for a made deck: its visible slides and where the current one is among them.
    static Slides slideControls(const agent::Deck& deck, std::optional<std::int64_t> current);
    // The slide an arrow puts on camera in the open deck; none without an open deck or slide.
    static std::optional<std::int64_t> arrowTarget(const std::optional<agent::Deck>& open,
                                                   std::optional<std::int64_t> current, bool forward);
    // "DOREDIZ · STEP 5 OF 5" and its accessible name.
    static QString stepText();
    static QString stepName(bool done);

    NextCallGuideCard(NextCallModel& next, session::AgentSession& agent, model::AppModel& model,
                      CallReminder& reminder, QWidget* parent = nullptr);
    ~NextCallGuideCard() override;

    Inputs inputs() const;
    const State& state() const { return state_; }
    // Reads the models and rebuilds when what the card shows changed.
    void refresh();

    QAbstractButton* closeButton() const { return close_; }
    QAbstractButton* doneButton() const { return done_; }
    QAbstractButton* previousArrow() const { return previous_; }
    QAbstractButton* nextArrow() const { return next_; }
    WhenForm* whenForm() const { return whenForm_; }
    // The texts of the labels drawn now, top to bottom.
    QStringList texts() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void rebuild();
    QWidget* rowView(const Row& row, QWidget* trailing);
    QWidget* slidesView(const Slides& slides);
    void step(bool forward);

    NextCallModel& nextCall_;
    session::AgentSession& agent_;
    model::AppModel& model_;
    CallReminder& reminder_;
    State state_;
    bool built_ = false;
    QWidget* content_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QAbstractButton* done_ = nullptr;
    QAbstractButton* previous_ = nullptr;
    QAbstractButton* next_ = nullptr;
    WhenForm* whenForm_ = nullptr;
    std::optional<std::string> formFor_;  // the made item the date form was seeded for
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::calls
