#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DoredizCore/Listening/MuseServerMessage.h"

namespace dorediz::core {

// One finished stretch of speech; times are seconds on the session clock.
struct MuseTurn {
    double start = 0;
    double end = 0;
    std::string text;
    std::optional<std::string> speaker;  // the service's speaker label
    bool operator==(const MuseTurn&) const = default;
};

// A transcript event for the listening session.
struct MuseEvent {
    struct Partial {
        std::string text;
        double start = 0;
        double end = 0;
        bool operator==(const Partial&) const = default;
    };
    struct Final {
        MuseTurn turn;
        bool operator==(const Final&) const = default;
    };
    struct Error {
        std::string message;
        bool operator==(const Error&) const = default;
    };

    std::variant<Partial, Final, Error> value;
    bool operator==(const MuseEvent&) const = default;
};

// Turns the service's turn-by-turn messages of one connection into transcript events. A plain
// value; its owner serialises the calls.
class MuseTurnAssembler {
  public:
    // offsetSeconds is added to every service time, so that a replacement connection continues
    // the clock of the one before; expectsSpeakers holds finished turns for their speaker label.
    explicit MuseTurnAssembler(double offsetSeconds = 0, bool expectsSpeakers = false)
        : offsetSeconds_(offsetSeconds), expectsSpeakers_(expectsSpeakers) {}

    std::vector<MuseEvent> handle(const MuseServerMessage& message);
    // At the end of the connection: finals for every turn still held, in order of their start.
    std::vector<MuseEvent> flush();

    std::size_t openTurnCount() const { return turns_.size(); }
    double offsetSeconds() const { return offsetSeconds_; }
    // Later messages map onto the new offset; times already reported stay.
    void setOffsetSeconds(double seconds) { offsetSeconds_ = seconds; }
    bool expectsSpeakers() const { return expectsSpeakers_; }
    const std::optional<std::string>& openTurn() const { return open_; }

  private:
    struct Turn {
        double start = 0;
        std::optional<double> end;
        std::string interim;
        std::optional<std::string> text;
        std::optional<std::string> speaker;
        bool complete = false;
    };

    double seconds(std::int64_t ms) const;
    void reportTurn(const std::string& id, std::vector<MuseEvent>& out);
    void releaseCompleted(std::vector<MuseEvent>& out);

    void on(const MuseServerMessage::SpeechStart& m, std::vector<MuseEvent>& out);
    void on(const MuseServerMessage::Transcript& m, std::vector<MuseEvent>& out);
    void on(const MuseServerMessage::Speaker& m, std::vector<MuseEvent>& out);
    void on(const MuseServerMessage::SpeechEnd& m, std::vector<MuseEvent>& out);
    void on(const MuseServerMessage::SpeechComplete& m, std::vector<MuseEvent>& out);
    void on(const MuseServerMessage::Error& m, std::vector<MuseEvent>& out);
    void on(const MuseServerMessage::Session&, std::vector<MuseEvent>&) {}
    void on(const MuseServerMessage::AudioProgress&, std::vector<MuseEvent>&) {}
    void on(const MuseServerMessage::Unknown&, std::vector<MuseEvent>&) {}

    double offsetSeconds_;
    bool expectsSpeakers_;
    std::map<std::string, Turn> turns_;
    std::vector<std::string> order_;   // turn ids in order of their start
    std::optional<std::string> open_;  // the turn being spoken
};

}  // namespace dorediz::core
