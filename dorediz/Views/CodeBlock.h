#pragma once

#include "platform/system/Clock.h"

#include <QAbstractButton>
#include <QImage>
#include <QWidget>

class QScrollArea;

namespace dorediz::views {

class Hover;
class TextBlock;

// One fenced code block of a message: the code verbatim in JetBrains Mono 12 px on a
// Theme::well box that scrolls sideways (no wrapping, never widening its column), with a
// Copy button over the top-trailing corner while the pointer is over the box or just after
// a copy. A copy shows "Copied" for 1.2 s on the given clock; each press starts its own timer.
class CodeBlock final : public QWidget {
    Q_OBJECT
  public:
    explicit CodeBlock(QString code, platform::Clock& clock = platform::Clock::system(),
                       QWidget* parent = nullptr);

    const QString& code() const { return code_; }
    bool hovering() const;
    bool copied() const { return copied_; }
    QAbstractButton* copyButton() const { return button_; }
    QScrollArea* scrollArea() const { return scroll_; }
    TextBlock* codeLabel() const { return label_; }

    // The colours drawn now, with the contrast flag read at the call.
    static QColor borderColour();
    static QColor copyTextColour();

    // Puts the code on the clipboard and starts the "Copied" timer (the button's action).
    void copy();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void refreshButton();

    QString code_;
    platform::Clock& clock_;
    bool copied_ = false;
    QScrollArea* scroll_;
    TextBlock* label_;
    QAbstractButton* button_;
    Hover* hover_;
    QImage box_;  // the well and its border as last drawn
    QColor boxBorder_;
};

}  // namespace dorediz::views
