#pragma once

#include <QAbstractButton>
#include <QColor>

class QPainter;

namespace dorediz::calls {

// The card look of the preparation screens' choices: a rounded rectangle (12, continuous
// corners) in the raised fill while hovered and the bar fill otherwise, under a 1-point outline
// in the brand colour at 50 % while hovered, else white at 7 % (40 % with increase contrast).
struct AnswerCard {
    static constexpr qreal radius = 12;

    static QColor fill(bool hovering);
    static QColor outline(bool hovering, bool increaseContrast);
    static void paint(QPainter& painter, const QRectF& rect, bool hovering, bool increaseContrast);
};

// A plain button drawn as an answer card, the whole card its click area; hovering follows the
// pointer. Its content is laid out by the subclass or by child widgets that let clicks through.
class AnswerCardButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit AnswerCardButton(QWidget* parent = nullptr);
    bool hovering() const { return hovering_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    bool hovering_ = false;
};

}  // namespace dorediz::calls
