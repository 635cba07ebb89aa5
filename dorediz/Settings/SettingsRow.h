#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace dorediz::views {
class TextBlock;
}

namespace dorediz::settings {

// One setting: the label (13, ink) with the detail under it when there is one (12, muted,
// wrapping, the column at most 680 wide), a flexible gap of at least 12, and the trailing
// control, the label's first baseline level with the control's text.
class SettingsRow final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int spacing = 12;
    static constexpr int minimumGap = 12;

    SettingsRow(const QString& label, const std::optional<QString>& detail, QWidget* trailing,
                QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    views::TextBlock* detail() const { return detail_; }  // none without a detail
    QWidget* trailing() const { return trailing_; }
    // Where the label's first baseline and the control's text baseline lie, in the row.
    int labelBaseline() const;
    int trailingBaseline() const;

  private:
    QLabel* label_;
    views::TextBlock* detail_ = nullptr;
    QWidget* trailing_;
};

// The baseline of a control's text, from its top: centred text for buttons and pickers, the
// middle of the label font's capitals for controls without text (a switch).
int controlBaseline(const QWidget& control, const QFont& labelFont);

}  // namespace dorediz::settings
