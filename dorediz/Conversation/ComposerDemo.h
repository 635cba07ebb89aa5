#pragma once

#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

#include "dorediz/Conversation/ComposeScript.h"
#include "dorediz/Views/TextBlock.h"
#include "platform/system/Clock.h"

class QPainter;
class QTextLayout;

namespace dorediz::conversation {

// A self-playing picture of the composer: the script's file attached with the attach button,
// its text typed character by character, then the send button pressed. While it has a
// script and is shown it repaints on every display frame, the moment read from the clock;
// without one it shows the empty composer. Takes no input.
class ComposerDemo final : public QWidget {
  public:
    using Frame = ComposeScript::Frame;

    explicit ComposerDemo(std::optional<ComposeScript> script = std::nullopt,
                          platform::Clock& clock = platform::Clock::system(), QWidget* parent = nullptr);

    const std::optional<ComposeScript>& script() const { return script_; }
    // A different script starts its timeline from 0; the same one changes nothing.
    void setScript(std::optional<ComposeScript> script);
    std::optional<platform::Clock::TimePoint> startedAt() const { return startedAt_; }
    // Seconds since the script started, 0 without one.
    double elapsed() const;
    // What is drawn now: the script's frame, or the idle frame.
    Frame frame() const;
    // The display-frame repaint runs (a script, and the demo is shown).
    bool isTicking() const { return ticks_.isActive(); }
    // One display frame: a repaint, and a new layout when the chip or a line of text appears.
    void tick();

    // The text line: the placeholder (after the brand caret once a script runs), then the
    // typed characters in ink with the link underlined in brand once all of it is shown,
    // the caret following until the whole text is typed.
    static views::StyledText words(const std::optional<ComposeScript>& script, const Frame& frame);
    static QColor borderColour(bool hasScript);
    static const QString& placeholder();

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    struct Motion;
    Motion motionAt(double t, const Frame& frame, bool reduceMotion) const;
    // The text line laid out at `width`, kept while the frame's characters stay the same.
    struct Line {
        std::size_t typed = 0;
        bool contrast = false;
        qreal width = -1;
        std::shared_ptr<QTextLayout> layout;
        qreal height = 0;
    };
    const Line& line(const Frame& frame, qreal width) const;
    void restart();
    void refreshAccessibility();

    std::optional<ComposeScript> script_;
    platform::Clock& clock_;
    std::optional<platform::Clock::TimePoint> startedAt_;
    bool shownOnce_ = false;
    QTimer ticks_;
    Frame lastFrame_;
    mutable Line line_;
};

// The script as the user's sent bubble: its text (the link underlined in brand) and the
// attachment's chip, at the trailing edge with at least 48 px free before it.
class SentMessage final : public QWidget {
  public:
    explicit SentMessage(const ComposeScript& script, QWidget* parent = nullptr);
    QWidget* bubble() const { return bubble_; }
    // The script's text with its link styled, for every character shown.
    static views::StyledText styled(const ComposeScript& script, std::size_t shown);

  private:
    QWidget* bubble_;
};

}  // namespace dorediz::conversation
