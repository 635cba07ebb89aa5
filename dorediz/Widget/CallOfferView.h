#pragma once

// The call-start offer: "Ready for this call", the prepared material's name, "Show" and a
// close button, and the mirroring note when the offer has one. Beside the pill it is a
// speech bubble pointing at the pill; in the unfolded panel a card of the panel's width.
// The next-call model does the work and the reports.

#include <QPainterPath>
#include <QWidget>

#include <optional>
#include <vector>

#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"

class QAbstractButton;
class QLabel;

namespace dorediz::widget {

class CallOfferView final : public QWidget {
  public:
    static constexpr int bubbleWidth = 285;
    static constexpr int nubMiddle = 21;  // the pill's middle line below the card's top

    CallOfferView(model::NextCall& next, bool inPanel, QWidget* parent = nullptr);
    ~CallOfferView() override;

    bool inPanel() const { return inPanel_; }
    bool hasOffer() const { return card_ != nullptr; }
    // The card's outline inside the view's shadow margins.
    QRectF cardRect() const;
    QPainterPath cardShape() const;
    double shadowOpacity() const { return inPanel_ ? 0 : 0.3; }
    // The pill's middle line below the view's top.
    int pillMiddle() const;

    QLabel* nameLabel() const { return name_; }
    QLabel* noteLabel() const { return note_; }
    QAbstractButton* showButton() const { return show_; }
    QAbstractButton* closeButton() const { return close_; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return inPanel_; }
    int heightForWidth(int width) const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void apply(const std::optional<model::NextCall::Offer>& offer);
    QMargins outer() const;

    model::NextCall& next_;
    bool inPanel_;
    QWidget* card_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* note_ = nullptr;
    QAbstractButton* show_ = nullptr;
    QAbstractButton* close_ = nullptr;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::widget
