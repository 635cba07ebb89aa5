/*
 * Turns a tool call into the short progress text for it, such as "Reading the transcript…". The
 * arguments are read through ToolArguments, so missing or mistyped ones fall back to a vaguer
 * wording instead of failing. The tool's name then picks the sentence, and each branch returns at
 * once. Reading a file has the most variants and gets its own helper.
 */
#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "DoredizAgent/Text/Numbers.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Tools/ToolArguments.h"
#include "DoredizAgent/Website/WebsiteAddress.h"

namespace dorediz::agent {

namespace {

constexpr std::string_view ellipsis = "\u2026";

std::string textOr(const std::string* text, std::string fallback) {
    return text != nullptr ? *text : std::move(fallback);
}

// Empty text counts as blank, since all_of holds for an empty range; a line break does not.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::string lowered(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold in UTF-8 text.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string readFileLine(const ToolArguments& args, const std::string& target) {
    // Slides win over a page when both are given; blank slides count as not given.
    if (const std::string* slides = args.text("slides"); slides != nullptr && !blank(*slides)) {
        return "Reading slides " + *slides + " of " + target + std::string(ellipsis);
    }
    // A page that is no whole number reads as no page here; the tool refuses it.
    if (const auto page = args.number("page")) {
        if (const auto n = text::checkedInt64(*page)) {
            // Lowercasing makes "Deck.PPTX" match too: with page 3.7 the line is "Taking slide 3
            // of Deck.PPTX…", the number being cut toward zero.
            const std::string extension =
                lowered(std::filesystem::path(target).extension().string());
            const char* word = extension == ".pptx" ? "slide" : "page";
            return fmt::format("Taking {} {} of {}{}", word, *n, target, ellipsis);
        }
    }
    return "Reading " + target + std::string(ellipsis);
}

}  // namespace

std::string ChatToolExecutor::statusLine(const FunctionCall& call) {
    const ToolArguments args(call.arguments);
    // The id comes first here and the name first in `shown`, each falling back to the other. With
    // id "a1" and name "Intro", read_cue says "Reading a1…" and write_cue says "Writing Intro…".
    const std::string target = textOr(args.text("id"), textOr(args.text("name"), ""));
    const std::string shown = textOr(args.text("name"), target);
    const std::string_view name = call.name;
    const auto line = [](std::string text) { return text + std::string(ellipsis); };

    if (name == "read_cue") return line("Reading " + target);
    if (name == "write_cue") return line("Writing " + shown);
    if (name == "edit_cue") return line("Editing " + target);
    if (name == "set_cue") return line("Updating " + target);
    if (name == "delete_cue") return line("Deleting " + target);
    if (name == "restore_cue") {
        return args.number("version") ? line("Restoring " + target)
                                      : line("Looking at earlier versions of " + target);
    }
    if (name == "read_style") return line("Reading the style");
    if (name == "write_style") return line("Updating the style");
    if (name == "restore_style") {
        // A version that is no whole number is not 0 either: it asks for a restore.
        const auto version = args.number("version");
        // An empty optional compares unequal to 0, so 1e300 reads as a restore, while 0.4 is cut
        // to 0 and reads as looking.
        const bool restoring = version && text::checkedInt64(*version) != std::int64_t{0};
        return restoring ? line("Restoring the style") : line("Looking at earlier styles");
    }
    if (name == "read_file") return readFileLine(args, target);
    if (name == "read_transcript") return line("Reading the transcript");
    if (name == "inspect_website") {
        std::string host = "the website";
        if (const std::string* url = args.text("url")) {
            // An address that does not parse or has no host keeps the general wording.
            if (const auto address = websiteAddress(*url); address && !address->host().isEmpty()) {
                host = address->host().toStdString();
            }
        }
        return line("Looking at " + host);
    }
    if (name == "ask_user") return line("Asking");
    if (name == "read_deck") return line("Reading the deck " + target);
    if (name == "write_deck") return line("Writing the deck " + shown);
    if (name == "duplicate_deck") return line("Copying the deck " + target);
    if (name == "import_deck") {
        return line("Reading " + textOr(args.text("file"), "the file") + " into a deck");
    }
    if (name == "rebuild_slides") return line("Rebuilding slides");
    if (name == "build_deck") return line("Building the deck's cards");
    return line("Working");
}

}  // namespace dorediz::agent
