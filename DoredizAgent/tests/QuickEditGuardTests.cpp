/*
 * Checks two static functions: the note that tells the model which cue a quick edit is about, and
 * the refusal that holds its write calls to that cue. Both are given the selected cue's id and
 * name and are compared with whole sentences, so a wording change shows up here. A nullopt refusal
 * means that the call may go ahead.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "DoredizAgent/Tools/QuickEditGuard.h"

namespace dorediz::agent {
namespace {

TEST(QuickEditGuardTest, TheNoteNamesTheSelectedCue) {
    EXPECT_EQ(QuickEditGuard::note("intro", "Welcome"),
              "The app, not the user: this quick edit is of intro (Welcome), the cue the user "
              "selected on the stage. \"It\" and \"this\" in their message mean that cue, "
              "whatever the conversation was about before. Change intro and no other cue.");
    // A name equal to the id, an empty one and an absent one each leave out the parentheses:
    // "intro, the cue" and not "intro (intro), the cue".
    for (const std::optional<std::string>& name :
         {std::optional<std::string>("intro"), std::optional<std::string>(""),
          std::optional<std::string>()}) {
        SCOPED_TRACE(name.value_or("(absent)"));
        // Searching with rfind from position 0 can match only at the start, so 0 means that the
        // note begins with this text.
        EXPECT_EQ(QuickEditGuard::note("intro", name).rfind(
                      "The app, not the user: this quick edit is of intro, the cue", 0),
                  0u);
    }
}

TEST(QuickEditGuardTest, OnlyWritesToAnotherCueAreRefused) {
    const std::string refusedAgenda =
        "Nothing written: this is a quick edit of intro (Welcome), the cue the user selected, "
        "and it changes that cue only. agenda is not it. Make the change on intro.";
    const std::string refusedNew =
        "Nothing written: this is a quick edit of intro (Welcome), the cue the user selected, "
        "and it changes that cue only. a new cue is not it. Make the change on intro.";
    const std::string refusedCapital =
        "Nothing written: this is a quick edit of intro (Welcome), the cue the user selected, "
        "and it changes that cue only. Intro is not it. Make the change on intro.";
    // A missing id, a number as id and null arguments are each refused as "a new cue". Ids compare
    // by case, so Intro is not intro. Deleting or restoring agenda passes, as do the style and
    // deck writes.
    const struct {
        const char* name;
        const char* arguments;
        std::optional<std::string> refusal;
    } cases[] = {
        {"write_cue", R"({"id": "intro", "html": "<p>x</p>"})", std::nullopt},
        {"set_cue", R"({"id": "intro", "visible": false})", std::nullopt},
        {"edit_cue", R"({"id": "agenda", "old": "a", "new": "b"})", refusedAgenda},
        {"set_cue", R"({"id": "agenda"})", refusedAgenda},
        {"write_cue", R"({"html": "<p>x</p>"})", refusedNew},
        {"write_cue", R"({"id": 5})", refusedNew},
        {"write_cue", "null", refusedNew},
        {"write_cue", R"({"id": "Intro"})", refusedCapital},
        {"delete_cue", R"({"id": "agenda"})", std::nullopt},
        {"restore_cue", R"({"id": "agenda", "version": 1})", std::nullopt},
        {"write_style", R"({"style_md": "base: dark"})", std::nullopt},
        {"write_deck", R"({"id": "agenda"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.arguments);
        EXPECT_EQ(QuickEditGuard::refusal(FunctionCall("c", c.name, JSONValue::parse(c.arguments)),
                                          "intro", "Welcome"),
                  c.refusal);
    }
}

}  // namespace
}  // namespace dorediz::agent
