/*
 * Checks how conversation entries become JSON lines, how the log file changes under append,
 * rewrite and markUndone, and what entries() reads back. The golden entries feed both the line
 * tests and the file round trip, while the edge cases start from raw bytes and compare the bytes
 * left on disk as well as the entries, since a line that does not decode must survive without
 * showing up as an entry. Later tests change file modes, links, capabilities or a memory limit
 * around a call, so the order of their steps matters.
 */
#include "DoredizAgent/Chat/ConversationLog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DoredizAgent/Text/Utf8.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/Iso8601.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;
using Kind = ConversationEntry::Kind;

// Turns a literal time into the clock's type. The result is taken without a check, so pass only
// texts that parse.
platform::Clock::WallTime at(std::string_view text) {
    return platform::parseInternetDateTime(text).value();
}

// Sets only these four fields and leaves lists, optionals and undone at their defaults. The
// default time is also spelled out in the raw JSON lines of the tests below, so changing it here
// alone breaks their comparisons.
ConversationEntry entry(std::string id, Kind kind, std::string text,
                        std::string_view when = "2025-03-04T09:15:07Z") {
    ConversationEntry e;
    e.id = std::move(id);
    e.at = at(when);
    e.kind = kind;
    e.text = std::move(text);
    return e;
}

// One entry of every kind, every token shape and every escape, with its exact line.
struct Golden {
    const char* name;
    ConversationEntry entry;
    // Holds the line without its line feed; the file tests add that themselves.
    std::string line;
};

// The lines fix the writer's format: keys in alphabetical order, no white space, optionals left
// out when they have no value, but attachments, options and undone written even when empty or
// false. A change to any of these breaks the byte comparisons.
std::vector<Golden> goldens() {
    std::vector<Golden> out;

    ConversationEntry user = entry("6F9619FF-8B86-D011-B42D-00C04FC964FF", Kind::user,
                                   "Make the \"agenda\" card 1/2 size\nthen\ttab \\ done \r"
                                   "\xC3\xA9\xF0\x9F\x98\x80\u2028\x01\x1F\b\f");
    user.attachments = {"notes.txt", "deck.pptx"};
    user.cueID = "agenda";
    out.push_back({"user message with attachments, a quick-edit cue and escapes", user,
                   "{\"at\":\"2025-03-04T09:15:07Z\",\"attachments\":[\"notes.txt\",\"deck.pptx\"],"
                   "\"cueID\":\"agenda\",\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\","
                   "\"kind\":\"user\",\"options\":[],\"text\":\"Make the \\\"agenda\\\" card "
                   "1\\/2 size\\nthen\\ttab \\\\ done \\r\xC3\xA9\xF0\x9F\x98\x80\u2028"
                   "\\u0001\\u001f\\b\\f\",\"undone\":false}"});

    ConversationEntry reply =
        entry("A1", Kind::agent, "Done: https://example.com/a", "1999-12-31T23:59:59Z");
    reply.turn = "T-1";
    out.push_back({"agent reply with its turn", reply,
                   R"({"at":"1999-12-31T23:59:59Z","attachments":[],"id":"A1","kind":"agent",)"
                   R"("options":[],"text":"Done: https:\/\/example.com\/a","turn":"T-1",)"
                   R"("undone":false})"});

    ConversationEntry cue = entry("E1", Kind::event, "Changed agenda");
    cue.cueID = "agenda";
    // The values are, in order, id, cueID, deckID, existed and style. A false style is left out of
    // the line rather than written as false, and so is a deckID without a value.
    cue.undo = UndoToken{"20250304-091507-agenda", "agenda", std::nullopt, true, false};
    out.push_back({"agent change with a cue token (no style key)", cue,
                   R"({"at":"2025-03-04T09:15:07Z","attachments":[],"cueID":"agenda","id":"E1",)"
                   R"("kind":"event","options":[],"text":"Changed agenda","undo":{"cueID":)"
                   R"("agenda","existed":true,"id":"20250304-091507-agenda"},"undone":false})"});

    ConversationEntry deck = entry("E2", Kind::event, "You moved a slide");
    deck.deckID = "q3-review";
    deck.source = "user";
    // A deck token has an empty cueID, and that is written as an empty text: within a token cueID
    // is a required key, whereas deckID is optional.
    deck.undo = UndoToken{"d1", "", "q3-review", false, false};
    deck.undone = true;
    out.push_back({"undone deck change by hand with a deck token", deck,
                   R"({"at":"2025-03-04T09:15:07Z","attachments":[],"deckID":"q3-review",)"
                   R"("id":"E2","kind":"event","options":[],"source":"user","text":)"
                   R"("You moved a slide","undo":{"cueID":"","deckID":"q3-review",)"
                   R"("existed":false,"id":"d1"},"undone":true})"});

    ConversationEntry style = entry("E3", Kind::event, "Look switched");
    style.source = "app";
    // styleSnapshot fills in the rest of the token: cueID ".style", existed false and style true,
    // as the line below shows.
    style.undo = UndoToken::styleSnapshot("s1");
    out.push_back({"app change with a style token", style,
                   R"({"at":"2025-03-04T09:15:07Z","attachments":[],"id":"E3","kind":"event",)"
                   R"("options":[],"source":"app","text":"Look switched","undo":{"cueID":)"
                   R"(".style","existed":false,"id":"s1","style":true},"undone":false})"});

    ConversationEntry question = entry("Q1", Kind::question, "Which deck?");
    question.options = {"Q3 review", "Kick-off"};
    question.turn = "T-2";
    out.push_back({"question with options", question,
                   R"({"at":"2025-03-04T09:15:07Z","attachments":[],"id":"Q1",)"
                   R"("kind":"question","options":["Q3 review","Kick-off"],"text":)"
                   R"("Which deck?","turn":"T-2","undone":false})"});

    out.push_back({"call mark",
                   entry("C1", Kind::call, std::string(ConversationEntry::callStarted)),
                   R"({"at":"2025-03-04T09:15:07Z","attachments":[],"id":"C1","kind":"call",)"
                   R"("options":[],"text":"Call started","undone":false})"});

    ConversationEntry failure = entry("F1", Kind::event, "Could not undo: gone");
    failure.source = "error";
    out.push_back({"failure reported in the chat", failure,
                   R"({"at":"2025-03-04T09:15:07Z","attachments":[],"id":"F1","kind":"event",)"
                   R"("options":[],"source":"error","text":"Could not undo: gone",)"
                   R"("undone":false})"});
    return out;
}

class ConversationLogFile : public ::testing::Test {
  protected:
    // Members are initialised in this order: the path needs the folder and the log needs the path.
    // Destruction runs the other way, so the folder outlives the log.
    testing::TempFolder folder;
    fs::path path = folder.path() / "conversation.jsonl";
    ConversationLog log{path};
};

// Both readers, decode and decodeGeneral, must give the same entry for each line. The next line
// test holds them to the same answers for odd and broken lines too, so a change to the rules of
// one has to be made in the other.
TEST(ConversationLogLine, EveryKindTokenShapeAndEscapeHasItsExactLineAndReadsBack) {
    for (const Golden& golden : goldens()) {
        SCOPED_TRACE(golden.name);
        EXPECT_EQ(ConversationLog::line(golden.entry), golden.line);
        EXPECT_EQ(ConversationLog::decode(golden.line), golden.entry);
        EXPECT_EQ(ConversationLog::decodeGeneral(golden.line), golden.entry);
    }
}

// Appends one entry at a time and compares the whole file, which shows that each call adds exactly
// its own line and a line feed and leaves the earlier ones alone.
TEST_F(ConversationLogFile, AppendedEntriesMakeTheFileOfTheirLinesAndReadBackInOrder) {
    std::string expected;
    std::vector<ConversationEntry> all;
    for (const Golden& golden : goldens()) {
        log.append(golden.entry);
        expected += golden.line + "\n";
        all.push_back(golden.entry);
    }
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(log.entries(), all);
    // Rewriting what was read gives the same bytes.
    log.rewrite(log.entries());
    EXPECT_EQ(readFile(path), expected);
}

// The lenient reader, line by line: what reads, and what is passed over.
TEST(ConversationLogLine, LinesReadOrAreSkippedByTheReadingRules) {
    // The inside of a valid object without its braces, so that a case can add keys after undone.
    // Keys added there are out of alphabetical order, which the reader has to accept although the
    // writer never does it.
    const std::string base = R"("at":"2025-03-04T09:15:07Z","attachments":[],"id":"X",)"
                             R"("kind":"event","options":[],"text":"t","undone":false)";
    ConversationEntry plain = entry("X", Kind::event, "t");
    ConversationEntry withToken = plain;
    withToken.undo = UndoToken{"h1", "c", std::nullopt, true, false};
    ConversationEntry withStyle = plain;
    withStyle.undo = UndoToken{"h1", ".style", std::nullopt, false, true};
    ConversationEntry offset = plain;
    // 09:15:07 at one hour ahead of UTC is 08:15:07Z; the zone is applied, not dropped.
    offset.at = at("2025-03-04T08:15:07Z");

    struct Case {
        const char* name;
        std::string line;
        // No value means that the line is skipped.
        std::optional<ConversationEntry> expected;
    };
    // The cases that read come first, then those that are refused. One bad part refuses the entire
    // line: an undo token of the wrong shape does not yield an entry without a token. Null is
    // accepted for optional keys only. The NUL is built with std::string(1, '\0') because text
    // made from a literal would end there.
    const std::vector<Case> cases = {
        {"every required key", "{" + base + "}", plain},
        {"null optionals mean no value",
         "{" + base + R"(,"cueID":null,"deckID":null,"source":null,"turn":null,"undo":null})",
         plain},
        {"unknown keys of any shape are ignored",
         "{" + base + R"(,"mood":{"a":[1,{"b":null}],"c":"d"},"n":1.5,"f":true,"l":[[]]})", plain},
        {"white space around the values", " {" + base + "} \r", plain},
        {"a token without deckID has no deck",
         "{" + base + R"(,"undo":{"id":"h1","cueID":"c","existed":true}})", withToken},
        {"a token's unknown keys and null deck are ignored",
         "{" + base +
             R"(,"undo":{"id":"h1","cueID":"c","existed":true,"deckID":null,"x":{"y":[1]}}})",
         withToken},
        {"a style token",
         "{" + base +
             R"(,"undo":{"id":"h1","cueID":".style","existed":false,)"
             R"("style":true}})",
         withStyle},
        {"a zone offset is a time like another",
         R"({"at":"2025-03-04T09:15:07+01:00","attachments":[],"id":"X","kind":"event",)"
         R"("options":[],"text":"t","undone":false})",
         offset},
        {"a \\u escape",
         R"({"at":"2025-03-04T09:15:07Z","attachments":[],"id":"\u0058","kind":"event",)"
         R"("options":[],"text":"t","undone":false})",
         plain},
        {"a repeated key: the last one counts",
         R"({"at":"2025-03-04T09:15:07Z","attachments":["a"],"id":"X","kind":"event",)"
         R"("options":[],"text":"t","undone":true,"undone":false,"attachments":[]})",
         plain},
        {"an unknown kind",
         R"({"at":"2025-03-04T09:15:07Z","attachments":[],"id":"X",)"
         R"("kind":"note","options":[],"text":"t","undone":false})",
         std::nullopt},
        {"no undone",
         R"({"at":"2025-03-04T09:15:07Z","attachments":[],"id":"X",)"
         R"("kind":"event","options":[],"text":"t"})",
         std::nullopt},
        {"a fraction of a second",
         R"({"at":"2025-03-04T09:15:07.250Z","attachments":[],)"
         R"("id":"X","kind":"event","options":[],"text":"t",)"
         R"("undone":false})",
         std::nullopt},
        {"a date without its zone",
         R"({"at":"2025-03-04T09:15:07","attachments":[],)"
         R"("id":"X","kind":"event","options":[],"text":"t",)"
         R"("undone":false})",
         std::nullopt},
        {"a required key null",
         R"({"at":"2025-03-04T09:15:07Z","attachments":[],"id":"X",)"
         R"("kind":"event","options":[],"text":null,"undone":false})",
         std::nullopt},
        {"a list of other values",
         R"({"at":"2025-03-04T09:15:07Z","attachments":[1],)"
         R"("id":"X","kind":"event","options":[],"text":"t",)"
         R"("undone":false})",
         std::nullopt},
        {"undone as a number",
         R"({"at":"2025-03-04T09:15:07Z","attachments":[],"id":"X",)"
         R"("kind":"event","options":[],"text":"t","undone":0})",
         std::nullopt},
        {"an optional of the wrong type", "{" + base + R"(,"cueID":7})", std::nullopt},
        {"a token without existed", "{" + base + R"(,"undo":{"id":"h1","cueID":"c"}})",
         std::nullopt},
        {"a token with a wrong style",
         "{" + base +
             R"(,"undo":{"id":"h1","cueID":"c",)"
             R"("existed":true,"style":"yes"}})",
         std::nullopt},
        {"a token that is a text", "{" + base + R"(,"undo":"h1"})", std::nullopt},
        {"not JSON", "{" + base, std::nullopt},
        {"trailing bytes", "{" + base + "}x", std::nullopt},
        {"a NUL and more after the object", "{" + base + "}" + std::string(1, '\0') + "x",
         std::nullopt},
        {"two objects on one line", "{" + base + "}{" + base + "}", std::nullopt},
        {"an array", "[{" + base + "}]", std::nullopt},
        {"a plain text", R"("hello")", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConversationLog::decode(c.line), c.expected);
        EXPECT_EQ(ConversationLog::decodeGeneral(c.line), c.expected);
    }
}

// The file's edge cases, each from a given file (or none), through one call, to the exact
// bytes left on disk and the entries read from them.
TEST(ConversationLogEdgeCases, EachLeavesItsExactFileAndEntries) {
    using Action = std::function<void(const ConversationLog&)>;
    // The line as it stands in the file, with its line feed.
    auto L = [](const ConversationEntry& e) { return ConversationLog::line(e) + "\n"; };
    const ConversationEntry a = entry("A", Kind::user, "one");
    const ConversationEntry b = entry("B", Kind::agent, "two");
    const ConversationEntry multi = entry("M", Kind::user, "line\nbreak \"quoted\" a/b \\ end");
    ConversationEntry precise = entry("P", Kind::user, "now");
    // The time is cut and not rounded: 09:15:07.999 has to be stored as 09:15:07, where rounding
    // would give 09:15:08.
    precise.at += std::chrono::milliseconds(999);
    ConversationEntry whole = precise;
    whole.at = at("2025-03-04T09:15:07Z");
    ConversationEntry cueToken = entry("T1", Kind::event, "cue");
    cueToken.undo = UndoToken{"h1", "agenda", std::nullopt, true, false};
    ConversationEntry styleToken = entry("T2", Kind::event, "style");
    styleToken.undo = UndoToken::styleSnapshot("h2");
    ConversationEntry cueTokenUndone = cueToken;
    cueTokenUndone.undone = true;
    // Two entries share an id but have different tokens, so the result shows which of them
    // markUndone changed.
    ConversationEntry first = entry("DUP", Kind::event, "first");
    first.undo = UndoToken{"h1", "c", std::nullopt, true, false};
    ConversationEntry second = entry("DUP", Kind::event, "second");
    second.undo = UndoToken{"h2", "c", std::nullopt, true, false};
    ConversationEntry firstUndone = first;
    firstUndone.undone = true;
    const ConversationEntry nullCue = entry("N", Kind::user, "t");
    ConversationEntry far = entry("FAR", Kind::user, "t");
    // The clamped parser gives the nearest time the clock can hold, which is also what reading the
    // line is expected to give. The entry is already marked undone because it is compared after
    // the call.
    far.at = *platform::parseInternetDateTimeClamped("2300-01-01T00:00:00Z");
    far.undone = true;

    const std::string head = R"({"at":"2025-03-04T09:15:07Z","attachments":[],)";
    const std::string note =
        head + R"("id":"X","kind":"note","options":[],"text":"t","undone":false})";
    const std::string noUndone = head + R"("id":"X","kind":"user","options":[],"text":"t"})";
    const std::string fraction =
        R"({"at":"2025-03-04T09:15:07.5Z","attachments":[],"id":"X","kind":"user",)"
        R"("options":[],"text":"t","undone":false})";
    const std::string nullCueLine =
        head + R"("cueID":null,"id":"N","kind":"user","options":[],"text":"t","undone":false})";
    // The token's keys are in another order than the writer uses. An append that encoded the
    // existing lines again would reorder them, and the byte comparison would fail.
    const std::string noDeckToken =
        head + R"("id":"T1","kind":"event","options":[],"text":"cue","undo":{"id":"h1",)"
               R"("cueID":"agenda","existed":true},"undone":false})";
    // A line of a newer version: keys this one does not know, in the entry and its token,
    // and keys spaced and escaped as no writer here spells them.
    const std::string newer =
        head + R"("id":"T1","kind":"event","options":[],"reactions":[{"who":"A","undone":false}],)"
               R"("text":"cue","undo":{"cueID":"agenda","existed":true,"id":"h1","origin":"x"},)"
               R"("undone":false})";
    // The real key is spelled with an escape and comes first, while the text under x contains what
    // looks like undone and false. The change must therefore follow the parsed structure; a search
    // for the plain text would hit the wrong place.
    const std::string spaced =
        R"({ "\u0075ndone" : false , "at":"2025-03-04T09:15:07Z","attachments":[],"id":"T1",)"
        R"("kind":"event","options":[],"text":"cue","undo":{"cueID":"agenda","existed":true,)"
        R"("id":"h1"},"x":"\"undone\":false"})";
    const std::string farLine =
        R"({"at":"2300-01-01T00:00:00Z","attachments":[],"id":"FAR","kind":"user","options":[],)"
        R"("text":"t","undone":false})";
    // A line of a newer format: a kind this version does not know.
    const std::string future = head + R"("id":"F","kind":"poll","options":["a"],"text":"Vote",)"
                                      R"("undone":false,"votes":{"a":3}})";

    struct Case {
        const char* name;
        std::optional<std::string> before;  // no value: no file
        // An empty function means that the log is only read.
        Action action;
        // No value means that there must be no file afterwards either.
        std::optional<std::string> after;
        std::vector<ConversationEntry> entries;
    };
    // Where a line is expected to change in place, its new form is built by cutting the last six
    // characters, "false}", and adding "true}". That works because undone is the last key of those
    // lines. In the line with reactions an inner object also has an undone, before the outer one,
    // and it has to stay false.
    const std::vector<Case> cases = {
        {"a log never written reads as no entries", std::nullopt, nullptr, std::nullopt, {}},
        {"the first append creates the file holding exactly one line",
         std::nullopt,
         [&](const ConversationLog& log) { log.append(a); },
         L(a),
         {a}},
        {"an empty file", "", nullptr, "", {}},
        {"blank lines and a last line without its line feed",
         "\n\n" + L(a) + "\n" + ConversationLog::line(b),
         nullptr,
         "\n\n" + L(a) + "\n" + ConversationLog::line(b),
         {a, b}},
        {"line breaks, quotation marks and slashes stay on one line",
         "",
         [&](const ConversationLog& log) { log.append(multi); },
         head + R"("id":"M","kind":"user","options":[],"text":"line\nbreak \"quoted\" a\/b )"
                R"(\\ end","undone":false})"
                "\n",
         {multi}},
        {"an unknown kind, a missing undone and a fraction of a second are skipped",
         L(a) + note + "\n" + noUndone + "\n" + fraction + "\n" + L(b),
         nullptr,
         L(a) + note + "\n" + noUndone + "\n" + fraction + "\n" + L(b),
         {a, b}},
        {"a null cue reads as none and is left out when written again",
         nullCueLine + "\n",
         [](const ConversationLog& log) { log.rewrite(log.entries()); },
         head + R"("id":"N","kind":"user","options":[],"text":"t","undone":false})"
                "\n",
         {nullCue}},
        {"a sub-second time is cut to the whole second",
         std::nullopt,
         [&](const ConversationLog& log) { log.append(precise); },
         L(whole),
         {whole}},
        {"a cue token has no style key, a style token has style true",
         noDeckToken + "\n",
         [&](const ConversationLog& log) { log.append(styleToken); },
         noDeckToken + "\n" + head +
             R"("id":"T2","kind":"event","options":[],"text":"style","undo":{"cueID":".style",)"
             R"("existed":false,"id":"h2","style":true},"undone":false})"
             "\n",
         {cueToken, styleToken}},
        {"mark undone of an unknown id leaves the file byte for byte",
         L(cueToken) + "garbage\n" + future + "\n",
         [](const ConversationLog& log) { log.markUndone("UNKNOWN"); },
         L(cueToken) + "garbage\n" + future + "\n",
         {cueToken}},
        {"mark undone keeps the lines it cannot read where they were",
         L(cueToken) + "garbage\n" + future + "\n" + L(b),
         [](const ConversationLog& log) { log.markUndone("T1"); },
         L(cueTokenUndone) + "garbage\n" + future + "\n" + L(b),
         {cueTokenUndone, b}},
        {"mark undone changes only the undone of its line, keys it does not know kept",
         newer + "\n" + L(b),
         [](const ConversationLog& log) { log.markUndone("T1"); },
         newer.substr(0, newer.size() - 6) + "true}\n" + L(b),
         {cueTokenUndone, b}},
        {"mark undone finds undone however the line spells it",
         spaced + "\n",
         [](const ConversationLog& log) { log.markUndone("T1"); },
         R"({ "\u0075ndone" : true , "at":"2025-03-04T09:15:07Z","attachments":[],"id":"T1",)"
         R"("kind":"event","options":[],"text":"cue","undo":{"cueID":"agenda","existed":true,)"
         R"("id":"h1"},"x":"\"undone\":false"})"
         "\n",
         {cueTokenUndone}},
        {"an at beyond the clock reads at its edge and is kept as written",
         farLine + "\n",
         [](const ConversationLog& log) { log.markUndone("FAR"); },
         farLine.substr(0, farLine.size() - 6) + "true}\n",
         {far}},
        {"mark undone of a shared id marks only the earlier entry",
         L(first) + L(second),
         [](const ConversationLog& log) { log.markUndone("DUP"); },
         L(firstUndone) + L(second),
         {firstUndone, second}},
        {"rewriting with no entries leaves an empty file",
         L(a) + L(b),
         [](const ConversationLog& log) { log.rewrite({}); },
         "",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, so no file is carried over from the case before.
        testing::TempFolder folder;
        const fs::path path = folder.path() / "conversation.jsonl";
        // The log is built before the file is written, so the first case also shows that
        // constructing a log creates nothing.
        const ConversationLog log(path);
        if (c.before) {
            writeFile(path, *c.before);
        }
        if (c.action) {
            c.action(log);
        }
        // The bytes are checked before entries() is called, so that the comparison covers what the
        // action left behind and not an effect of reading.
        if (c.after) {
            EXPECT_EQ(readFile(path), *c.after);
        } else {
            EXPECT_FALSE(fs::exists(path));
        }
        EXPECT_EQ(log.entries(), c.entries);
    }
}

// An append has to look at the end of the file first. If the last byte is not a line feed, it
// writes one before its own line; otherwise the new entry would be joined to the old one and both
// would be lost.
TEST_F(ConversationLogFile, AnAppendAfterATornLastLineStartsItsOwnLine) {
    const ConversationEntry a = entry("A", Kind::user, "one");
    const ConversationEntry b = entry("B", Kind::agent, "two");
    writeFile(path, ConversationLog::line(a));  // the line feed never made it to disk
    log.append(b);
    EXPECT_EQ(readFile(path), ConversationLog::line(a) + "\n" + ConversationLog::line(b) + "\n");
    EXPECT_EQ(log.entries(), (std::vector<ConversationEntry>{a, b}));

    // A torn half line is lost on its own; the entry after it is not.
    const std::string half = ConversationLog::line(a).substr(0, 30);
    writeFile(path, ConversationLog::line(a) + "\n" + half);
    log.append(b);
    EXPECT_EQ(log.entries(), (std::vector<ConversationEntry>{a, b}));
}

TEST_F(ConversationLogFile, ALineThatIsNotUtf8IsSkippedAloneAndKeptBesideTheLogWhenItIsRewritten) {
    const ConversationEntry a = entry("A", Kind::user, "one");
    const ConversationEntry b = entry("B", Kind::agent, "two");
    const ConversationEntry c = entry("C", Kind::user, "three");
    // A well-formed JSON line except for one byte: FF never occurs in UTF-8. The shorter line
    // beside it starts a two-byte character with C3 and then lacks the continuation byte.
    std::string badText = ConversationLog::line(b);
    badText.replace(badText.find("two"), 3, "t\xFFo");
    // The two unreadable lines in file order, without the readable line that stood between them.
    // This is exactly what the file beside the log must hold after the clear.
    const std::string unread = "\xC3\x28\n" + badText + "\n";
    writeFile(path, ConversationLog::line(a) + "\n\xC3\x28\n" + ConversationLog::line(b) + "\n" +
                        badText + "\n");
    EXPECT_EQ(log.entries(), (std::vector<ConversationEntry>{a, b}));
    log.append(c);
    EXPECT_EQ(log.entries(), (std::vector<ConversationEntry>{a, b, c}));
    // Marking an entry must leave the unreadable lines in the log; the clear below still finds
    // both of them there.
    log.markUndone("C");
    ConversationEntry undone = c;
    undone.undone = true;
    EXPECT_EQ(log.entries(), (std::vector<ConversationEntry>{a, b, undone}));

    // Clearing keeps what did not read, in its order and byte for byte, for the user only.
    log.rewrite({});
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(readFile(log.unreadURL(1)), unread);
    struct stat info {};
    ASSERT_EQ(::stat(log.unreadURL(1).c_str(), &info), 0);
    // The mask removes the file type and keeps the permission and special bits, so a stray setuid
    // or sticky bit would fail the comparison too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // A later rewrite takes the next number and leaves the first as it was; one with nothing
    // unread leaves nothing.
    writeFile(path, ConversationLog::line(a) + "\n{\"newer\":\xF0}\n");
    log.rewrite({a, c});
    EXPECT_EQ(log.entries(), (std::vector<ConversationEntry>{a, c}));
    EXPECT_EQ(readFile(log.unreadURL(1)), unread);
    EXPECT_EQ(readFile(log.unreadURL(2)), "{\"newer\":\xF0}\n");
    // The rewrite before this moved the unreadable line out, so the log now holds readable entries
    // only and no third file may appear.
    log.rewrite({});
    EXPECT_FALSE(fs::exists(log.unreadURL(3)));
}

TEST_F(ConversationLogFile, TheLogIsTheUsersAloneAndAnOlderOpenOneIsTightenedOnTheNextAppend) {
    // Reads the mode afresh on each call. If stat fails, info stays zeroed and the result is 0,
    // which fails the comparison with 0600.
    const auto mode = [&] {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    };
    log.append(entry("A", Kind::user, "one"));
    EXPECT_EQ(mode(), 0600u);
    ::chmod(path.c_str(), 0644);
    // The append must set the mode on a file that already exists; passing a mode to open only
    // affects a file that it creates.
    log.append(entry("B", Kind::user, "two"));
    EXPECT_EQ(mode(), 0600u);
    EXPECT_EQ(log.entries().size(), 2u);
}

TEST_F(ConversationLogFile, AnEntryThatCannotBeWrittenIsRefusedAndTheFileStaysAsItWas) {
    const ConversationEntry a = entry("A", Kind::user, "one");
    log.append(a);
    const std::string before = readFile(path);

    struct Case {
        const char* name;
        ConversationEntry entry;
    };
    // E9 alone is an accented letter in Latin-1, but in UTF-8 it begins a three-byte character
    // that never follows here.
    ConversationEntry badText = entry("B", Kind::user, "caf\xE9");
    ConversationEntry badOption = entry("B", Kind::question, "Which?");
    badOption.options = {"ok", "\xFF"};
    // Only the text is cut to fit; an entry too long without it is not written.
    ConversationEntry huge = entry("B", Kind::question, "Which?");
    // The option alone fills the bound, so with the keys around it the line is too long even with
    // an empty text.
    huge.options = {std::string(ConversationLog::maxLineBytes, 'x')};
    for (const Case& c : {Case{"ill-formed text", badText}, Case{"ill-formed option", badOption},
                          Case{"longer than a line may be without its text", huge}}) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(log.append(c.entry), ConversationLog::EncodingError);
        // The good entry comes first in the list. The file still has to stay as it was, so each
        // entry must be encoded before the old contents are replaced.
        EXPECT_THROW(log.rewrite({a, c.entry}), ConversationLog::EncodingError);
        EXPECT_EQ(readFile(path), before);
    }
}

TEST_F(ConversationLogFile, AnEntryTooLongForALineIsKeptWithItsTextCutOnACharacter) {
    const ConversationEntry a = entry("A", Kind::user, "one");
    log.append(a);
    // The limit applies to the written line and not to the text. A slash takes two bytes there and
    // the control character six, so far fewer of those characters fit than plain letters. The
    // multi-byte units check that the cut does not fall inside a character.
    const struct {
        const char* name;
        std::string unit;  // repeated past the limit
    } cases[] = {
        {"plain letters", "x"},
        {"two-byte characters", "\xC3\xA9"},
        {"four-byte characters after one letter", "a\xF0\x9F\x98\x80"},
        {"slashes written escaped", "/"},
        {"control characters written as escapes", "\x01"},
    };
    std::vector<ConversationEntry> expected = {a};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        // Goes past the limit by more than ten bytes, so the text has to be cut whatever the unit.
        while (text.size() <= ConversationLog::maxLineBytes + 10) {
            text += c.unit;
        }
        // The list starts with one entry, so the ids run R1, R2 and so on, one for each case.
        ConversationEntry reply = entry("R" + std::to_string(expected.size()), Kind::agent, text);
        reply.turn = "T-1";
        log.append(reply);

        const std::vector<ConversationEntry> read = log.entries();
        ASSERT_EQ(read.size(), expected.size() + 1);
        const ConversationEntry& kept = read.back();
        ASSERT_TRUE(kept.text.ends_with(ConversationLog::cutMarker));
        // What is left without the marker must be an unchanged beginning of the original text.
        const std::string_view start =
            std::string_view(kept.text).substr(0, kept.text.size() - ConversationLog::cutMarker.size());
        EXPECT_TRUE(text.starts_with(start));
        EXPECT_TRUE(text::isValidUtf8(start));  // whole characters only
        // As much as fits: one more character (at most six bytes written) would not.
        const std::string line = ConversationLog::line(reply);
        EXPECT_LE(line.size(), ConversationLog::maxLineBytes);
        EXPECT_GT(line.size() + 6, ConversationLog::maxLineBytes);
        // Apart from the text, the kept entry must equal the one given, its turn included.
        ConversationEntry same = reply;
        same.text = kept.text;
        EXPECT_EQ(kept, same);
        expected.push_back(same);
    }
    EXPECT_EQ(log.entries(), expected);
}

TEST_F(ConversationLogFile, ALinkInTheLogsPlaceIsRefusedAndNothingOutsideIsReadOrWritten) {
    const ConversationEntry a = entry("A", Kind::user, "one");
    const ConversationEntry b = entry("B", Kind::agent, "two");
    testing::TempFolder elsewhere;
    const fs::path outside = elsewhere.path() / "outside.jsonl";
    // The unreadable line matters: a rewrite that looked through the link would find something to
    // set aside and would create a file, which is checked for at the end.
    const std::string outsideBytes = ConversationLog::line(a) + "\n{\"unread\":\xF0}\n";
    // An append sets its file to 0600, so a mode still at 0644 shows that the permissions were not
    // changed through the link either.
    const auto outsideMode = [&] {
        struct stat info {};
        ::stat(outside.c_str(), &info);
        return info.st_mode & 07777;
    };
    // symlink_status looks at the link itself, where status would follow it and report the file
    // outside.
    const auto isLink = [&] {
        std::error_code error;
        return fs::is_symlink(fs::symlink_status(path, error));
    };
    writeFile(outside, outsideBytes);
    ::chmod(outside.c_str(), 0644);
    fs::create_symlink(outside, path);

    EXPECT_TRUE(log.entries().empty()) << "the outside file's lines reached the history";
    const struct {
        const char* name;
        std::function<void()> call;
    } writes[] = {
        {"append", [&] { log.append(b); }},
        {"rewrite", [&] { log.rewrite({b}); }},
        {"clear", [&] { log.rewrite({}); }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        // A plain throw check would accept any filesystem error; this one also requires the
        // message that names the link as the reason.
        try {
            w.call();
            ADD_FAILURE() << "the link was written through or replaced";
        } catch (const fs::filesystem_error& error) {
            EXPECT_NE(std::string(error.what()).find(
                          "conversation.jsonl is a symbolic link, which is never followed"),
                      std::string::npos)
                << error.what();
        }
        EXPECT_TRUE(isLink());
        EXPECT_EQ(readFile(outside), outsideBytes);
        EXPECT_EQ(outsideMode(), 0644u);
    }
    // An undo finds no entry behind the link and leaves it in place.
    log.markUndone("A");
    EXPECT_TRUE(isLink());
    EXPECT_EQ(readFile(outside), outsideBytes);
    // Checked without following links, so that even a dangling link in that place would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(log.unreadURL(1))));

    // A link in the folder's own path is fine: the workspace root may be reached by one.
    const fs::path linkedFolder = elsewhere.path() / "linked";
    fs::create_directory_symlink(folder.path(), linkedFolder);
    // Removes the link and not its target, which frees the name for a real file.
    fs::remove(path);
    const ConversationLog throughLink(linkedFolder / "conversation.jsonl");
    throughLink.append(a);
    throughLink.append(b);
    // Both logs name the same file, one through the linked folder, so entries written through one
    // must be readable through the other.
    EXPECT_EQ(log.entries(), (std::vector<ConversationEntry>{a, b}));
}

// Takes from this thread the capabilities that let root open any file, so a file of mode 0
// cannot be read, as for any other user; nothing changes for a user without them.
class WithoutReadOverride {
  public:
    // Clears the two bits in the effective set only. They stay in the permitted set, and that is
    // what lets the destructor raise them again. If capget fails, nothing is changed and dropped_
    // stays false.
    WithoutReadOverride() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        // Version 3 of the interface passes the capability sets as two 32-bit halves. Both
        // capabilities have numbers below 32, so only the first half changes, but the call needs
        // both.
        __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
        dropped[0].effective &= ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, dropped) == 0;
    }
    // Restores the saved sets only if the drop succeeded; otherwise they may never have been
    // filled in.
    ~WithoutReadOverride() {
        if (dropped_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }
    // A copy would restore the capabilities when it is destroyed, while the original still counts
    // on them being dropped.
    WithoutReadOverride(const WithoutReadOverride&) = delete;
    WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;

  private:
    // Process id 0 stands for the calling thread, so other threads keep their capabilities.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

TEST_F(ConversationLogFile, ARewriteWhoseUnreadLinesCannotBeGatheredIsRefusedAndDropsNothing) {
    const ConversationEntry a = entry("A", Kind::user, "one");
    // One readable and one unreadable line: the clear is bound to keep the second, and cannot do
    // so while the file does not open.
    const std::string bytes = ConversationLog::line(a) + "\n{\"newer\":\xF0}\n";
    writeFile(path, bytes);
    ::chmod(path.c_str(), 0);
    {
        // Must be in force before the open below and during the rewrite. Without it a run as root
        // would read the file despite its mode, and the refusal could not be tested.
        const WithoutReadOverride unreadable;
        // Confirms the setup first. If the file can still be opened, the test stops here instead
        // of blaming the rewrite.
        ASSERT_FALSE(platform::FileDescriptor(::open(path.c_str(), O_RDONLY)).valid())
            << "the log still reads";
        try {
            log.rewrite({});
            ADD_FAILURE() << "the clear went ahead without keeping the unread lines";
        } catch (const fs::filesystem_error& error) {
            EXPECT_NE(std::string(error.what()).find("not rewritten: the lines that do not read "
                                                     "could not be gathered to keep them"),
                      std::string::npos)
                << error.what();
        }
    }
    ::chmod(path.c_str(), 0600);
    // Read only after the mode is set back, since readFile needs the permission as well. The bytes
    // show that the refused clear neither emptied nor shortened the log.
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_FALSE(fs::exists(log.unreadURL(1)));
}

TEST_F(ConversationLogFile, AnExistingLogThatCannotBeOpenedIsAnErrorAndIsNeverReplaced) {
    // A directory in the log's place cannot be opened for writing by any user, root included, so
    // this needs no change of mode or capabilities.
    fs::create_directory(path);
    writeFile(path / "inside", "kept");
    EXPECT_THROW(log.append(entry("A", Kind::user, "one")), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(readFile(path / "inside"), "kept");
    // Reading is lenient where writing is strict: the same obstacle gives an empty history and no
    // exception.
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(ConversationLogFile, HostileLinesAreSkippedWhileTheirNeighboursRead) {
    const ConversationEntry a = entry("A", Kind::user, "one");
    const ConversationEntry b = entry("B", Kind::agent, "two");
    // Ten megabytes in one line, a valid entry but for its size.
    const std::string longLine = R"({"at":"2025-03-04T09:15:07Z","attachments":[],"id":"L",)"
                                 R"("kind":"user","options":[],"undone":false,"text":")" +
                                 std::string(10 << 20, 'x') + "\"}";
    // Ten thousand levels of nesting under a key the reader does not know.
    const std::string deep = R"({"at":"2025-03-04T09:15:07Z","attachments":[],"id":"D",)"
                             R"("kind":"user","options":[],"text":"t","undone":false,"x":)" +
                             std::string(10000, '[') + std::string(10000, ']') + "}";
    // Builds 10,000 nested objects around the number 1, properly closed, so that only the depth is
    // unusual. A reader that recursed once per level without a bound could run out of stack and
    // end the test program, not just misread a line.
    const std::string deepObjects = R"({"x":)" + [] {
        std::string s;
        for (int i = 0; i < 10000; ++i) {
            s += R"({"a":)";
        }
        return s + "1" + std::string(10000, '}');
    }() + "}";
    // The good entries stand first and last, so reading has to get past all three lines between
    // them.
    writeFile(path, ConversationLog::line(a) + "\n" + longLine + "\n" + deep + "\n" + deepObjects +
                        "\n" + ConversationLog::line(b) + "\n");
    EXPECT_EQ(log.entries(), (std::vector<ConversationEntry>{a, b}));
}

TEST_F(ConversationLogFile, ALineTooLongToReadIsSkippedAndKeptByteForByteOnEveryRewrite) {
    const ConversationEntry a = entry("A", Kind::user, "one");
    const ConversationEntry b = entry("B", Kind::agent, "two");
    const ConversationEntry c = entry("C", Kind::user, "three");
    // Too long by one byte and far too long; an entry padded to exactly the bound still reads.
    const std::string justOver = std::string(ConversationLog::maxLineBytes + 1, 'y');
    const std::string farOver = std::string(3 * ConversationLog::maxLineBytes, 'z');
    std::string atBound = ConversationLog::line(c);
    // Spaces after the object are allowed, so the padding changes the length and nothing else.
    atBound.resize(ConversationLog::maxLineBytes, ' ');
    // The last line is given without a line feed on purpose. After markUndone the file is expected
    // to end in one, the only byte added besides the changed undone.
    writeFile(path, ConversationLog::line(a) + "\n" + justOver + "\n" + atBound + "\n" +
                        ConversationLog::line(b) + "\n" + farOver);
    EXPECT_EQ(log.entries(), (std::vector<ConversationEntry>{a, c, b}));

    // An undo changes its line alone; the long lines stay as they were.
    log.markUndone("A");
    ConversationEntry undone = a;
    undone.undone = true;
    EXPECT_EQ(readFile(path), ConversationLog::line(undone) + "\n" + justOver + "\n" + atBound +
                                  "\n" + ConversationLog::line(b) + "\n" + farOver + "\n");
    // C is readable and not in the new list, so it is simply dropped; only the two lines that are
    // too long go to the file beside the log, in their order.
    log.rewrite({b});
    EXPECT_EQ(log.entries(), (std::vector<ConversationEntry>{b}));
    EXPECT_EQ(readFile(log.unreadURL(1)), justOver + "\n" + farOver + "\n");
}

// A log far larger than the memory the reader may use: the size of a file is no bound on
// what reading it may take.
TEST_F(ConversationLogFile, AHugeLogReadsInBoundedMemory) {
    const ConversationEntry a = entry("A", Kind::user, "one");
    const ConversationEntry b = entry("B", Kind::agent, "two");
    constexpr off_t hole = off_t{1} << 29;  // one line of 512 MiB of NUL bytes, none on disk
    {
        // Writing directly allows a gap in the file. The block closes the descriptor before the
        // fork, so the child does not inherit it.
        platform::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(file.valid());
        const std::string first = ConversationLog::line(a) + "\n";
        const std::string last = "\n" + ConversationLog::line(b) + "\n";
        ASSERT_EQ(::write(file.get(), first.data(), first.size()), ssize_t(first.size()));
        // Writes at the far offset without filling what lies before it. The gap reads as NUL bytes
        // up to the line feed that starts this text, so the reader sees one enormous line between
        // two good ones.
        ASSERT_EQ(::pwrite(file.get(), last.data(), last.size(), hole),
                  ssize_t(last.size()));
    }
    // The memory limit would hold for the rest of the test program, so it is set in a child
    // process and the result comes back as its exit status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for what the process has now and 128 MiB more.
        long pages = 0;
        // The first number in statm is the total size of the address space in pages, the same
        // measure that RLIMIT_AS limits.
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) {
                pages = 0;
            }
            std::fclose(statm);
        }
        // The allowance of 128 MiB is a quarter of the long line, so a reader that gathered the
        // line in memory would fail to allocate and the child would exit with 2.
        const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t{128} << 20);
        const struct rlimit cap {limit, limit};
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &cap) != 0) {
            ::_exit(3);
        }
        // The child leaves through _exit on each path. Returning would run the fixture's cleanup
        // and the remaining tests a second time, and a normal exit could write out buffered output
        // again.
        try {
            ::_exit(log.entries() == std::vector<ConversationEntry>{a, b} ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status, so this comes before the status is read.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: entries lost, 2: out of memory, 3: no limit set";
}

TEST(ConversationEntry, KindsReadBackAndOnlyAnUntakenTokenWithItsSnapshotCanBeUndone) {
    // Each kind has to survive the way to its text and back; the names are case-sensitive, so
    // "User" is no kind.
    for (Kind k : {Kind::user, Kind::agent, Kind::event, Kind::question, Kind::call}) {
        EXPECT_EQ(ConversationEntry::kindNamed(ConversationEntry::rawValue(k)), k);
    }
    EXPECT_FALSE(ConversationEntry::kindNamed("User"));
    EXPECT_TRUE(entry("1", Kind::question, "q").isDialogue());
    EXPECT_FALSE(entry("1", Kind::call, "Call started").isDialogue());
    EXPECT_FALSE(entry("1", Kind::event, "e").isDialogue());

    ConversationEntry change = entry("1", Kind::event, "e");
    EXPECT_FALSE(change.canUndo());
    change.undo = UndoToken{"h1", "c", std::nullopt, true, false};
    EXPECT_TRUE(change.canUndo());
    // The set lists the ids of the snapshots that still exist. Without the argument only the token
    // and the undone flag are asked.
    EXPECT_TRUE(change.canUndo({"h0", "h1"}));
    EXPECT_FALSE(change.canUndo({"h0"}));
    // An empty set is not the same as no argument: it says that no snapshot is left, so nothing
    // can be undone.
    EXPECT_FALSE(change.canUndo(std::set<std::string>{}));
    // An entry that was undone stays that way for canUndo, even when its snapshot is still there.
    change.undone = true;
    EXPECT_FALSE(change.canUndo());
    EXPECT_FALSE(change.canUndo({"h1"}));
    const ConversationEntry made =
        ConversationEntry::make(Kind::user, "a", at("2025-03-04T09:15:07Z"));
    EXPECT_TRUE(platform::isUuidText(made.id)) << made.id;
    // The id uses upper-case hex digits, so none of the letters a to f may appear in lower case.
    EXPECT_EQ(made.id.find_first_of("abcdef"), std::string::npos) << made.id;
    // Same kind and text, yet another id: it is made anew for each entry and not derived from the
    // contents.
    EXPECT_NE(made.id, ConversationEntry::make(Kind::user, "a", {}).id);
    EXPECT_EQ(made.text, "a");
    EXPECT_EQ(made.at, at("2025-03-04T09:15:07Z"));
}

}  // namespace
}  // namespace dorediz::agent
