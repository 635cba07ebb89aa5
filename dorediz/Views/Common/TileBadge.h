#pragma once

#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <optional>
#include <string>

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
