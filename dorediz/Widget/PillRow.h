#pragma once

// The folded widget's row: the suggestion chip, the change notice, the call-start offer, the
// first-call tip while there is one, and the pill, 8 px apart on the pill's middle line. The
// row springs to its new layout when the notice, the suggestion, the tip or the offer
// changes (not under reduce motion). Main thread only.

#include <QWidget>

#include <optional>
#include <vector>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Session/AgentSession.h"

class QVariantAnimation;

namespace dorediz::changes {
class ChangeNoticeView;
}

namespace dorediz::widget {

class CallOfferView;
class FirstCallTipView;
class SuggestionChipView;
class WidgetPill;

class PillRow final : public QWidget {
  public:
    static constexpr int spacing = 8;
    static constexpr double quickResponse = 0.25;  // the notice and the suggestion
    static constexpr double slowResponse = 0.3;    // the tip and the offer

    PillRow(model::AppModel& model, session::AgentSession& agent, model::NextCall& next, QWidget* parent = nullptr);
    ~PillRow() override;

    // The pill's help: who uses the camera, or that it is free.
    static QString pillHelp(bool active, const std::string& cameraUsage);
    // The pill's action: unfolds the widget, only while it shows folded.
    void unfold();

    SuggestionChipView* chip() const { return chip_; }
    changes::ChangeNoticeView* notice() const { return notice_; }
    CallOfferView* offer() const { return offer_; }
    FirstCallTipView* tip() const { return tip_; }
    WidgetPill* pill() const { return pill_; }
    // The shown items in order, and the middle line below the row's top.
    std::vector<QWidget*> items() const;
    int middle() const { return middle_; }
    // The running spring, none once settled.
    const QVariantAnimation* spring() const;

    QSize sizeHint() const override;

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Place {
        QWidget* item;
        QPoint at;
    };
    void refreshPill();
    void refreshTip();
    std::vector<Place> places() const;
    // Lays the items out, springing with `response` seconds when given.
    void relayout(std::optional<double> response);
    int middleOf(const QWidget* item) const;
    int insetOf(const QWidget* item) const;

    model::AppModel& model_;
    session::AgentSession& agent_;
    model::NextCall& next_;
    SuggestionChipView* chip_;
    changes::ChangeNoticeView* notice_;
    CallOfferView* offer_;
    FirstCallTipView* tip_ = nullptr;
    WidgetPill* pill_;
    int middle_ = 0;
    QSize size_;
    bool placing_ = false;
    std::optional<std::string> noticeID_;
    QVariantAnimation* spring_ = nullptr;
    double springResponse_ = 0;
    std::vector<std::pair<QWidget*, QRect>> laidOut_;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::widget
