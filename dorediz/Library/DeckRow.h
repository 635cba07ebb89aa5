#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "DoredizAgent/Workspace/Deck.h"
#include "dorediz/Library/LibraryRow.h"

class QMenu;

namespace dorediz::session {
class AgentSession;
}

namespace dorediz::library {

// One deck of the library: a click opens its slides under the stage, or closes them; the
// context menu asks for its deletion. Reads the open deck and the slide on camera from the
// session each time it is drawn or asked.
class DeckRow final : public LibraryRow {
    Q_OBJECT
  public:
    DeckRow(session::AgentSession& agent, agent::Deck deck, std::function<void()> remove,
            QWidget* parent = nullptr);

    const agent::Deck& deck() const { return deck_; }
    // A new value of the same deck; redraws.
    void setDeck(agent::Deck deck);

    bool open() const;
    // "Slide 3 of 12 on camera" while open with a slide on camera, else "12 slides, 3 backups".
    QString detail() const;
    static QString detail(const agent::Deck& deck, std::optional<int> slideOnCamera);
    // The help text, with the open state and the slide on camera.
    QString help() const;
    QString accessibleValue() const override;
    // What the row draws now.
    QColor detailColour() const;
    QColor fill() const;
    bool outlined() const { return open(); }
    // Re-reads the session: tooltip, accessible value, redraw.
    void refresh();

    std::unique_ptr<QMenu> contextMenu() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::optional<int> shownSlide() const;

    session::AgentSession& agent_;
    agent::Deck deck_;
    std::function<void()> remove_;
};

}  // namespace dorediz::library
