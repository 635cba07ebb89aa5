#pragma once

// What the conversation pane shows before any dialogue: the invitation and one card per
// conversation starter, two to a row. Picking a card hands its starter to the pane, which
// writes the prompt into the composer; nothing is sent. Main thread only.

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "DoredizAgent/Tools/Starters.h"

class QGridLayout;
class QLabel;

namespace dorediz::views {
class StarterThumbnail;
}

namespace dorediz::conversation {

// One starter: its picture in a 16:9 box, the name (a brand dot before a live one) and the
// description in two lines, on a raised rounded card that brightens under the pointer.
class StarterCard final : public QAbstractButton {
  public:
    static constexpr int padding = 8;
    static constexpr qreal radius = 10;

    StarterCard(const agent::Starter& starter, const std::string& preset, std::function<void()> action,
                QWidget* parent = nullptr);

    const agent::Starter& starter() const { return starter_; }
    bool hovering() const { return hovering_; }
    views::StarterThumbnail* thumbnail() const { return thumbnail_; }
    QWidget* liveDot() const { return dot_; }
    QLabel* name() const { return name_; }
    QLabel* description() const { return description_; }
    // The fill: raised while hovered, raised at 0.55 otherwise.
    QColor fill() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void fit(int width);

    agent::Starter starter_;
    bool hovering_ = false;
    views::StarterThumbnail* thumbnail_;
    QWidget* dot_ = nullptr;
    QLabel* name_;
    QLabel* description_;
};

// The invitation over the grid of starter cards; a last single card keeps half the row.
class EmptyConversation final : public QWidget {
  public:
    EmptyConversation(std::string preset, std::function<void(const agent::Starter&)> onPick,
                      const std::vector<agent::Starter>& starters = agent::Starters::all(),
                      QWidget* parent = nullptr);

    QLabel* title() const { return title_; }
    QLabel* subtitle() const { return subtitle_; }
    const std::vector<StarterCard*>& cards() const { return cards_; }

  private:
    QLabel* title_;
    QLabel* subtitle_;
    std::vector<StarterCard*> cards_;
};

}  // namespace dorediz::conversation
