#pragma once

#include <optional>
#include <string>

#include "platform/runtime/Observable.h"
#include "platform/runtime/Task.h"

namespace dorediz::practice {

// What the practice call needs of its clip player: the partner's idle loop, one speech clip
// at a time and how far it got. The real one is PracticePlayer; the model's tests script one.
class PracticePlayback {
  public:
    // The speech clip's state as the media framework reports it.
    enum class ItemStatus { none, playing, failed };

    virtual ~PracticePlayback() = default;

    // A clip plays on the speech player; the video surface shows the speech layer while true.
    platform::Observable<bool> speaking{false};

    // Starts the muted idle loop, once until the next stop().
    virtual void prepare() = 0;
    // Plays the clip and gives its length in seconds, or none when it cannot be played.
    virtual platform::Task<std::optional<double>> play(std::string name) = 0;
    // Both players stopped; the loop dropped until the next prepare().
    virtual void stop() = 0;
    // A wait begins: the speech clip pauses on its frame and the idle loop shows.
    virtual void pauseSpeech() = 0;
    // The speech clip's position in seconds; not finite when unknown.
    virtual double currentTime() const = 0;
    // The current clip reported that it failed before its end.
    virtual bool failedMidway() const = 0;
    virtual ItemStatus itemStatus() const = 0;
};

}  // namespace dorediz::practice
