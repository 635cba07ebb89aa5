#pragma once

#include <array>
#include <optional>

namespace dorediz::core {

// Follows whether the camera service keeps answering; asks for up to two restarts of a frozen
// service at fixed delays and reports how each freeze episode ended. A plain value: the caller
// passes the wall clock in seconds since 1970 and the observed facts on every tick.
class CameraFreezeWatch {
  public:
    static constexpr double threshold = 10;
    static constexpr double settle = 5;
    static constexpr std::array<double, 2> restartDelays{0, 30};
    static constexpr double giveUpAfter = 60;

    struct Action {
        enum class Kind { none, restart, recovered, gaveUp };
        Kind kind = Kind::none;
        int restarts = 0;  // restart: the attempt; recovered, gaveUp: the restarts asked for
        int seconds = 0;   // restart: seconds frozen; recovered, gaveUp: the episode's length

        static Action none() { return {}; }
        static Action restart(int attempt, int frozenSeconds) {
            return {Kind::restart, attempt, frozenSeconds};
        }
        static Action recovered(int restarts, int seconds) {
            return {Kind::recovered, restarts, seconds};
        }
        static Action gaveUp(int restarts, int seconds) {
            return {Kind::gaveUp, restarts, seconds};
        }
        friend bool operator==(const Action&, const Action&) = default;
    };

    // `answering`: the activity document is fresh while the service runs; `frozen`: it is
    // stale while the service runs (frozen is not looked at while answering).
    Action tick(bool frozen, bool answering, double now);

    bool restarting() const { return restarts_ > 0; }
    const std::optional<double>& frozenSince() const { return frozenSince_; }
    const std::optional<double>& answeringSince() const { return answeringSince_; }
    int restarts() const { return restarts_; }
    bool episodeOver() const { return episodeOver_; }

    friend bool operator==(const CameraFreezeWatch&, const CameraFreezeWatch&) = default;

  private:
    std::optional<double> frozenSince_;
    std::optional<double> answeringSince_;
    int restarts_ = 0;
    bool episodeOver_ = false;
};

}  // namespace dorediz::core
