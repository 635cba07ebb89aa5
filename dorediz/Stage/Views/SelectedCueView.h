#pragma once

#include <QWidget>

#include <vector>

#include "dorediz/Model/StageAgent.h"

class QLabel;

namespace dorediz::stage {

class StageToolbarButton;

// The one-line strip over the widget's composer naming the selected cue: "Selected cue: NAME"
// and a button that clears the selection. Hidden while no cue is selected or the selected id
// has no record. One accessible group.
class SelectedCueView final : public QWidget {
  public:
    explicit SelectedCueView(model::StageAgent& agent, QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    StageToolbarButton* clearButton() const { return clear_; }

  private:
    void refresh();

    model::StageAgent& agent_;
    QLabel* label_;
    StageToolbarButton* clear_;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::stage
