/*
 * Pins the short text that ChatToolExecutor::statusLine derives from nothing but a call's tool
 * name and JSON arguments. A table feeds it parsed JSON, and a second test builds the arguments in
 * code, because JSON text cannot spell NaN. Missing, mistyped or absurd arguments must still give
 * a usable line.
 */
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "DoredizAgent/Tools/ChatToolExecutor.h"

namespace dorediz::agent {
namespace {

// A value of the wrong type counts as absent: write_cue with the name 3 falls back to the id and
// gives "Writing intro…". Tool names match by case, so READ_CUE gets the general "Working…".
TEST(ToolStatusLine, EveryToolHasItsLine) {
    // Version 0 differs between the two restore tools. For restore_cue it is a number like 2 and
    // means restoring, while restore_style takes 0, and 0.7 cut to 0, as a request to look at
    // earlier styles.
    const struct {
        const char* name;
        // For read_file, slides wins over page unless it is blank: " 2-4 " is shown with its
        // spaces, but " \t" gives way to page 1. A page is cut to a whole number, 2.9 to 2, and
        // 1e300 is dropped.
        const char* arguments;
        // For inspect_website only the host is shown, without brackets, port or path. Another
        // scheme, a space in the host or a bare word such as "intranet" gives the general line.
        const char* line;
    } cases[] = {
        {"read_cue", R"({"id": "intro"})", "Reading intro…"},
        {"read_cue", "null", "Reading …"},
        {"read_cue", R"({"name": "Intro"})", "Reading Intro…"},
        {"write_cue", R"({"id": "intro", "name": "Welcome"})", "Writing Welcome…"},
        {"write_cue", R"({"id": "intro"})", "Writing intro…"},
        {"write_cue", R"({"id": "intro", "name": 3})", "Writing intro…"},
        {"edit_cue", R"({"id": "intro"})", "Editing intro…"},
        {"set_cue", R"({"id": "intro"})", "Updating intro…"},
        {"delete_cue", R"({"id": "intro"})", "Deleting intro…"},
        {"restore_cue", R"({"id": "intro", "version": 0})", "Restoring intro…"},
        {"restore_cue", R"({"id": "intro", "version": 2})", "Restoring intro…"},
        {"restore_cue", R"({"id": "intro", "version": "2"})",
         "Looking at earlier versions of intro…"},
        {"restore_cue", R"({"id": "intro"})", "Looking at earlier versions of intro…"},
        {"read_style", "{}", "Reading the style…"},
        {"write_style", "{}", "Updating the style…"},
        {"restore_style", R"({"version": 0})", "Looking at earlier styles…"},
        {"restore_style", R"({"version": 0.7})", "Looking at earlier styles…"},
        {"restore_style", R"({"version": -1})", "Restoring the style…"},
        {"restore_style", R"({"version": 1e300})", "Restoring the style…"},
        {"restore_style", "{}", "Looking at earlier styles…"},
        {"read_file", R"({"name": "deck.PPTX", "page": 3})", "Taking slide 3 of deck.PPTX…"},
        {"read_file", R"({"name": "notes.pdf", "page": 2.9})", "Taking page 2 of notes.pdf…"},
        {"read_file", R"({"name": "deck.pptx", "slides": "2-4", "page": 3})",
         "Reading slides 2-4 of deck.pptx…"},
        {"read_file", R"({"name": "deck.pptx", "slides": " 2-4 "})",
         "Reading slides  2-4  of deck.pptx…"},
        {"read_file", R"({"name": "deck.pptx", "slides": " \t", "page": 1})",
         "Taking slide 1 of deck.pptx…"},
        {"read_file", R"({"name": "deck.pptx", "page": "3"})", "Reading deck.pptx…"},
        {"read_file", R"({"name": "notes.pdf", "page": 1e300})", "Reading notes.pdf…"},
        {"read_file", R"({"name": "notes.txt"})", "Reading notes.txt…"},
        {"read_transcript", "{}", "Reading the transcript…"},
        {"inspect_website", R"({"url": "example.com/about"})", "Looking at example.com…"},
        {"inspect_website", R"({"url": " <https://docs.example.org:8080/a> "})",
         "Looking at docs.example.org…"},
        {"inspect_website", R"({"url": "http://localhost:3000"})", "Looking at localhost…"},
        {"inspect_website", R"({"url": "intranet"})", "Looking at the website…"},
        {"inspect_website", R"({"url": "ftp://example.com"})", "Looking at the website…"},
        {"inspect_website", R"({"url": "https://exa mple.com"})", "Looking at the website…"},
        {"inspect_website", "{}", "Looking at the website…"},
        {"ask_user", "{}", "Asking…"},
        {"read_deck", R"({"id": "pitch"})", "Reading the deck pitch…"},
        {"write_deck", R"({"id": "pitch", "name": "Pitch"})", "Writing the deck Pitch…"},
        {"write_deck", R"({"id": "pitch"})", "Writing the deck pitch…"},
        {"duplicate_deck", R"({"id": "pitch"})", "Copying the deck pitch…"},
        {"import_deck", R"({"file": "talk.pdf", "id": "talk"})", "Reading talk.pdf into a deck…"},
        {"import_deck", R"({"id": "talk"})", "Reading the file into a deck…"},
        {"rebuild_slides", "{}", "Rebuilding slides…"},
        {"build_deck", "{}", "Building the deck's cards…"},
        {"READ_CUE", R"({"id": "intro"})", "Working…"},
        {"", "null", "Working…"},
    };
    for (const auto& c : cases) {
        // Many rows share a tool name, so the arguments are needed to tell which row failed.
        SCOPED_TRACE(std::string(c.name) + " " + c.arguments);
        // The arguments "null" parse to a JSON null and not an object, so looking up a key in it
        // has to give nothing.
        EXPECT_EQ(ChatToolExecutor::statusLine(FunctionCall("c", c.name, JSONValue::parse(c.arguments))),
                  c.line);
    }
}

TEST(ToolStatusLine, NumbersWithoutAWholeValueGiveALineToo) {
    // NaN fails every ordered comparison, and converting it to an integer is undefined in C++, so
    // range checks written for ordinary numbers may let it slip through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto line = [](const char* name, JSONValue::Object arguments) {
        return ChatToolExecutor::statusLine(FunctionCall("c", name, JSONValue(std::move(arguments))));
    };
    EXPECT_EQ(line("restore_cue", {{"id", "intro"}, {"version", nan}}), "Restoring intro…");
    // NaN is not equal to 0, so it lands on the restoring side, as -1 does.
    EXPECT_EQ(line("restore_style", {{"version", nan}}), "Restoring the style…");
    // No page number can be made from NaN, so the line falls back to the one without a page.
    EXPECT_EQ(line("read_file", {{"name", "a.pdf"}, {"page", nan}}), "Reading a.pdf…");
}

}  // namespace
}  // namespace dorediz::agent
