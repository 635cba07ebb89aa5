#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <memory>
#include <string>

#include "dorediz/Stage/StageSelection.h"

class QHBoxLayout;
class QMenu;

namespace dorediz::stage {

// A stage toolbar item: symbol and title at 12 px medium, 8 px either side, 28 px high, the
// whole rectangle clickable. Ink on a radius-6 rounded rectangle, white at 0.12 while pressed,
// the theme's hover fill while the pointer is over it and it is enabled; at 0.38 when disabled.
// With no title it is a 28 × 28 symbol button.
class StageToolbarButton final : public QAbstractButton {
  public:
    StageToolbarButton(const QString& title, std::string symbol, const QString& help, QWidget* parent = nullptr);

    bool hovering() const { return hovering_; }
    // What the style fills the back with now (transparent for nothing).
    QColor fill() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    std::string symbol_;
    bool hovering_ = false;
};

// The dark floating back of the toolbar and the compact offer: 4 px around its content on a
// radius-9 raised rounded rectangle with a 1 px white outline at 0.14 (0.40 with more
// contrast) and a soft black shadow 3 px down.
class StagePanel : public QWidget {
  public:
    explicit StagePanel(QWidget* parent = nullptr);
    QHBoxLayout* row() const { return row_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QHBoxLayout* row_;
};

// The toolbar by a selected card: Ask, the More menu and, while a stage change can be undone,
// a divider and Undo; undo-only, just Undo (or nothing). `refresh` reads the selection again;
// the overlay calls it on every change it hears of.
class StageToolbar final : public StagePanel {
  public:
    StageToolbar(model::StageSelection& selection, model::StageAgent& agent, bool undoOnly, QWidget* parent = nullptr);
    ~StageToolbar() override;

    void setUndoOnly(bool on);
    bool undoOnly() const { return undoOnly_; }
    void refresh();
    // Whether it shows anything at all.
    bool isEmpty() const;

    // The More menu as it would open now, and the one open, if any.
    std::unique_ptr<QMenu> moreMenu() const;
    QMenu* shownMenu() const { return shown_.get(); }

    StageToolbarButton* askButton() const { return ask_; }
    StageToolbarButton* moreButton() const { return more_; }
    StageToolbarButton* undoButton() const { return undo_; }
    QWidget* divider() const { return divider_; }

  private:
    void openMore();

    model::StageSelection& selection_;
    model::StageAgent& agent_;
    bool undoOnly_;
    StageToolbarButton* ask_;
    StageToolbarButton* more_;
    QWidget* divider_;
    StageToolbarButton* undo_;
    std::unique_ptr<QMenu> shown_;
    platform::Lifetime::Guard alive_;
};

}  // namespace dorediz::stage
