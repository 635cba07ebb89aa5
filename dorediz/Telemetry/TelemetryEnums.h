#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace dorediz::agent {
struct ConversationEntry;
}

namespace dorediz::Telemetry {

// A closed set of words an event carries: each case is sent as its raw text. `Self` declares
// `enum Case` and `raws`, the texts in the order of the cases; `parses` gives it `fromRaw`.
template <typename Self, bool parses = true>
class RawEnum {
  public:
    std::string_view raw() const { return Self::raws[index_]; }
    auto value() const { return static_cast<typename Self::Case>(index_); }
    // Exact and case-sensitive; nothing for any other text.
    static std::optional<Self> fromRaw(std::string_view text)
        requires parses
    {
        for (std::size_t i = 0; i < Self::raws.size(); ++i) {
            if (Self::raws[i] == text) {
                return Self(static_cast<typename Self::Case>(i));
            }
        }
        return std::nullopt;
    }
    friend bool operator==(const RawEnum&, const RawEnum&) = default;

  protected:
    constexpr explicit RawEnum(std::size_t index) : index_(index) {}

  private:
    std::size_t index_;
};

struct ExtensionActivationResult : RawEnum<ExtensionActivationResult> {
    enum Case { requested, dismissed, approved, failed };
    static constexpr std::array<std::string_view, 4> raws{"requested", "dismissed", "approved", "failed"};
    constexpr ExtensionActivationResult(Case value) : RawEnum(value) {}
};

struct ExtensionAccessResult : RawEnum<ExtensionAccessResult> {
    enum Case { granted, denied, failed };
    static constexpr std::array<std::string_view, 3> raws{"granted", "denied", "failed"};
    constexpr ExtensionAccessResult(Case value) : RawEnum(value) {}
};

struct ExtensionAccessPath : RawEnum<ExtensionAccessPath, false> {
    enum Case { extension, device };
    static constexpr std::array<std::string_view, 2> raws{"extension", "device"};
    constexpr ExtensionAccessPath(Case value) : RawEnum(value) {}
};

struct PermissionKind : RawEnum<PermissionKind> {
    enum Case { camera, microphone, callAudio };
    static constexpr std::array<std::string_view, 3> raws{"camera", "microphone", "call_audio"};
    constexpr PermissionKind(Case value) : RawEnum(value) {}
};

struct BrandPlace : RawEnum<BrandPlace> {
    enum Case { chat, settings, sync };
    static constexpr std::array<std::string_view, 3> raws{"chat", "settings", "sync"};
    constexpr BrandPlace(Case value) : RawEnum(value) {}
};

struct ListeningChoicePlace : RawEnum<ListeningChoicePlace> {
    enum Case { setup, settings, menu };
    static constexpr std::array<std::string_view, 3> raws{"setup", "settings", "menu"};
    constexpr ListeningChoicePlace(Case value) : RawEnum(value) {}
};

struct WidgetOpenSource : RawEnum<WidgetOpenSource> {
    enum Case { pill, button, shortcut, automatic, offer };
    static constexpr std::array<std::string_view, 5> raws{"pill", "button", "shortcut", "auto", "offer"};
    constexpr WidgetOpenSource(Case value) : RawEnum(value) {}
};

struct CueSource : RawEnum<CueSource> {
    enum Case { agent, starter, nametag, watcher, practice };
    static constexpr std::array<std::string_view, 5> raws{"agent", "starter", "nametag", "watcher", "practice"};
    constexpr CueSource(Case value) : RawEnum(value) {}
};

// Who changed whether a cue is shown.
struct VisibilitySource : RawEnum<VisibilitySource> {
    enum Case { user, agent, watcher, remote, app, hand };
    static constexpr std::array<std::string_view, 6> raws{"user", "agent", "watcher", "remote", "app", "hand"};
    constexpr VisibilitySource(Case value) : RawEnum(value) {}
    // From the conversation entry that caused the change: none is a change by hand, an entry
    // without a source is the agent's, and a source outside the four words counts as by hand.
    explicit VisibilitySource(const dorediz::agent::ConversationEntry* entry);
};

struct ConsumerKind : RawEnum<ConsumerKind> {
    enum Case { call, recorder, unknown };
    static constexpr std::array<std::string_view, 3> raws{"call", "recorder", "unknown"};
    constexpr ConsumerKind(Case value) : RawEnum(value) {}
};

struct ExtensionNotRunningOutcome : RawEnum<ExtensionNotRunningOutcome, false> {
    enum Case { recovered, gaveUp };
    static constexpr std::array<std::string_view, 2> raws{"recovered", "gave_up"};
    constexpr ExtensionNotRunningOutcome(Case value) : RawEnum(value) {}
};

}  // namespace dorediz::Telemetry
