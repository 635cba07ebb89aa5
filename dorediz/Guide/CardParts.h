#pragma once

// The pieces both guide cards are made of: the framed card with its border, shadow and the
// spring that brings in changed content, the title row with its close button, and labels.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <string>

class QAbstractButton;
class QBoxLayout;
class QGraphicsOpacityEffect;
class QVBoxLayout;
class QVariantAnimation;

namespace dorediz::guide {

// A text label: plain text (never markup), wrapping unless told.
QLabel* cardText(const std::string& text, const QFont& font, const QColor& colour, int lineSpacing = 0,
                 bool wrap = true);

// The card: a column 300 wide with padding 16 and spacing 12 on Theme::window, rounded 14,
// with a 1-point border. Changed content comes in with a 0.3 s spring, at once under reduce
// motion.
class CardFrame : public QWidget {
    Q_OBJECT
  public:
    static constexpr int cardWidth = 300;
    static constexpr int padding = 16;
    static constexpr int spacing = 12;
    static constexpr double radius = 14;
    static constexpr double springResponse = 0.3;

    explicit CardFrame(QWidget* parent = nullptr);

    // The column the content goes into.
    QVBoxLayout* column() const { return column_; }
    void setBorder(const QColor& colour);
    // Empties the column for new content, the border in brand 60 % or white 14 % (40 % with
    // more contrast).
    void restart(bool brandBorder);
    const QColor& border() const { return border_; }
    // Brings the current content in, animated unless `reduceMotion`.
    void changed(bool reduceMotion);
    bool animating() const;
    // The card's shadow, black 45 % spread 18 and 10 down, cast by the widget that holds the
    // card flush: a shadow is drawn into its caster's parent, where the margin has room.
    static void castShadow(QWidget* holder);
    // The height its wrapped texts need at the card's width, not at their own guess of one.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QWidget* content_;
    QVBoxLayout* column_;
    QColor border_;
    QGraphicsOpacityEffect* fade_;
    QVariantAnimation* spring_ = nullptr;
};

// "DOREDIZ · …" in the brand kicker style, a spacer of at least 8 and the close button
// ("xmark" 12 bold in mid grey, 20 × 20, the whole square clickable).
QWidget* titleRow(const std::string& title, const std::string& closeHelp, const std::string& closeName,
                  std::function<void()> close);

// A full-width button at regular size: the brand style, or the standard one.
QAbstractButton* cardButton(const std::string& title, bool brand, std::function<void()> action);

// The confirmation's head: the brand "checkmark.circle.fill" at 20 beside a stack of the title
// and the line under it.
QWidget* checkedHead(QLabel* title, QLabel* line);

}  // namespace dorediz::guide
