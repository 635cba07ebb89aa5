#pragma once

#include <QLabel>
#include <QWidget>

#include "dorediz/Views/ControlSize.h"

class QVariantAnimation;
class QVBoxLayout;

namespace dorediz::onboarding {

// Where a setup row stands: open, running something it started, or answered.
enum class RowState { todo, busy, done };

// The checklist's three text greys; each is drawn in ink under increase contrast.
enum class ChecklistGrey { soft, dim, hint };
QColor checklistGrey(ChecklistGrey grey, bool increaseContrast);
QColor checklistGrey(ChecklistGrey grey);

// A wrapping label in one of the greys, recoloured when the contrast setting changes.
class GreyText : public QLabel {
    Q_OBJECT

  public:
    GreyText(const QString& text, ChecklistGrey grey, int pixelSize, QWidget* parent = nullptr);
    ChecklistGrey grey() const { return grey_; }

  private:
    void recolour();
    ChecklistGrey grey_;
};

// A row's sentence: 13 soft grey, wrapped to its full height.
class RowText final : public GreyText {
    Q_OBJECT

  public:
    explicit RowText(const QString& text, QWidget* parent = nullptr);
};

// The indeterminate busy mark: a ring of ticks turning; still under reduce motion.
class ChecklistSpinner final : public QWidget {
    Q_OBJECT

  public:
    explicit ChecklistSpinner(views::ControlSize size, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int side_;
    int step_ = 0;
    QVariantAnimation* turn_;
};

// The frame of a checklist row: the state mark, the title and the row's content below it, on
// a rounded card. State changes show at once.
class ChecklistRow final : public QWidget {
    Q_OBJECT

  public:
    ChecklistRow(RowState state, const QString& title, QWidget* parent = nullptr);

    void setState(RowState state);
    RowState state() const { return state_; }
    QString title() const;
    // The column the row's content goes in, under the title.
    QVBoxLayout* content() const { return content_; }
    // The ring's frame in the row's coordinates.
    QRect markRect() const;
    static constexpr int padding = 16;
    static constexpr int markSide = 18;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void restyle();
    RowState state_;
    QLabel* title_;
    QVBoxLayout* content_;
    ChecklistSpinner* spinner_;
};

}  // namespace dorediz::onboarding
