#pragma once

#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace dorediz::views {

// A capsule laid over a picture: an optional symbol and a text in ink on the bar colour at
// 92 %, padded 12 by 4. It lets the mouse through to the picture.
class TileBadge final : public QWidget {
  public:
    struct Layout {
        QSizeF size;
        std::optional<QRectF> symbol;
        QRectF text;
    };
    static Layout layoutFor(const QString& text, bool withSymbol);
    // Where a badge of `size` goes over a camera picture drawn in `picture`: `inset` in from
    // the first corner (bottom left, bottom right, top right, top left) where it covers none of
    // `cards`, boxes on the 1920 × 1080 canvas, and none of `views`, in the picture's own
    // coordinates; the bottom left when every corner is taken.
    static QPoint clearCorner(const QRect& picture, QSize size, const std::vector<QRect>& cards,
                              const std::vector<QRect>& views = {}, int inset = 12);

    TileBadge(const QString& text, std::optional<std::string> symbol = std::nullopt, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QString text() const { return text_; }
    void setText(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    std::optional<std::string> symbol_;
};

}  // namespace dorediz::views
