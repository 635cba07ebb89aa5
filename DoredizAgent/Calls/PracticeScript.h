#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dorediz::agent {

// The fixed material of the practice call: a rehearsal with the recorded partner Vuda, told
// as beats, nine steps (clips to play and waits for the user, with coach lines and agenda
// moves) and the coach lines used around them. Plain data; playing and timing belong to the
// practice call's model.
struct PracticeScript {
    // The six parts of the call, in order. The raw values are the beat names telemetry uses.
    enum class Beat { camera, smallTalk, intros, showCue, talk, close };
    static constexpr std::array<Beat, 6> allBeats{Beat::camera,  Beat::smallTalk, Beat::intros,
                                                  Beat::showCue, Beat::talk,      Beat::close};
    // "camera", "small_talk", "intros", "show_cue", "talk", "close".
    static std::string_view rawValue(Beat beat);
    // Exactly one of the raw values; nothing for any other text.
    static std::optional<Beat> beat(std::string_view raw);
    // 1-based place in the call: camera 1 … close 6.
    static int number(Beat beat);

    // What a waiting step waits for.
    enum class Wait {
        switchCamera,  // the user picks the virtual camera in the mock call window
        showCue,       // the user shows a cue on camera from the widget
        speak,         // the user says something
    };

    // Where the practice view directs the user's eye.
    enum class Look { camera, widget, cameraMenu };

    // An item of the practice agenda: the words that find it in the agenda's texts, tried in
    // order, and its 0-based place.
    struct Item {
        std::vector<std::string> words;
        int position = 0;

        static const Item& intros();
        static const Item& firstCue();
        static const Item& nextCall();
        static const Item& nextSteps();

        friend bool operator==(const Item&, const Item&) = default;
    };

    // An agenda move made during a step. `after` is a phrase of the step's clip that times
    // the move (looked up in the clip's captions); `coach` the line shown with it.
    struct Move {
        Item item;
        std::optional<std::string> after;
        std::optional<std::string> coach;

        friend bool operator==(const Move&, const Move&) = default;
    };

    // Play the named recorded clip.
    struct Clip {
        std::string name;
        friend bool operator==(const Clip&, const Clip&) = default;
    };

    struct Step {
        using Kind = std::variant<Clip, Wait>;

        Beat beat = Beat::camera;
        Kind kind;
        std::optional<std::string> coach;
        std::optional<std::string> coachAfterSkip;  // instead of coach when the wait was skipped
        std::optional<Look> look;
        std::optional<Move> move;

        // The clip's name for a clip step, nothing for a wait.
        std::optional<std::string> clip() const;
        // What a waiting step waits for, nothing for a clip.
        std::optional<Wait> wait() const;

        friend bool operator==(const Step&, const Step&) = default;
    };

    // The script, in order; built once.
    static const std::vector<Step>& steps();
    // Every clip name of the script in step order, then listeningClip.
    static const std::vector<std::string>& clips();

    // Clips and their captions in the resources' "practice" folder: "<name>.mp4" with
    // "<name>.vtt" beside it.
    static std::filesystem::path folder();
    static std::filesystem::path clipFile(std::string_view clip);
    static std::filesystem::path captionFile(std::string_view clip);

    static constexpr std::string_view cueToken = "{cue}";
    static constexpr std::string_view listeningClip = "vuda-listening";
    static constexpr std::string_view ringingCoach =
        "Calling Vuda. He’s a recording, and you can’t get this wrong.";
    static constexpr std::string_view closingCoach =
        "That’s dorediz on a call. Now let’s put it in your real call app.";
    static constexpr std::string_view cannotHearCoach =
        "dorediz can’t hear your microphone, so skip this one. On a real call, what you say "
        "moves the agenda on.";
    static constexpr std::string_view listeningOffCoach =
        "Listening is off, so skip this one. With it on, what you say on a real call moves the "
        "agenda on.";

    // The text with every cueToken replaced by the cue's name between typographic double
    // quotes (“name”); a text without the token comes back unchanged.
    static std::string coach(std::string_view text, std::string_view cueName);
};

}  // namespace dorediz::agent
