/*
 * Draws the guide's card in two stages. look() turns the fields into plain texts and states
 * without touching a widget: a confirmation once the camera is live, a walkthrough of the steps
 * until then, never both. build() lays out whichever of the two the look holds. setFields()
 * compares the new look with the one shown and rebuilds only when it differs or when the step or
 * the live state changed.
 */
#include "dorediz/Guide/CallAppGuideCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>

#include "dorediz/Guide/GuideTexts.h"
#include "dorediz/Onboarding/CallApps.h"
#include "dorediz/Onboarding/Views/Spinner.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/ControlSize.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::guide {

using model::CallApp;
using views::Fonts;
using views::Theme;
using Shade = Theme::Shade;

namespace {

// A name at the start of a sentence: as it is, the generic one capitalised.
std::string capitalised(const std::string& name) {
    return onboarding::CallApps::sentenceStart(name);
}

}  // namespace

// With either condition missing there is no note, and build() adds no label for it.
std::optional<std::string> CallAppGuideCard::letGo(CallApp app, bool leadsOn, bool holding) {
    if (!leadsOn || !holding) {
        return std::nullopt;
    }
    return texts::letGoNote(app);
}

CallAppGuideCard::Look CallAppGuideCard::look(const Fields& f) {
    Look out;
    out.title = f.leadsOn ? "DOREDIZ \u00b7 STEP " + std::to_string(step) + " OF " + std::to_string(stages)
                          : "DOREDIZ \u00b7 YOUR CALL APP";
    out.live = f.live.has_value();
    const std::string name = texts::questionName(f.app);
    const std::string backTitle = f.leadsOn ? "Get your next call ready" : "Back to dorediz";
    // Live decides first: once it is set, the step lines are left out and the scene serves just to
    // brighten the mirror note.
    if (f.live) {
        out.liveName = capitalised(*f.live);
        Look::Confirmation c;
        c.headline = *out.liveName + " is using Dorediz Camera";
        c.subline = f.leadsOn ? "Your camera\u2019s set. Next: something for your next call."
                              : "That\u2019s it. Every call from now on.";
        c.mirrorNote = texts::mirrorNote(f.app);
        c.mirrorBright = f.scene && f.scene->ring && f.scene->ring->kind == GuideRing::Kind::mirror;
        c.letGo = letGo(f.app, f.leadsOn, f.holding);
        c.back = backTitle;
        // Just one of the two buttons gets the brand flag: the check while it can still be run,
        // the back button otherwise.
        if (f.check && !f.checked) {
            c.question = "One more look: does " + name + " show your cues whole?";
            c.checkButton = "Check " + name;
        } else {
            c.checkedLabel = f.checked;
            c.backBrand = true;
        }
        out.confirmation = std::move(c);
        return out;
    }
    Look::Walkthrough w;
    const std::optional<std::string> titleName = texts::titleName(f.app);
    w.title = titleName ? "Pick Dorediz Camera in " + *titleName : "Pick Dorediz Camera as your camera";
    const std::vector<std::string>& steps = texts::steps(f.app);
    const std::optional<int> at = f.scene ? f.scene->step : std::nullopt;
    for (int i = 0; i < int(steps.size()); ++i) {
        StepLine::State state = StepLine::State::plain;
        if (at) {
            state = i < *at ? StepLine::State::done : i == *at ? StepLine::State::current : StepLine::State::later;
        }
        w.lines.push_back({i + 1, steps[std::size_t(i)], state});
    }
    // A step past the list's end is a scene the card cannot place: nothing is marked.
    if (at && (*at < 0 || *at >= int(steps.size()))) {
        // The loop above would have marked three lines all done for step 3 and all later for step
        // -1.
        for (Look::Line& line : w.lines) {
            line.state = StepLine::State::plain;
        }
    }
    // An empty step is not equal to 0, so the note needs a scene that names the first step.
    if (f.app == CallApp::zoom && f.scene && f.scene->inMeeting && at == 0) {
        w.meetingNote = "In a meeting? Click \u2303 beside Stop Video and choose Dorediz Camera.";
    }
    // The last step has the index size - 1: with three steps the line shows at step 2.
    if (f.reopen && at && *at == int(steps.size()) - 1) {
        w.reopenLine = f.reopen->line();
    }
    w.waiting = "This ticks once " + texts::waitingName(f.app) + " uses it.";
    out.walkthrough = std::move(w);
    return out;
}

CallAppGuideCard::CallAppGuideCard(Fields fields, QWidget* parent) : CardFrame(parent), fields_(std::move(fields)) {
    setObjectName("callAppGuideCard");
    // Worked out from the member, since the parameter has been moved from.
    look_ = look(fields_);
    build();
}

void CallAppGuideCard::setFields(Fields fields) {
    // The steps as plain numbers: none reads as a step no scene has.
    auto stepOf = [](const Fields& f) { return f.scene && f.scene->step ? *f.scene->step : INT_MIN; };
    // Read before the move below replaces fields_; afterwards the old step and live state are
    // gone.
    const int oldStep = stepOf(fields_);
    const bool wasLive = fields_.live.has_value();
    fields_ = std::move(fields);
    Look next = look(fields_);
    // The step can change while the look stays equal: steps 3 and 4 of a three-line list both
    // leave all lines plain, yet the card is rebuilt and changed() runs. A new live name alone, in
    // turn, rebuilds without changed().
    const bool moved = wasLive != fields_.live.has_value() || oldStep != stepOf(fields_);
    if (next == look_ && !moved) {
        return;
    }
    look_ = std::move(next);
    build();
    if (moved) {
        changed(fields_.reduceMotion);
    }
}

void CallAppGuideCard::build() {
    const bool contrast = views::Accessibility::shared().increaseContrast();
    const QColor secondary = Theme::shade(Shade::softGrey, contrast);
    const QColor dim = Theme::shade(Shade::mutedGrey, contrast);
    // Each build starts over and fills the column again; nothing of the former look is updated in
    // place.
    restart(look_.live);
    QVBoxLayout* col = column();
    // The step lines reach 8 points past the text column on both sides: the column is that
    // much wider and everything else is set in by as much.
    const int in = StepLine::pullOut;
    col->setContentsMargins(padding - in, padding, padding - in, padding);
    QWidget* title = titleRow(look_.title, closeHelp, "Close", fields_.close);
    title->layout()->setContentsMargins(in, 0, in, 0);
    col->addWidget(title);

    if (const auto& c = look_.confirmation) {
        // Made without a parent: adding it to the column gives it to the widget that holds the
        // layout, which deletes it with its other children.
        auto* confirmation = new QWidget;
        confirmation->setObjectName("confirmation");
        auto* block = new QVBoxLayout(confirmation);
        block->setContentsMargins(in, 0, in, 0);
        block->setSpacing(spacing);
        const QFont headlineFont = Fonts::system(15, QFont::DemiBold);
        // A long or odd name never widens the card: it is cut to the text column's width.
        const int column = cardWidth - 2 * padding - 20 - 8;
        // simplified() turns line breaks and runs of blanks into single spaces, so the name is one
        // line before it is cut. The words after it are added whole. liveName is set whenever this
        // block runs, as look() fills it together with the confirmation.
        const QString name = QFontMetrics(headlineFont)
                                 .elidedText(QString::fromStdString(*look_.liveName).simplified(), Qt::ElideRight,
                                             column);
        QLabel* headline = cardText(name.toStdString() + " is using Dorediz Camera", headlineFont, Theme::ink());
        headline->setObjectName("headline");
        block->addWidget(checkedHead(headline, cardText(c->subline, Fonts::system(12), secondary)));
        QLabel* mirror = cardText(c->mirrorNote, Fonts::system(12), c->mirrorBright ? secondary : dim, 2);
        mirror->setObjectName("mirrorNote");
        block->addWidget(mirror);
        // The question and the checked label exclude each other; with no check to run and none
        // finished, the block has neither.
        if (c->question) {
            block->addWidget(cardText(*c->question, Fonts::system(12), secondary, 2));
            QWidget* check = cardButton(*c->checkButton, true, fields_.check);
            check->setObjectName("check");
            block->addWidget(check);
        } else if (c->checkedLabel) {
            auto* checked = new QWidget;
            checked->setObjectName("checked");
            auto* checkedRow = new QHBoxLayout(checked);
            checkedRow->setContentsMargins(0, 0, 0, 0);
            checkedRow->setSpacing(6);
            auto* mark = new QLabel;
            mark->setPixmap(views::Symbols::pixmap("checkmark", 12, secondary, devicePixelRatioF()));
            checkedRow->addWidget(mark);
            checkedRow->addWidget(cardText("Checked: it shows your cues whole.", Fonts::system(12, QFont::Medium),
                                           secondary, 0, false),
                                  1);
            block->addWidget(checked);
        }
        if (c->letGo) {
            QLabel* letGoNote = cardText(*c->letGo, Fonts::system(12), secondary, 2);
            letGoNote->setObjectName("letGo");
            block->addWidget(letGoNote);
        }
        QWidget* back = cardButton(c->back, c->backBrand, fields_.back);
        back->setObjectName("back");
        block->addWidget(back);
        col->addWidget(confirmation);
    }

    if (const auto& w = look_.walkthrough) {
        auto* walkthrough = new QWidget;
        walkthrough->setObjectName("walkthrough");
        auto* block = new QVBoxLayout(walkthrough);
        block->setContentsMargins(0, 0, 0, 0);
        block->setSpacing(spacing);
        // Puts back on the left and right what the column's narrower margins took away, and keeps
        // the widget's own top and bottom. The step lines do not go through it and so keep their
        // full width.
        auto setIn = [in](QWidget* widget) {
            widget->setContentsMargins(in, widget->contentsMargins().top(), in, widget->contentsMargins().bottom());
            return widget;
        };
        block->addWidget(setIn(cardText(w->title, Fonts::system(15, QFont::DemiBold), Theme::ink())));
        auto* lines = new QVBoxLayout;
        lines->setSpacing(4);
        for (const Look::Line& line : w->lines) {
            lines->addWidget(new StepLine(line.number, line.text, line.state));
        }
        block->addLayout(lines);
        if (w->meetingNote) {
            QLabel* note = cardText(*w->meetingNote, Fonts::system(12), secondary);
            note->setObjectName("meetingNote");
            setIn(note);
            block->addWidget(note);
        }
        if (w->reopenLine) {
            QLabel* hint = cardText(*w->reopenLine, Fonts::system(12), secondary);
            hint->setObjectName("reopenHint");
            setIn(hint);
            block->addWidget(hint);
        }
        auto* waiting = new QWidget;
        auto* waitingRow = new QHBoxLayout(waiting);
        // This row has its own layout, so the inset goes into the layout's margins instead of
        // through setIn.
        waitingRow->setContentsMargins(in, 0, in, 0);
        waitingRow->setSpacing(8);
        auto* spinner = new onboarding::Spinner;
        waitingRow->addWidget(spinner, 0, Qt::AlignVCenter);
        QLabel* line = cardText(w->waiting, Fonts::system(12), secondary);
        line->setObjectName("waiting");
        waitingRow->addWidget(line, 1, Qt::AlignVCenter);
        block->addWidget(waiting);
        col->addWidget(walkthrough);
    }
    // The number of lines and notes differs from look to look, so the enclosing layout has to ask
    // for the size again.
    updateGeometry();
}

}  // namespace dorediz::guide
