#include "dorediz/Calls/Views/CallViewText.h"

#include <QLabel>

#include "dorediz/Views/Fonts.h"

namespace dorediz::calls {

namespace {

class OneLineLabel final : public QLabel {
  public:
    explicit OneLineLabel(const QString& text) : full_(text) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(text);
        setToolTip(QString());
    }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()};
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

  private:
    QString full_;
};

}  // namespace

QLabel* callLabel(const QString& text, int size, QFont::Weight weight, const QColor& colour, bool wraps) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(views::Fonts::system(size, weight));
    label->setWordWrap(wraps);
    setTextColour(label, colour);
    return label;
}

void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QLabel* oneLineLabel(const QString& text, int size, QFont::Weight weight, const QColor& colour) {
    auto* label = new OneLineLabel(text);
    label->setFont(views::Fonts::system(size, weight));
    setTextColour(label, colour);
    return label;
}

}  // namespace dorediz::calls
