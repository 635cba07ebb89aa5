#pragma once

#include <QWidget>

#include <optional>

#include "dorediz/Calls/NextCallModel.h"

class QLabel;

namespace dorediz::calls {

// The capsule over the studio's stage while the prepare guide works: a spinner, "Making it. It
// lands here, beside you" (or "Changing it" once material is made) and the guide's working
// line. No controls; it takes no space while the guide is not working. Main thread only.
class NextCallStagePill final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int maximumWidth = 460;
    static constexpr const char* makingTitle = "Making it. It lands here, beside you";
    static constexpr const char* changingTitle = "Changing it";

    struct Words {
        QString title;
        QString text;
        bool operator==(const Words&) const = default;
    };
    // The pill's words for a guide; none: the pill is not shown.
    static std::optional<Words> wordsFor(const std::optional<NextCallModel::Guide>& guide);

    explicit NextCallStagePill(NextCallModel& next, QWidget* parent = nullptr);

    QLabel* title() const { return title_; }
    QLabel* text() const { return text_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void apply();

    NextCallModel& next_;
    QLabel* title_;
    QLabel* text_;
    QString fullText_;
    model::Subscription guide_;
};

}  // namespace dorediz::calls
