#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QWidget>

#include <string>

#include "dorediz/Views/TextBlock.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::conversation {

// The pieces the message bubbles and their buttons are made of.

inline constexpr int kBubbleLeadingFree = 48;
inline constexpr int kBubbleRadius = 12;
inline constexpr int kMessageLineSpacing = 3;

// A rounded rectangle of continuous corners behind its layout.
class Bubble final : public QWidget {
  public:
    Bubble(QColor fill, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor fill_;
};

// Wrapped, selectable text that asks for its natural width, so a bubble hugs a short message
// and wraps a long one.
class HuggingText final : public QWidget {
  public:
    HuggingText(views::StyledText text, const QFont& font, const QColor& colour, QWidget* parent);
    views::TextBlock* block() const { return block_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  private:
    views::TextBlock* block_;
    int natural_ = 0;
};

// A symbol in a fixed frame that takes clicks everywhere, drawn in a grey of the palette;
// centred, or at the frame's leading edge.
class SymbolButton final : public QAbstractButton {
  public:
    SymbolButton(std::string symbol, QSize frame, int pixelSize, views::Theme::Shade shade, QWidget* parent);
    const std::string& symbol() const { return symbol_; }
    void setSymbol(std::string symbol);
    bool leading() const { return leading_; }
    void setLeading(bool leading);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string symbol_;
    int pixelSize_;
    views::Theme::Shade shade_;
    bool leading_ = false;
};

// Draws `label`'s text in a grey of the palette, following the contrast setting.
void paintInShade(QWidget* label, views::Theme::Shade shade);

views::StyledText plainText(const std::string& text);
// The chip of an attached file.
QWidget* attachmentChip(const QString& name, QWidget* parent);
// Lays `row` out with `content` pushed to the trailing edge, at least 48 px free before it,
// and `below` px under it.
void placeTrailing(QWidget* row, QWidget* content, int below);

}  // namespace dorediz::conversation
