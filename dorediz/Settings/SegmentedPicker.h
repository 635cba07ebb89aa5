#pragma once

#include <QPushButton>
#include <QWidget>

#include <optional>
#include <vector>

namespace dorediz::settings {

// The small segmented control of the settings rows: one 12-px segment per title, side by side
// on Theme::raised with a hairline, the selected one in Theme::well. No segment shows as
// selected while the selection is none; a click always reports its segment.
class SegmentedPicker final : public QWidget {
    Q_OBJECT
  public:
    SegmentedPicker(const QStringList& titles, const QString& accessibleName, QWidget* parent = nullptr);

    std::optional<int> selected() const { return selected_; }
    void setSelected(std::optional<int> index);
    QPushButton* segment(int index) const { return segments_.at(static_cast<std::size_t>(index)); }
    int count() const { return static_cast<int>(segments_.size()); }

  Q_SIGNALS:
    void picked(int index);

  private:
    std::vector<QPushButton*> segments_;
    std::optional<int> selected_;
};

}  // namespace dorediz::settings
