#pragma once

// The flat buttons and one-line texts of the folded row's pieces. They paint themselves
// (no style sheets), which keeps a repaint of the row cheap.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

#include <optional>
#include <string_view>

class QLabel;

namespace dorediz::widget {

class PlainButton final : public QAbstractButton {
  public:
    // Text in `font` and `colour`, optionally followed 4 px on by a second text.
    PlainButton(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);
    // A symbol of `symbolSize` in a `side` × `side` square that takes clicks everywhere.
    static PlainButton* symbol(std::string_view symbol, int symbolSize, int side, const QColor& colour,
                               QWidget* parent);

    void setTrailing(const QString& text, const QFont& font, const QColor& colour);
    QColor colour() const { return colour_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    explicit PlainButton(QWidget* parent);

    QColor colour_;
    std::optional<QSize> side_;
    std::string_view symbol_;
    int symbolSize_ = 0;
    struct Trailing {
        QString text;
        QFont font;
        QColor colour;
    };
    std::optional<Trailing> trailing_;
};

// A plain one-line (or pre-broken) text label in `font` and `colour`.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);

}  // namespace dorediz::widget
