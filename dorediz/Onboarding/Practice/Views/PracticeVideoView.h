#pragma once

// Vuda's tile: the idle loop always, the speech clip on top of it while he speaks, faded in
// and out over 0.3 s. Each layer fills the tile with its aspect kept (the excess cropped).
// The tile takes no mouse events, so clicks reach what lies under it.

#include <QImage>
#include <QVideoFrame>
#include <QWidget>

#include "dorediz/Onboarding/Practice/PracticePlayer.h"
#include "platform/runtime/Observable.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Clock.h"

namespace dorediz::practice {

class PracticeVideoView final : public QWidget {
    Q_OBJECT

  public:
    static constexpr platform::Clock::Duration fadeTime = std::chrono::milliseconds(300);

    explicit PracticeVideoView(PracticePlayer& player, QWidget* parent = nullptr,
                               platform::Clock& clock = platform::Clock::system());

    // The speech layer's opacity now, between 0 and 1.
    double speechOpacity() const;
    // A frame has arrived for the layer.
    bool hasIdleFrame() const { return idle_.frame.isValid(); }
    bool hasSpeechFrame() const { return speech_.frame.isValid(); }

  Q_SIGNALS:
    // A speech frame arrived (after the first of each clip too).
    void speechFrameArrived();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Layer {
        QVideoFrame frame;
        QImage image;  // the frame converted, made when painted
        bool converted = false;
    };
    void speakingChanged(bool speaking);
    void scheduleFadeFrame();
    static void paintLayer(QPainter& painter, Layer& layer, const QRect& bounds);

    PracticePlayer& player_;
    platform::Clock& clock_;
    Layer idle_;
    Layer speech_;
    double fadeFrom_ = 0;
    double fadeTo_ = 0;
    platform::Clock::TimePoint fadeStart_{};
    platform::MainTimer fadeTimer_;
    platform::Subscription speakingWatch_;
};

}  // namespace dorediz::practice
