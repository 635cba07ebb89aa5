/*
 * Covers what is prepared for the next call: how a PreparedCall is stored and when it is over, how
 * the material made in a conversation is found, and the texts that ask for it.
 * NextCallMaterial::made() goes through log entries from a start time on and returns a deck or cue
 * that still exists. The fixture MadeTest builds such entries, cues and decks with just the
 * members that this search needs. The times are fixed values, so no result depends on the day the
 * tests run.
 */
#include "DoredizAgent/Calls/PreparedCall.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system/Defaults.h"
#include "platform/system/Iso8601.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using Date = platform::Clock::WallTime;
using Kind = ConversationEntry::Kind;

// value() throws on text that does not parse, so a mistyped date ends the test instead of passing
// on a wrong time.
Date at(std::string_view text) {
    return platform::parseInternetDateTime(text).value();
}

// The call lasts exactly one hour, which the isOver() tests below rely on.
UpcomingCall callFor(std::string id, Date start) {
    UpcomingCall call;
    call.id = std::move(id);
    call.title = "Call";
    call.start = start;
    call.end = start + 1h;
    call.people = {"Ana"};
    return call;
}

TEST(PreparedCallTest, TheStoredFormReadsBackAndABadRecordSpoilsTheList) {
    PreparedCall entry;
    entry.kind = PreparedCall::Kind::cue;
    entry.itemID = "agenda";
    entry.source = NextCallSource::googleSlides;
    entry.preparedAt = at("2001-01-01T00:00:10Z");
    const JSONValue json = entry.json();
    EXPECT_EQ(*json.stringMember("kind"), "cue");
    EXPECT_EQ(*json.stringMember("source"), "google_slides");
    // The time is stored as seconds since the start of 2001 in UTC, so ten seconds past midnight
    // on that day reads as 10.
    EXPECT_EQ(json.member("preparedAt")->number(), 10.0);
    EXPECT_EQ(json.member("shown")->boolean(), false);
    // With no call the member is left out instead of being written as null.
    EXPECT_FALSE(json.member("call"));
    EXPECT_EQ(PreparedCall::fromJSON(json), entry);

    entry.call = callFor("e1", at("2026-03-02T10:00:00Z"));
    entry.shown = true;
    EXPECT_EQ(PreparedCall::fromJSON(entry.json()), entry);

    // Changes one member of the stored form, or removes it when no value is given, and leaves the
    // rest valid. It captures entry by reference, so it works on the entry with a call and with
    // shown set.
    auto with = [&](const char* key, std::optional<JSONValue> value) {
        JSONValue::Object object = *entry.json().object();
        if (value) {
            object[key] = *value;
        } else {
            object.erase(key);
        }
        return JSONValue(object);
    };
    // Kind, source, shown and preparedAt must be present in the right form, and the text "true"
    // does not pass for a boolean. The call may be missing, but one that is there has to decode:
    // an object with just an id spoils the record.
    const struct {
        const char* what;
        JSONValue value;
        bool decodes;
    } cases[] = {
        {"kind slide", with("kind", "slide"), false},
        {"unknown source", with("source", "email"), false},
        {"shown as text", with("shown", "true"), false},
        {"no preparedAt", with("preparedAt", std::nullopt), false},
        {"a broken call", with("call", JSONValue::Object{{"id", "x"}}), false},
        {"no call", with("call", std::nullopt), true},
        {"kind deck", with("kind", "deck"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PreparedCall::fromJSON(c.value).has_value(), c.decodes);
    }

    // The random part of the name keeps test runs that share the temporary folder apart.
    const auto folder = std::filesystem::temp_directory_path() / ("prepared-" + platform::makeUuid());
    std::filesystem::create_directories(folder);
    {
        // The inner block destroys the defaults before the folder they work on is removed.
        platform::Defaults defaults("com.revudizer.dorediz", folder);
        PreparedCall::save(defaults, {entry});
        EXPECT_EQ(PreparedCall::load(defaults), std::vector<PreparedCall>{entry});
        // Written past save(), as a list of one good and one bad record. load() returns nothing at
        // all, so the good record is not rescued.
        defaults.set("nextCall.ready",
                     JSONValue(JSONValue::Array{entry.json(), with("kind", "slide")}).anyValue());
        EXPECT_TRUE(PreparedCall::load(defaults).empty());
        // Saving an empty list removes the key instead of storing an empty array.
        PreparedCall::save(defaults, {});
        EXPECT_FALSE(defaults.contains("nextCall.ready"));
    }
    std::filesystem::remove_all(folder);
}

TEST(PreparedCallTest, SourcesHaveTheirRawTextsInOrder) {
    std::vector<std::string> raw;
    for (const NextCallSource source : NextCallSources::allCases) {
        raw.emplace_back(NextCallSources::rawValue(source));
        // Each raw text must lead back to its own source, so no two sources can share one.
        EXPECT_EQ(NextCallSources::named(raw.back()), source);
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"interview", "write", "powerpoint", "google_slides",
                                             "assistant"}));
    EXPECT_EQ(NextCallSources::material,
              (std::array{NextCallSource::powerpoint, NextCallSource::googleSlides,
                          NextCallSource::assistant}));
    // The raw text is "google_slides", and the enumerator's spelling is not accepted in its place.
    EXPECT_FALSE(NextCallSources::named("googleSlides"));
}

TEST(PreparedCallTest, MaterialWithoutACallIsOverOnceShownAndWithOneWhenTheCallEnds) {
    const Date start = at("2026-03-02T10:00:00Z");
    PreparedCall loose;
    // With no call there is no end to compare with, so time alone does not finish the entry, not
    // even 1000 hours later. Once it has been shown it is over at any time.
    EXPECT_FALSE(loose.isOver(start + 1000h));
    loose.shown = true;
    EXPECT_TRUE(loose.isOver(start));
    PreparedCall forCall;
    forCall.call = callFor("e", start);
    forCall.shown = true;
    // With a call, shown no longer decides. The entry is not over at 59 minutes although it was
    // shown, and it is over two hours after the start although it was not. The end itself already
    // counts as over.
    EXPECT_FALSE(forCall.isOver(start + 59min));
    EXPECT_TRUE(forCall.isOver(start + 1h));
    forCall.shown = false;
    EXPECT_TRUE(forCall.isOver(start + 2h));
    forCall.kind = PreparedCall::Kind::deck;
    forCall.itemID = "d";
    // The material combines the kind with itemID, so both have to be set together.
    EXPECT_EQ(forCall.material(), NextCallMaterial::deck("d"));
}

class MadeTest : public ::testing::Test {
  protected:
    const Date since = at("2026-03-02T10:00:00Z");

    // An entry without a source stands for a change by the agent itself. Cue and deck are
    // separate, so one entry can name either or both.
    ConversationEntry change(Date when, std::optional<std::string> cue,
                             std::optional<std::string> deck,
                             std::optional<std::string> source = std::nullopt) {
        ConversationEntry e = ConversationEntry::make(Kind::event, "changed", when);
        e.cueID = std::move(cue);
        e.deckID = std::move(deck);
        e.source = std::move(source);
        return e;
    }
    static CueRecord cue(std::string id) {
        CueRecord record;
        record.id = std::move(id);
        return record;
    }
    // Each inner list holds the cue ids of one slide. An empty outer list gives a deck without
    // slides, which made() passes over.
    static Deck deck(std::string id, std::vector<std::vector<std::string>> slides) {
        Deck d;
        d.id = std::move(id);
        for (const auto& ids : slides) {
            Deck::Slide slide;
            for (const auto& cueID : ids) {
                slide.cues.push_back(Deck::CueRef{cueID, {}});
            }
            d.slides.push_back(slide);
        }
        return d;
    }
};

TEST_F(MadeTest, ADeckWinsOverALaterCueAndACueOnASlideIsItsDeck) {
    const std::vector<CueRecord> cues{cue("intro"), cue("agenda")};
    // The deck is changed first and the cue a second later, so taking simply the latest entry
    // would give the cue.
    const std::vector<ConversationEntry> log{change(since + 1s, std::nullopt, "talk"),
                                             change(since + 2s, "intro", std::nullopt)};
    const auto threeSlides = deck("talk", {{"a"}, {"b"}, {"c"}});
    EXPECT_EQ(NextCallMaterial::made(since, false, log, cues, {threeSlides}),
              NextCallMaterial::deck("talk"));
    // The deck lost its slides: the cue.
    EXPECT_EQ(NextCallMaterial::made(since, false, log, cues, {deck("talk", {})}),
              NextCallMaterial::cue("intro"));
    // The cue sits on a slide of another deck (the first such in order).
    EXPECT_EQ(NextCallMaterial::made(since, false, log, cues,
                                     {deck("talk", {}), deck("other", {{"x"}, {"intro"}}),
                                      deck("third", {{"intro"}})}),
              NextCallMaterial::deck("other"));
    // A deck or cue that no longer exists is passed over.
    EXPECT_EQ(NextCallMaterial::made(since, false, log, {cue("agenda")}, {}), std::nullopt);
    // The later entry names a cue and a deck that are not in the lists, so the search falls back
    // to the earlier one.
    const std::vector<ConversationEntry> both{change(since + 1s, "agenda", std::nullopt),
                                              change(since + 2s, "gone", "gone-deck")};
    EXPECT_EQ(NextCallMaterial::made(since, false, both, cues, {}), NextCallMaterial::cue("agenda"));
}

TEST_F(MadeTest, OnlyTheAgentsOwnChangesSinceTheStartCount) {
    const std::vector<CueRecord> cues{cue("c")};
    // The start time itself counts. Remote changes count only when they are expected, while
    // watcher and user entries stay out even with that flag set, and the agent's own changes count
    // either way.
    const struct {
        const char* what;
        ConversationEntry entry;
        bool remote;
        bool counts;
    } cases[] = {
        {"at since", change(since, "c", std::nullopt), false, true},
        {"a second before", change(since - 1s, "c", std::nullopt), false, false},
        {"watcher", change(since + 1s, "c", std::nullopt, "watcher"), true, false},
        {"user", change(since + 1s, "c", std::nullopt, "user"), true, false},
        {"remote, not expected", change(since + 1s, "c", std::nullopt, "remote"), false, false},
        {"remote, expected", change(since + 1s, "c", std::nullopt, "remote"), true, true},
        {"own, remote expected", change(since + 1s, "c", std::nullopt), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NextCallMaterial::made(since, c.remote, {c.entry}, cues, {}).has_value(), c.counts);
    }
    // Apart from the flag this entry would count, so being undone is what rules it out.
    auto undone = change(since + 1s, "c", std::nullopt);
    undone.undone = true;
    EXPECT_FALSE(NextCallMaterial::made(since, false, {undone}, cues, {}));
    auto message = change(since + 1s, "c", std::nullopt);
    // The same holds for the kind: a message that names a cue is not a change to it.
    message.kind = Kind::agent;
    EXPECT_FALSE(NextCallMaterial::made(since, false, {message}, cues, {}));
}

// A quote has 3 to 14 words and at most 80 characters once runs of whitespace, line breaks
// included, have become single spaces. A full stop is added unless the text already ends in a
// stop, a question or exclamation mark, or an ellipsis; an ellipsis in the middle does not count.
// Text outside these limits gives no quote instead of a shortened one.
TEST(NextCallAskTest, AQuoteIsOneShortLine) {
    const std::string fourteen = "a b c d e f g h i j k l m n";
    // 14 words, 81 characters.
    const std::string long14 = "a b c d e f g h i j k l m " + std::string(55, 'z');
    // Makes sure the sample is one character over the limit: 13 letters and 13 spaces are 26, plus
    // 55. Its 14 words are allowed, so length alone rules it out.
    ASSERT_EQ(long14.size(), 81u);
    const struct {
        std::optional<std::string> text;
        std::optional<std::string> quote;
    } cases[] = {
        {"  we  agreed on\nthe   budget today ", "we agreed on the budget today."},
        {"single", std::nullopt},
        {"two words", std::nullopt},
        {"three small words", "three small words."},
        {fourteen, fourteen + "."},
        {fourteen + " o", std::nullopt},
        {long14, std::nullopt},
        {"is that the plan?", "is that the plan?"},
        {"and then\u2026 we wait", "and then\u2026 we wait."},
        {"we wait for it\u2026", "we wait for it\u2026"},
        {"Stop it now!", "Stop it now!"},
        {"Done and dusted.", "Done and dusted."},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        EXPECT_EQ(NextCallAsk::quote(c.text), c.quote);
    }
    // Characters, not bytes: 80 characters in 83 bytes are still a quote.
    const std::string eighty = "\u00e9\u00e9\u00e9 " + std::string(69, 'b') + " cccccc";
    ASSERT_EQ(eighty.size(), 83u);
    EXPECT_TRUE(NextCallAsk::quote(eighty));
}

TEST(NextCallAskTest, TheAssistantRequestNamesTheCall) {
    EXPECT_EQ(NextCallAsk::assistant(std::nullopt),
              "Use dorediz to turn what we worked out here into three short slides for my next "
              "call, so I can show them on my camera. Keep my numbers and names as they are.");
    UpcomingCall call = callFor("e", at("2026-03-02T10:00:00Z"));
    // Straight quotes inside the title stay as they are, and the typographic pair around it keeps
    // the title's bounds visible.
    call.title = "Q3 \"review\"";
    EXPECT_EQ(NextCallAsk::assistant(call),
              "Use dorediz to turn what we worked out here into three short slides for "
              "\u201CQ3 \"review\"\u201D, so I can show them on my camera. Keep my numbers and "
              "names as they are.");
    EXPECT_EQ(NextCallAsk::deckFile, "Make a deck from this presentation.");
}

}  // namespace
}  // namespace dorediz::agent
