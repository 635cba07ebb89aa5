/*
 * Asks what the call application shows of the test card and turns the answer into tips or closing
 * advice. look() derives all variable text from the check state; the constructor and setCheck()
 * store that result, and build() draws it as either the question view or the whole view. A click
 * only calls one of the callbacks given at construction. The card itself changes when its owner
 * passes the new state to setCheck().
 */
#include "dorediz/Guide/CallCheckCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "dorediz/Guide/GuideTexts.h"
#include "dorediz/Guide/TestCardPicture.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/ControlSize.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::guide {

using views::Fonts;
using views::Theme;
using Shade = Theme::Shade;

namespace {

// The raised box the tips sit in: radius 9, padding 12.
class TipsBox final : public QWidget {
  public:
    TipsBox() { setObjectName("tips"); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The corners outside the path stay unpainted, so the card's surface shows through them.
        painter.fillPath(views::continuousRoundedRect(QRectF(rect()), 9), Theme::raised());
    }
};

// A note's 4 × 4 bullet, raised 2 points off the text's first line.
class Bullet final : public QWidget {
  public:
    explicit Bullet(QColor colour) : colour_(colour) { setFixedSize(4, 14); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The default pen would add an outline and make the dot larger than 4 × 4.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        // The dot spans y 5 to 9, so its centre at 7 is the middle of the 14 high widget.
        painter.drawEllipse(QRectF(0, 5, 4, 4));
    }

  private:
    QColor colour_;
};

}  // namespace

// Fills the fields of one view and leaves the other's empty, so comparing two looks also tells the
// views apart. With no answer yet, the card has the instruction and "What do you see there?".
// After blurred, with tips for that application, it has the tips and "Then look again. What do you
// see?". If the tips come back empty, it falls back to the instruction, as if nothing had been
// answered.
CallCheckCard::Look CallCheckCard::look(const CallCheckState& check) {
    Look out;
    // An empty optional equals no answer, so an unanswered check gives false here.
    out.whole = check.answer == Answer::whole;
    if (out.whole) {
        out.wholeTitle = texts::wholeTitle(check.app);
        out.notes = onboarding::CallApps::checkAfter(check.app);
        return out;
    }
    out.question = texts::checkQuestion(check.app);
    if (check.answer) {
        out.tips = texts::tips(check.app, *check.answer);
    }
    if (!out.tips.empty()) {
        out.prompt = "Then look again. What do you see?";
    } else {
        out.instruction = texts::checkInstruction(check.app);
        out.prompt = "What do you see there?";
    }
    return out;
}

std::string CallCheckCard::help(const CheckLink& link) {
    return QUrl(QString::fromStdString(link.url)).host().toStdString();
}

CallCheckCard::CallCheckCard(CallCheckState check, std::function<void(Answer)> answer, std::function<void()> done,
                             std::function<void()> close, std::function<void(const CheckLink&)> open,
                             bool /*reduceMotion*/, QWidget* parent)
    : CardFrame(parent),
      check_(std::move(check)),
      answer_(std::move(answer)),
      done_(std::move(done)),
      close_(std::move(close)),
      open_(std::move(open)) {
    setObjectName("callCheckCard");
    // Reads the member, because the parameter has been moved from by now.
    look_ = look(check_);
    build();
}

// Rebuilds only if something visible differs. A new application under the same answer redraws
// without the fade; a new answer that changes the look fades in. The stored check is updated even
// when the look is equal, so check() stays current.
void CallCheckCard::setCheck(CallCheckState check, bool reduceMotion) {
    // Has to be compared before the next line overwrites the old answer.
    const bool answerChanged = check.answer != check_.answer;
    check_ = std::move(check);
    Look next = look(check_);
    if (next == look_) {
        return;
    }
    look_ = std::move(next);
    build();
    if (answerChanged) {
        changed(reduceMotion);
    }
}

// Throws away the old widgets and makes all of them anew from look_. The clicked button is among
// those deleted, so an answer callback must not lead to setCheck() within the same click; the
// owning view refreshes on a later turn for this reason.
void CallCheckCard::build() {
    // The labels take their colours once, here, so a change of contrast shows only after another
    // build.
    const bool contrast = views::Accessibility::shared().increaseContrast();
    const QColor light = Theme::shade(Shade::softGrey, contrast);
    const QColor mid = Theme::shade(Shade::mutedGrey, contrast);
    const QColor dim = Theme::shade(Shade::dimGrey, contrast);
    restart(look_.whole);
    QVBoxLayout* col = column();
    col->addWidget(titleRow("dorediz \u00b7 check", closeHelp, closeName, close_));

    auto addButton = [](QVBoxLayout* into, const std::string& title, bool brand, std::function<void()> action,
                        const char* name) {
        QAbstractButton* button = cardButton(title, brand, std::move(action));
        button->setObjectName(name);
        into->addWidget(button);
    };

    if (look_.whole) {
        // Everything below the title goes into one container widget, so that restart() can remove
        // the whole view by deleting a single item.
        auto* view = new QWidget;
        view->setObjectName("wholeView");
        auto* block = new QVBoxLayout(view);
        block->setContentsMargins(0, 0, 0, 0);
        block->setSpacing(spacing);
        QLabel* title = cardText(look_.wholeTitle, Fonts::system(15, QFont::DemiBold), Theme::ink());
        title->setObjectName("wholeTitle");
        block->addWidget(
            checkedHead(title, cardText("What your own picture can\u2019t show you:", Fonts::system(12), light)));
        auto* notes = new QVBoxLayout;
        notes->setSpacing(8);
        for (const CheckNote& note : look_.notes) {
            auto* noteRow = new QHBoxLayout;
            noteRow->setSpacing(8);
            noteRow->addWidget(new Bullet(mid), 0, Qt::AlignTop);
            auto* stack = new QVBoxLayout;
            stack->setSpacing(8);
            QLabel* text = cardText(note.text, Fonts::system(12), light, 2);
            text->setObjectName("note");
            stack->addWidget(text);
            if (note.link) {
                auto* link = new QPushButton(QString::fromStdString(note.link->title));
                link->setObjectName("link");
                link->setIcon(views::Symbols::icon("arrow.up.right.square", 12, Theme::ink()));
                link->setToolTip(QString::fromStdString(help(*note.link)));
                views::setControlSize(link, views::ControlSize::small);
                link->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
                // The link is captured by copy, because `note` refers into look_.notes, which the
                // next setCheck() replaces.
                QObject::connect(link, &QAbstractButton::clicked, link, [this, target = *note.link] {
                    if (open_) {
                        open_(target);
                    }
                });
                stack->addWidget(link, 0, Qt::AlignLeft);
            }
            // The stretch gives the text all the width left beside the bullet, which lets it wrap.
            noteRow->addLayout(stack, 1);
            notes->addLayout(noteRow);
        }
        block->addLayout(notes);
        addButton(block, "Done", true, [this] {
            if (done_) {
                done_();
            }
        }, "done");
        block->addWidget(cardText("Your cues go back on camera.", Fonts::system(12), dim));
        col->addWidget(view);
        // The new content may have another height, so the parent layout has to ask for the size
        // hint again.
        updateGeometry();
        return;
    }

    auto* view = new QWidget;
    view->setObjectName("questionView");
    auto* block = new QVBoxLayout(view);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(spacing);
    QLabel* question = cardText(look_.question, Fonts::system(15, QFont::DemiBold), Theme::ink());
    question->setObjectName("question");
    block->addWidget(question);
    block->addWidget(new TestCardPicture);
    block->addWidget(cardText("Your camera shows a test card: a card in each top corner, a lime bar on the outer edge.",
                              Fonts::system(12), light, 2));
    // look() sets either tips or the instruction for a question, so one of these blocks fills the
    // place between picture and prompt.
    if (!look_.tips.empty()) {
        auto* box = new TipsBox;
        auto* tips = new QVBoxLayout(box);
        tips->setContentsMargins(12, 12, 12, 12);
        tips->setSpacing(4);
        // The first tip is bold and in ink as the lead; those after it are plain and grey.
        bool first = true;
        for (const std::string& tip : look_.tips) {
            QLabel* line = cardText(tip, Fonts::system(13, first ? QFont::DemiBold : QFont::Normal),
                                    first ? Theme::ink() : light, 2);
            line->setObjectName("tip");
            tips->addWidget(line);
            first = false;
        }
        block->addWidget(box);
    } else if (look_.instruction) {
        QLabel* instruction = cardText(*look_.instruction, Fonts::system(12), light, 2);
        instruction->setObjectName("instruction");
        block->addWidget(instruction);
    }
    QLabel* prompt = cardText(look_.prompt, Fonts::system(12, QFont::DemiBold), Theme::ink());
    prompt->setObjectName("prompt");
    block->addWidget(prompt);
    auto* answers = new QVBoxLayout;
    answers->setSpacing(8);
    // Makes a click action for one answer, holding the value itself, as the parameter is gone by
    // the time of the click. All three buttons stay on offer after blurred or cut, so the person
    // can answer again as often as needed.
    auto answerWith = [this](Answer a) {
        return [this, a] {
            if (answer_) {
                answer_(a);
            }
        };
    };
    addButton(answers, "Both cards, whole and sharp", true, answerWith(Answer::whole), "whole");
    addButton(answers, "Blurred, or not there", false, answerWith(Answer::blurred), "blurred");
    addButton(answers, "The lime bars are cut off", false, answerWith(Answer::cut), "cut");
    block->addLayout(answers);
    col->addWidget(view);
    updateGeometry();
}

}  // namespace dorediz::guide
