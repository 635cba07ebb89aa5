#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

#include "DoredizAgent/Cues/CueRecord.h"

class QPainter;

namespace dorediz::views {
class Hover;
}

namespace dorediz::conversation {

// The small label of message bubbles: a symbol and a text in 12 px soft grey, 4 px apart, on
// a 20 px Theme::raised capsule padded 8. Inert.
class Chip final : public QWidget {
  public:
    static constexpr int height = 20;

    Chip(QString text, std::string icon, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    const std::string& icon() const { return icon_; }

    // The chip's size and drawing, for views that paint one themselves.
    static QSize size(const QString& text);
    static void paint(QPainter& painter, const QRectF& rect, const QString& text, const std::string& icon);

    QSize sizeHint() const override { return size(text_); }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    std::string icon_;
};

// A cue's name as a button: 12 px medium on a 20 px Theme::raised capsule padded 8, ink while
// the pointer is over it or with increase contrast, else soft grey.
class CueChip final : public QAbstractButton {
  public:
    CueChip(const agent::CueRecord& cue, std::function<void()> action, QWidget* parent = nullptr);

    const std::string& cueID() const { return cueID_; }
    bool hovering() const;
    QColor textColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string cueID_;
    views::Hover* hover_;
};

}  // namespace dorediz::conversation
