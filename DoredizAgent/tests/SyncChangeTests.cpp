/*
 * Checks the value types that describe a synced change and turn it into a sentence. An author is
 * read from JSON and gives a phrase for the place; a change joins its kind, its title and that
 * phrase into the notice text. The tests also fix the names of the kinds and the equality of
 * notices and subjects.
 */
#include "DoredizAgent/Sync/SyncChange.h"

#include <gtest/gtest.h>

namespace dorediz::agent {
namespace {

TEST(SyncAuthor, ReadsOnlyTextMembersOfAnObject) {
    const JSONValue full = JSONValue::parse(R"({"who": "agent", "via": "app", "client": "windows"})");
    EXPECT_EQ(SyncAuthor(&full), SyncAuthor("agent", "app", "windows"));
    // A member of the wrong type is dropped by itself: the number and the null become nullopt,
    // while "zapier" is kept.
    const JSONValue numberWho = JSONValue::parse(R"({"who": 5, "via": "zapier", "client": null})");
    EXPECT_EQ(SyncAuthor(&numberWho), SyncAuthor(std::nullopt, "zapier", std::nullopt));
    // A list, a default value and a null pointer all give the empty author, so a caller need not
    // check first that it has an object.
    const JSONValue list = JSONValue::parse(R"(["agent"])");
    const JSONValue null;
    EXPECT_EQ(SyncAuthor(&list), SyncAuthor());
    EXPECT_EQ(SyncAuthor(&null), SyncAuthor());
    EXPECT_EQ(SyncAuthor(nullptr), SyncAuthor());
}

// Without a via, or with "app", the client is looked up: macos and windows have a phrase, others
// become "another device". A different via counts as an outside app and the client is printed as
// it stands. The comparison is case-sensitive, so "App" with macos reads "from macos".
TEST(SyncAuthor, PlaceNamesTheClientOrTheOutsideApp) {
    struct Case {
        SyncAuthor author;
        const char* place;
    } cases[] = {
        {SyncAuthor(), "on another device"},
        {SyncAuthor(std::nullopt, "app", "macos"), "on your Mac"},
        {SyncAuthor(std::nullopt, std::nullopt, "macos"), "on your Mac"},
        {SyncAuthor("user", "app", "windows"), "on your PC"},
        {SyncAuthor(std::nullopt, "app", std::nullopt), "on another device"},
        {SyncAuthor(std::nullopt, "app", "linux"), "on another device"},
        {SyncAuthor(std::nullopt, "api", std::nullopt), "from another app"},
        {SyncAuthor(std::nullopt, "api", "Notion"), "from Notion"},
        {SyncAuthor(std::nullopt, "App", "macos"), "from macos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        EXPECT_EQ(c.author.place(), c.place);
    }
}

// A deck id decides the wording first: with one, hidden and style both read as "Changed the deck".
// Without one, a style change ignores the title, so "ignored" must not show up in the text.
TEST(SyncChange, EveryNoticeReadsAsOneSentence) {
    using K = SyncChange::Kind;
    const SyncAuthor pc(std::nullopt, "app", "windows");
    // The who part, "bot", appears in none of the sentences; only the place does.
    const SyncAuthor notion("bot", "api", "Notion");
    struct Case {
        SyncChange change;
        const char* text;
    } cases[] = {
        {{K::added, "agenda", "Agenda", std::nullopt, pc, std::nullopt}, "Added Agenda on your PC"},
        {{K::changed, "agenda", "Agenda", std::nullopt, pc, std::nullopt},
         "Changed Agenda on your PC"},
        {{K::removed, "agenda", "Agenda", std::nullopt, notion, std::nullopt},
         "Deleted Agenda from Notion"},
        {{K::shown, "agenda", "Agenda", std::nullopt, SyncAuthor(), std::nullopt},
         "Showed Agenda on another device"},
        {{K::hidden, "agenda", "Agenda", std::nullopt, pc, std::nullopt}, "Hid Agenda on your PC"},
        {{K::style, std::nullopt, "ignored", std::nullopt, pc, std::nullopt},
         "Changed the look on your PC"},
        {{K::style, std::nullopt, "", std::nullopt, notion, std::nullopt},
         "Changed the look from Notion"},
        {{K::added, std::nullopt, "Pitch", std::nullopt, pc, "pitch"}, "Added the deck Pitch on your PC"},
        {{K::removed, std::nullopt, "Pitch", std::nullopt, pc, "pitch"},
         "Deleted the deck Pitch on your PC"},
        {{K::changed, std::nullopt, "Pitch", std::nullopt, notion, "pitch"},
         "Changed the deck Pitch from Notion"},
        {{K::hidden, std::nullopt, "Pitch", std::nullopt, pc, "pitch"},
         "Changed the deck Pitch on your PC"},
        {{K::style, std::nullopt, "Pitch", std::nullopt, pc, "pitch"},
         "Changed the deck Pitch on your PC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.change.text(), c.text);
    }
}

TEST(SyncChange, KindsKeepTheirNames) {
    using K = SyncChange::Kind;
    // Each kind must survive the way to its name and back. The list is written by hand, so a new
    // kind has to be added here to be covered.
    for (K kind : {K::added, K::changed, K::removed, K::shown, K::hidden, K::style}) {
        SCOPED_TRACE(std::string(SyncChange::rawValue(kind)));
        EXPECT_EQ(SyncChange::kindNamed(SyncChange::rawValue(kind)), kind);
    }
    EXPECT_EQ(SyncChange::rawValue(K::removed), "removed");
    // An unknown name and one with other capitals both give nullopt; no kind is used as a
    // fallback.
    EXPECT_EQ(SyncChange::kindNamed("moved"), std::nullopt);
    EXPECT_EQ(SyncChange::kindNamed("Added"), std::nullopt);
}

TEST(SyncChange, NoticesAndSubjectsCompareMemberByMember) {
    UndoToken token;
    token.id = "1767225600000-agenda";
    token.cueID = "agenda";
    SyncChange a{SyncChange::Kind::added, "agenda", "Agenda", token, SyncAuthor(), std::nullopt};
    SyncChange b = a;
    EXPECT_EQ(a, b);
    b.undo.reset();
    EXPECT_NE(a, b);
    // b is set back to a first, so each comparison differs in exactly one member.
    b = a;
    b.author.client = "macos";
    EXPECT_NE(a, b);
    EXPECT_EQ(SyncSubject::cue("a"), SyncSubject::cue("a"));
    // The same id as a cue and as a deck gives two different subjects; the id alone does not
    // identify one.
    EXPECT_NE(SyncSubject::cue("a"), SyncSubject::deck("a"));
    EXPECT_NE(SyncSubject::cue("a"), SyncSubject::cue("b"));
    EXPECT_EQ(SyncSubject::look(), SyncSubject::look());
}

}  // namespace
}  // namespace dorediz::agent
