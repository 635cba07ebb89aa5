#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

#include <string>

class QLabel;

namespace dorediz::guide {

// One numbered walkthrough step: a 12-wide marker (the number, or a check mark once done) and
// the step's text; the current step sits on a raised rounded rectangle that reaches 8 points
// past the text column on both sides.
class StepLine final : public QWidget {
    Q_OBJECT
  public:
    enum class State { plain, done, current, later };

    // How a state draws.
    struct Look {
        bool checkMark = false;  // else the number
        QColor marker;
        QFont::Weight weight = QFont::Normal;
        QColor text;
        bool highlighted = false;
        bool operator==(const Look&) const = default;
    };
    static Look look(State state, bool increaseContrast);

    static constexpr int markerWidth = 12;
    static constexpr int pullOut = 8;

    StepLine(int number, const std::string& text, State state, QWidget* parent = nullptr);
    int number() const { return number_; }
    State state() const { return state_; }
    QString text() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int number_;
    State state_;
    QLabel* text_;
};

}  // namespace dorediz::guide
