#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::conversation {

// The script of the composer demo: a message typed at an uneven but repeatable rhythm,
// optionally after attaching a file, then sent. Characters are grapheme clusters, as the
// user sees them. Equal when text, attachment and link are equal.
class ComposeScript {
  public:
    // What the demo shows at one moment; the idle frame is all false and 0.
    struct Frame {
        bool attachPressed = false;
        bool attached = false;
        std::size_t typed = 0;
        bool sent = false;
        friend bool operator==(const Frame&, const Frame&) = default;
    };

    explicit ComposeScript(std::string text, std::optional<std::string> attachment = std::nullopt,
                           std::optional<std::string> link = std::nullopt);

    const std::string& text() const { return text_; }
    const std::optional<std::string>& attachment() const { return attachment_; }
    const std::optional<std::string>& link() const { return link_; }

    std::size_t characterCount() const { return ends_.size(); }
    // The first `count` characters of the text.
    std::string_view prefix(std::size_t count) const;
    // When each character lands, as a share of the typing time (0 to 1), in order.
    const std::vector<double>& landings() const { return landings_; }

    // Seconds from the start until typing begins, and how long it lasts.
    double typingStart() const { return attachment_ ? 1.1 : 0.3; }
    double typingDuration() const;

    // The frame `at` seconds after the script started; under reduce motion the finished
    // composer, with nothing pressed.
    Frame frame(double at, bool reduceMotion) const;

    friend bool operator==(const ComposeScript& a, const ComposeScript& b) {
        return a.text_ == b.text_ && a.attachment_ == b.attachment_ && a.link_ == b.link_;
    }

    static constexpr double attachPressFrom = 0.3;
    static constexpr double attachPressUntil = 0.58;
    static constexpr double attachedFrom = 0.496;
    static constexpr double sendAfterTyping = 0.3;

  private:
    std::string text_;
    std::optional<std::string> attachment_;
    std::optional<std::string> link_;
    std::vector<std::size_t> ends_;  // byte offset after each character
    std::vector<double> landings_;
};

}  // namespace dorediz::conversation
