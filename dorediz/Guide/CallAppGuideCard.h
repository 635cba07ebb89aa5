#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Guide/CardParts.h"
#include "dorediz/Guide/GuideScene.h"
#include "dorediz/Guide/ReopenHint.h"
#include "dorediz/Guide/StepLine.h"
#include "dorediz/Model/Services.h"

namespace dorediz::guide {

// The guide's step card: walks the person through choosing Dorediz Camera in the call
// application, then confirms it and offers the test-card check. Drawn from `Fields` alone.
class CallAppGuideCard final : public CardFrame {
    Q_OBJECT
  public:
    // The call-app stage's place among the tour's five stages, counted from one.
    static constexpr int step = 4;
    static constexpr int stages = 5;

    struct Fields {
        model::CallApp app = model::CallApp::other;
        std::optional<std::string> live;  // the application seen holding the camera
        std::optional<GuideScene> scene;
        std::optional<ReopenHint> reopen;
        bool checked = false;
        bool leadsOn = false;
        bool holding = false;
        std::function<void()> check;  // none: no check offered
        std::function<void()> close;
        std::function<void()> back;
        bool reduceMotion = false;
    };

    // What the card shows for its fields; equal looks draw the same.
    struct Look {
        struct Line {
            int number = 0;
            std::string text;
            StepLine::State state = StepLine::State::plain;
            bool operator==(const Line&) const = default;
        };
        struct Confirmation {
            std::string headline;  // the live name, first letter upper case, and the rest
            std::string subline;
            std::string mirrorNote;
            bool mirrorBright = false;  // secondary grey while the ring points at the mirror
            std::optional<std::string> question;
            std::optional<std::string> checkButton;
            bool checkedLabel = false;
            std::optional<std::string> letGo;
            std::string back;
            bool backBrand = false;
            bool operator==(const Confirmation&) const = default;
        };
        struct Walkthrough {
            std::string title;
            std::vector<Line> lines;
            std::optional<std::string> meetingNote;
            std::optional<std::string> reopenLine;
            std::string waiting;
            bool operator==(const Walkthrough&) const = default;
        };
        std::string title;  // as shown, upper case
        bool live = false;  // the border in brand
        std::optional<std::string> liveName;
        std::optional<Confirmation> confirmation;
        std::optional<Walkthrough> walkthrough;
        bool operator==(const Look&) const = default;
    };
    static Look look(const Fields& fields);
    // The let-go note: only while leading on and the camera is held.
    static std::optional<std::string> letGo(model::CallApp app, bool leadsOn, bool holding);
    static constexpr const char* closeHelp = "Close. The steps are still in dorediz.";

    explicit CallAppGuideCard(Fields fields, QWidget* parent = nullptr);
    // Shows new fields; live and step changes come in with the spring.
    void setFields(Fields fields);
    const Look& shown() const { return look_; }

  private:
    void build();

    Fields fields_;
    Look look_;
};

}  // namespace dorediz::guide
