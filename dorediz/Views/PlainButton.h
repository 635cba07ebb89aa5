#pragma once

#include <QPushButton>

namespace dorediz::views {

// A default-style push button that keeps `sidePadding` between its border and its text (and
// icon): the style's own hint leaves the text of a long label against the border.
class PlainButton : public QPushButton {
    Q_OBJECT
  public:
    static constexpr int sidePadding = 12;

    explicit PlainButton(const QString& text, QWidget* parent = nullptr);

    // The width of the icon and text laid side by side, without the padding.
    int contentWidth() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

}  // namespace dorediz::views
