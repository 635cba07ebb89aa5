#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "dorediz/Model/Services.h"

class QColorDialog;

namespace dorediz::drawing {

// The pill that floats over the stage while drawing: the five tools, the accent and seven
// colour swatches with a colour picker, undo and clear, and Done. Everything goes to the
// drawing model, whose commands reach the page. While the pointer is over it the arrow
// cursor replaces the stage's crosshair; pushes and pops stay paired, also when the toolbar
// goes away under the pointer. Main thread only; the model outlives it.
class DrawToolbar final : public QWidget {
    Q_OBJECT
  public:
    using Tool = model::Drawing::Tool;
    using Ink = model::Drawing::Ink;

    static constexpr std::array<std::uint32_t, 7> swatchValues{
        0xFFFFFF, 0x111111, 0xFF3B30, 0xFFD60A, 0x30D158, 0x0A84FF, 0xFF2D9C};

    explicit DrawToolbar(model::Drawing& drawing, QWidget* parent = nullptr);
    ~DrawToolbar() override;

    bool arrowPushed() const { return arrowPushed_; }

    // The controls, for the accessibility tree and the tests.
    QAbstractButton* toolButton(Tool tool) const;
    QAbstractButton* accentSwatch() const { return swatches_.front(); }
    // The seven colour swatches in swatchValues order.
    std::vector<QAbstractButton*> colourSwatches() const;
    QAbstractButton* picker() const { return picker_; }
    QAbstractButton* undoButton() const { return undo_; }
    QAbstractButton* clearButton() const { return clear_; }
    QAbstractButton* doneButton() const { return done_; }
    // What the picker shows: the ink's colour, the brand colour for the accent.
    QColor pickerColour() const;
    // A colour chosen in the picker's dialog.
    void chooseColour(const QColor& colour);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void hoverChanged(bool inside);
    void refresh();
    void openPicker();

    model::Drawing& drawing_;
    bool arrowPushed_ = false;
    std::vector<QAbstractButton*> tools_;
    std::vector<QAbstractButton*> swatches_;  // the accent first
    QAbstractButton* picker_ = nullptr;
    QAbstractButton* undo_ = nullptr;
    QAbstractButton* clear_ = nullptr;
    QAbstractButton* done_ = nullptr;
    QColorDialog* dialog_ = nullptr;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::drawing
