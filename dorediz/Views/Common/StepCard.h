#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;

namespace dorediz::views {

// A numbered step of the tour: a badge (the number, or a checkmark once done), the title and
// the detail, then the step's content unless the step is locked. A locked card is drawn at
// half opacity.
class StepCard final : public QWidget {
  public:
    struct Badge {
        QColor fill;
        bool checkmark = false;  // else the number
        QString number;
        QColor mark;  // the checkmark's or the number's colour
    };
    static Badge badgeFor(int number, bool done, bool increaseContrast);
    static constexpr int padding = 16;
    static constexpr int badgeSide = 20;

    // The card takes `content` (may be null).
    StepCard(int number, const QString& title, const QString& detail, bool done, bool locked,
             QWidget* content, QWidget* parent = nullptr);

    bool locked() const { return locked_; }
    bool done() const { return done_; }
    QWidget* content() const { return content_; }
    QWidget* badge() const { return badge_; }
    double opacity() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int number_;
    bool done_;
    bool locked_;
    QWidget* badge_;
    QWidget* content_;
    QGraphicsOpacityEffect* fade_ = nullptr;
};

}  // namespace dorediz::views
