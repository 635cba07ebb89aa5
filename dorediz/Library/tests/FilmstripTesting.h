#pragma once

// A started session over a real workspace holding "talk": twelve slides, the last three of
// them backups, slide 2 with notes, slide 4 in the camera strip, slide 6 with an original
// picture. Helpers drop texts on the filmstrip's pieces as the desktop would.

#include <QApplication>
#include <QDropEvent>
#include <QLayout>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "dorediz/Library/Filmstrip.h"
#include "dorediz/Session/tests/AgentSessionDeckTesting.h"
#include "dorediz/Views/Accessibility.h"

namespace dorediz::library::testing {

using session::testing::SlideSpec;

class FilmstripTest : public session::testing::DeckTest {
  protected:
    FilmstripTest() { views::Accessibility::shared().setReduceMotion(true); }
    ~FilmstripTest() override { strip.reset(); }

    static std::vector<SlideSpec> talkSlides() {
        std::vector<SlideSpec> slides;
        for (int i = 1; i <= 12; ++i) {
            SlideSpec s{{"talk-" + std::to_string(i)}};
            s.hidden = i > 9;
            slides.push_back(std::move(s));
        }
        slides[1].notes = "Open with the numbers";
        slides[3].layout = agent::Deck::Layout::strip;
        slides[5].original = "talk-6-original";
        return slides;
    }
    void writeTalk() {
        ensureCue("talk-6-original");
        writeDeck("talk", "Quarterly talk", talkSlides());
    }
    // The session with "talk" open (and `slide` on camera) and a filmstrip of it.
    Filmstrip& stripOn(std::optional<std::int64_t> slide, bool writeDeckFirst = true) {
        if (writeDeckFirst) {
            writeTalk();
        }
        session::AgentSession& s = openOn("talk", slide);
        strip = std::make_unique<Filmstrip>(s, s.thumbnails(), *s.openDeck());
        strip->resize(1100, 240);
        strip->show();  // drops reach visible widgets only
        strip->layout()->activate();
        return *strip;
    }

    // Drops plain `text` (no text at all when none) on `target`; true when it was taken.
    static bool dropOn(QWidget* target, const std::optional<QString>& text) {
        QMimeData data;
        if (text) {
            data.setText(*text);
        } else {
            data.setData("image/png", QByteArray("not a slide"));
        }
        // As the desktop does: the drop goes to the widget that took the drag's entry.
        QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) {
            return false;
        }
        QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }
    // The first card of each stored slide with "*" for a backup.
    std::vector<std::string> order() const {
        std::vector<std::string> out;
        const std::optional<agent::Deck> deck = storedDeck("talk");
        for (const agent::Deck::Slide& slide : deck->slides) {
            out.push_back((slide.cues.empty() ? std::string("-") : slide.cues.front().id) + (slide.hidden ? "*" : ""));
        }
        return out;
    }
    std::string storedNotes(std::int64_t slide, const std::string& deck = "talk") const {
        return storedDeck(deck)->slides.at(static_cast<std::size_t>(slide)).notes;
    }
    // Types at the end of the notes, as after a click behind the text.
    void typeNotes(const QString& text) {
        strip->notesEditor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(strip->notesEditor(), text);
    }
    void focusNotes(bool in) {
        QFocusEvent focus(in ? QEvent::FocusIn : QEvent::FocusOut);
        QApplication::sendEvent(strip->notesEditor(), &focus);
    }

    std::unique_ptr<Filmstrip> strip;
};

}  // namespace dorediz::library::testing
