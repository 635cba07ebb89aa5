#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <vector>

#include "dorediz/Stage/StageSelection.h"

class QLineEdit;

namespace dorediz::stage {

// The round send button of the ask popover: "arrow.up" in the well colour on a 22 × 22 circle,
// brand while there is something to send, else muted grey.
class AskSendButton final : public QAbstractButton {
  public:
    explicit AskSendButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {22, 22}; }
    QColor circle() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A suggestion under the ask field, on a raised capsule.
class AskChipButton final : public QAbstractButton {
  public:
    AskChipButton(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The popover by a card where the user says what the agent should change: a field, the send
// button and the suggestion chips. A Qt::Popup window with a painted arrow towards the card;
// Return or Send hands the text as typed to the selection, which trims it and closes the
// popover. The text is the popover's own and stays after sending.
class AskPopover final : public QWidget {
  public:
    static constexpr int arrowSize = 8;

    explicit AskPopover(model::StageSelection& selection, QWidget* parent = nullptr);

    // Opens beside `anchor` (a card's rectangle in global coordinates): to its right with the
    // arrow on the card's right edge, or to its left.
    void present(const QRect& anchor, bool toRight);
    bool opensRight() const { return toRight_; }

    QString text() const;
    QLineEdit* field() const { return field_; }
    AskSendButton* sendButton() const { return send_; }
    const std::vector<AskChipButton*>& chips() const { return chips_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void send();
    void textChanged();

    model::StageSelection& selection_;
    QLineEdit* field_;
    AskSendButton* send_;
    std::vector<AskChipButton*> chips_;
    bool toRight_ = true;
    platform::Lifetime::Guard alive_;
};

}  // namespace dorediz::stage
