#pragma once

#include <QLabel>

namespace dorediz::views {

// One line of plain text whose digits take equal widths (tabular figures) in the label's own
// face, so times in a column line up: each digit is centred in a cell as wide as the widest
// digit. Other characters keep their own advance.
class TabularLabel final : public QLabel {
  public:
    explicit TabularLabel(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The width the text takes with its digits in equal cells.
    static int advance(const QString& text, const QFont& font);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace dorediz::views
