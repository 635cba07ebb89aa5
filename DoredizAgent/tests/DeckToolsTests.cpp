/*
 * Runs the deck tools read_deck, write_deck and duplicate_deck by name through a ChatToolExecutor,
 * against a workspace in a temporary folder, and compares the whole text a call hands back. A test
 * seeds cues and decks straight into the workspace, makes a call with JSON arguments, then reads
 * the stored files back. Results are followed through output and isError, workspaceChanged, and
 * events whose undo goes to Workspace::restore. The refusal tests for the two writing tools count
 * or list snapshots before and after, because a refused call has to leave no history either. A
 * shared list fed by the deckMade service shows which calls count as making a deck, and under what
 * source word.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/Iso8601.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;
using testing::slurp;
using testing::spit;

// Shared by the seeded cues and decks. The parse result is dereferenced unchecked, so the text has
// to stay a valid date and time.
const CueRecord::Date created = *platform::parseInternetDateTime("2026-03-01T09:30:00Z");

// Member order matters here: the workspace is built from the folder and the clock, and the
// executor from the workspace and from services(), which captures this. Members are constructed in
// the order they are declared, so moving tools above w would hand it a workspace that does not
// exist yet.
class DeckTools : public ::testing::Test {
  protected:
    // prepare() runs in the body, once all members exist and before a test writes its first cue.
    DeckTools() : w(folder.path(), clock), tools(w, services()) { w.prepare(); }

    // Starts from no services and sets just deckMade, which appends one (id, source) pair per deck
    // made. write_deck reports the source "agent" and duplicate_deck reports "duplicate".
    ToolServices services() {
        ToolServices s = ToolServices::none();
        s.deckMade = [this](std::string id, std::string source) {
            made.emplace_back(std::move(id), std::move(source));
        };
        return s;
    }
    ToolResult call(const std::string& name, const JSONValue& arguments) {
        return tools.execute(FunctionCall("call-1", name, arguments));
    }
    // Takes the arguments as JSON text, so a test can also pass something that is no object, such
    // as null.
    ToolResult call(const std::string& name, const char* json) {
        return call(name, JSONValue::parse(json));
    }
    // Two cues made with the default position lie on the same spot. That gives no overlap report
    // by itself, since a cue has no size until recordSize is called for it.
    void cue(const std::string& id, const std::string& name, std::int64_t x = 64,
             std::int64_t y = 144) {
        // The false is the cue's visibility, followed by no source and no live task; the last
        // argument is the cue's starting data, here none.
        w.writeCue(CueRecord(id, name, "About " + id, x, y, false, std::nullopt, std::nullopt,
                             created, created),
                   "<h1 style=\"font-size:32px\">" + name + "</h1>", std::nullopt);
    }
    // Stored as given, extra keys and all.
    void deckFile(const std::string& id, const std::string& json) {
        // Bypasses Deck::fromContent, so a test decides each key and both times itself.
        spit(w.deckFileURL(id), json);
    }
    // Writes through the workspace and not through a tool, so nothing is added to made. The name
    // is pasted into JSON text as it is: a quote or a backslash in it would break the parse.
    void deck(const std::string& id, const std::string& name, const std::string& slides,
              const std::string& alwaysOn = "[]") {
        // Each deck gets a time one second after the one before it, so the first is at 09:30:01
        // and the second at 09:30:02. With equal times, the order in which error texts list the
        // decks would not be settled by time.
        w.writeDeck(Deck::fromContent(id,
                                      JSONValue::parse(R"({"name": ")" + name +
                                                       R"(", "alwaysOn": )" + alwaysOn +
                                                       R"(, "slides": )" + slides + "}"),
                                      created + std::chrono::seconds(++decksMade), created));
    }
    // Taken before and after a refused call; equal lists mean that no card folder was added or
    // removed.
    std::vector<std::string> cueFolders() const { return Workspace::folderNames(w.cuesURL()); }

    TestFolder folder;
    platform::ManualClock clock;
    Workspace w;
    // Id and source of the decks reported through deckMade, in the order of the reports.
    std::vector<std::pair<std::string, std::string>> made;
    int decksMade = 0;
    ChatToolExecutor tools;
};

// ---- read_deck

TEST_F(DeckTools, ReadDeckOfAMissingDeckNamesTheDecksThereAre) {
    // A missing id, an id that is a number and arguments that are no object at all are read alike,
    // as the empty id.
    for (const char* arguments : {"{}", R"({"id": 7})", "null"}) {
        SCOPED_TRACE(arguments);
        const ToolResult result = call("read_deck", arguments);
        EXPECT_EQ(result.output, "Error: There is no deck '': the user has no decks yet.");
        EXPECT_TRUE(result.isError);
    }
    deck("pitch", "Pitch", "[]");
    deck("intro", "Intro", "[]");
    // This file lies in the decks folder, but its upper-case name is not a valid deck id, so the
    // tool neither finds it nor lists it.
    spit(w.decksURL() / "Shouty.json", R"({"name": "Shouty", "slides": []})");
    // The last id would lead to the real pitch deck if it were joined to the folder path
    // unchecked; it has to fail just like an unknown one. The list names pitch before intro, so it
    // is not alphabetical.
    for (const char* id : {"demo", "Shouty", "../decks/pitch"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(call("read_deck", JSONValue::Object{{"id", id}}).output,
                  std::string("Error: There is no deck '") + id + "'. The decks are pitch, intro.");
    }
}

TEST_F(DeckTools, ReadDeckShowsSlidesAndNamesAndTheCardsThatAreMissing) {
    cue("title", "Title");
    cue("logo", "Logo");
    // One missing cue sits on a slide and the other in alwaysOn, so both places have to be
    // searched. The keys theme, pin and transition are stored extras that the output must leave
    // out.
    deckFile("talk", R"({"name": "Talk", "theme": "x", "alwaysOn": ["logo", "ghost-b"],
        "createdAt": "2026-03-01T09:30:00Z", "updatedAt": "2026-03-01T09:30:00Z",
        "slides": [
          {"cues": [{"id": "title", "pin": 1}, {"id": "ghost-a"}], "notes": "Hello", "transition": "fade"},
          {"cues": [{"id": "title"}, {"id": "logo"}], "hidden": true, "original": "pic", "layout": "strip"}
        ]})");
    const ToolResult result = call("read_deck", R"({"id": "talk"})");
    ASSERT_FALSE(result.isError) << result.output;
    EXPECT_FALSE(result.workspaceChanged);
    const std::string gap =
        "\nNot in the library, so the slides that name them show a gap: ghost-a, ghost-b.";
    // The sentence about missing cues follows the JSON in the same text, so it is checked and cut
    // off first; with it attached the rest would not parse.
    ASSERT_TRUE(result.output.ends_with(gap)) << result.output;
    const std::string json = result.output.substr(0, result.output.size() - gap.size());
    // Keys the file leaves out come back filled in: the first slide gets hidden false, an empty
    // original and the layout camera. A missing cue maps to null, which keeps it apart from a cue
    // with an odd name.
    EXPECT_EQ(JSONValue::parse(json), JSONValue::parse(R"({
        "id": "talk", "name": "Talk", "always_on": ["logo", "ghost-b"],
        "cue_names": {"title": "Title", "ghost-a": null, "logo": "Logo", "ghost-b": null},
        "slides": [
          {"cues": [{"id": "title"}, {"id": "ghost-a"}], "notes": "Hello", "hidden": false,
           "original": "", "layout": "camera"},
          {"cues": [{"id": "title"}, {"id": "logo"}], "notes": "", "hidden": true,
           "original": "pic", "layout": "strip"}
        ]})"));
    // Sorted keys, pretty-printed.
    std::size_t at = 0;
    // Comparing parsed values says nothing about key order, so the text itself is searched. Each
    // search starts where the last key was found, so a key that comes too early is missed and
    // fails the check.
    for (const char* key : {"\"always_on\"", "\"cue_names\"", "\"id\"", "\"name\"", "\"slides\""}) {
        const std::size_t found = json.find(key, at);
        EXPECT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_NE(json.find('\n'), std::string::npos);

    deck("empty", "Empty", "[]");
    // With no cue missing there is no trailing sentence, and the whole output has to parse as
    // JSON.
    const ToolResult bare = call("read_deck", R"({"id": "empty"})");
    EXPECT_EQ(JSONValue::parse(bare.output),
              JSONValue::parse(R"({"id": "empty", "name": "Empty", "always_on": [], "slides": [], "cue_names": {}})"));
}

// ---- write_deck

TEST_F(DeckTools, WriteDeckRefusesBadInputWithTheExactTextAndWritesNothing) {
    // The title cue goes on a slide of the deck other, which makes it that deck's own and sets up
    // the last case.
    cue("title", "Title");
    deck("other", "Other", R"([{"cues": [{"id": "title"}]}])");
    // One character more than the 48 a deck id may have.
    const std::string longID(49, 'a');
    std::string manySlides = "[";
    for (int i = 0; i < 151; ++i) {
        manySlides += i == 0 ? "{}" : ",{}";
    }
    manySlides += "]";
    // Builds the plain ids c0 to c16, seventeen different cues, so the refusal cannot come from a
    // repeated one.
    std::string manyCues = "[";
    for (int i = 0; i < 17; ++i) {
        manyCues += (i == 0 ? "\"c" : ",\"c") + std::to_string(i) + "\"";
    }
    manyCues += "]";
    const JSONValue::Object named{{"id", "talk"}, {"name", "Talk"}};
    // Adds one key to arguments whose id and name are valid, so a refusal has to come from that
    // key. It works on a copy, and the cases do not affect one another.
    const auto with = [&](const char* key, const std::string& json) {
        JSONValue::Object o = named;
        o[key] = JSONValue::parse(json);
        return JSONValue(o);
    };
    // An empty output marks a case whose text comes from the deck model instead of being spelled
    // out here. The rows also fix what wins: a null or number id counts as no id, an empty text is
    // an invalid id, and a bad id is reported even when the name is missing too.
    const struct {
        const char* name;
        JSONValue arguments;
        std::string output;
    } cases[] = {
        {"no object", JSONValue::parse("[1]"), "write_deck needs an id."},
        {"no id", JSONValue::parse(R"({"name": "Talk"})"), "write_deck needs an id."},
        {"null id", JSONValue::parse(R"({"id": null})"), "write_deck needs an id."},
        {"number id", JSONValue::parse(R"({"id": 4})"), "write_deck needs an id."},
        {"upper case", JSONValue::parse(R"({"id": "Talk", "name": "T"})"),
         WorkspaceError::invalidDeckID("Talk").errorDescription()},
        {"leading hyphen", JSONValue::parse(R"({"id": "-talk", "name": "T"})"),
         WorkspaceError::invalidDeckID("-talk").errorDescription()},
        {"49 characters", JSONValue::Object{{"id", longID}, {"name", "T"}},
         "'" + longID + "' is not a valid deck id: lowercase letters, digits and hyphens, up to 48 characters."},
        {"empty id", JSONValue::parse(R"({"id": ""})"),
         "'' is not a valid deck id: lowercase letters, digits and hyphens, up to 48 characters."},
        {"no name", JSONValue::parse(R"({"id": "talk"})"), "A deck needs a name."},
        {"spaces for a name", JSONValue::parse(R"({"id": "talk", "name": "   "})"),
         "A deck needs a name."},
        {"151 slides", with("slides", manySlides),
         ""},
        {"17 cues on a slide", with("slides", R"([{"cues": )" + manyCues + "}]"), ""},
        {"notes over 4000 bytes", with("slides", R"([{"notes": ")" + std::string(4001, 'n') + "\"}]"),
         ""},
        {"a card of another deck", with("slides", R"([{"cues": ["title"]}])"),
         "On another deck's slides: title (Other). A slide's cues belong to its deck alone: copy "
         "it under a new id for this deck."},
    };
    // Counted after the setup, because the point is what the refused calls add and not what the
    // setup may have left.
    const auto history = w.snapshotIDs().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = call("write_deck", c.arguments);
        EXPECT_TRUE(result.isError);
        EXPECT_TRUE(result.events.empty());
        EXPECT_FALSE(result.workspaceChanged);
        ASSERT_TRUE(result.output.starts_with("Error: ")) << result.output;
        if (!c.output.empty()) {
            EXPECT_EQ(result.output, "Error: " + c.output);
        } else {
            // The deck model's own refusal, word for word.
            std::string refusal;
            // Gives the same arguments to Deck::fromContent, so a reworded limit there needs no
            // change here. If it accepted them, refusal would stay empty and the assertion below
            // would stop the test instead of comparing against a bare prefix.
            try {
                (void)Deck::fromContent("talk", c.arguments, created, created);
            } catch (const WorkspaceError& e) {
                refusal = e.errorDescription();
            }
            ASSERT_FALSE(refusal.empty());
            EXPECT_EQ(result.output, "Error: " + refusal);
        }
        // Most rows use the id talk, so a deck stored despite its refusal would show up under this
        // file name.
        EXPECT_FALSE(fs::exists(w.decksURL() / "talk.json"));
    }
    // No refusal, the store's own included, left a snapshot.
    EXPECT_EQ(w.snapshotIDs().size(), history);
    EXPECT_TRUE(made.empty());
}

TEST_F(DeckTools, WriteDeckCreatesADeckAndListsTheCardsStillToWrite) {
    // Leaving out slides is allowed and gives a deck with none, which still gets the line about
    // overlaps.
    const ToolResult empty = call("write_deck", R"({"id": "intro", "name": "Intro"})");
    EXPECT_EQ(empty.output,
              "Created the deck intro \"Intro\": 0 slides.\nNo slide has cues overlapping on camera.");
    ASSERT_EQ(empty.events.size(), 1u);
    EXPECT_EQ(empty.events[0].text, "Made the deck Intro");
    EXPECT_EQ(empty.events[0].deckID, "intro");
    EXPECT_FALSE(empty.events[0].cueID);
    // An undo with existed false stands for something that was not there before, so restoring it
    // removes the deck.
    ASSERT_TRUE(empty.events[0].undo);
    EXPECT_FALSE(empty.events[0].undo->existed);
    EXPECT_TRUE(empty.workspaceChanged);
    EXPECT_EQ(made, (std::vector<std::pair<std::string, std::string>>{{"intro", "agent"}}));

    // Title exists but has no recorded size, which is what puts it under "Not measured yet" in the
    // first case.
    cue("title", "Title");
    // The lines after the first depend on the cues. In the second case a is on two slides but is
    // listed once, and c is found through always_on; as no named cue exists, the overlap line is
    // left out. The wording also changes between one cue and several.
    const struct {
        const char* name;
        const char* arguments;
        std::string output;
    } cases[] = {
        {"one card to write", R"({"id": "one", "name": "One", "slides": [{"cues": ["title", "chart"]}]})",
         "Created the deck one \"One\": 1 slide.\nNot measured yet: title. The render after this "
         "response checks their slides.\nWaiting for the cue chart: write each next with "
         "write_cue, hidden, under exactly that id, and it fills its slide as it lands."},
        {"three cards to write",
         R"({"id": "three", "name": "Three", "always_on": ["c"], "slides": [{"cues": ["a"]}, {"cues": [{"id": "b"}, "a"]}]})",
         "Created the deck three \"Three\": 2 slides.\nWaiting for 3 cues a, b and c: write each "
         "next with write_cue, hidden, under exactly that id, and it fills its slide as it lands."},
        {"every slide a backup",
         R"({"id": "spare", "name": "Spare", "slides": [{"hidden": true}, {"hidden": true}]})",
         "Created the deck spare \"Spare\": 2 slides, 2 of them backups.\nNo slide has cues "
         "overlapping on camera.\nEvery slide is a backup, so the arrow keys and the clicker "
         "reach none of them."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = call("write_deck", c.arguments);
        EXPECT_EQ(result.output, c.output);
        EXPECT_FALSE(result.isError);
    }
    // Plain ids are stored as references.
    const JSONValue stored = JSONValue::parse(slurp(w.decksURL() / "one.json"));
    EXPECT_EQ(*stored.member("slides"),
              JSONValue::parse(R"([{"cues": [{"id": "title"}, {"id": "chart"}], "notes": ""}])"));
}

TEST_F(DeckTools, WriteDeckReportsOverlapsAndTheCameraStrip) {
    // With the sizes below, title covers x 100 to 500 and y 100 to 300, and chart x 150 to 550 and
    // y 150 to 350, so they overlap on the first slide. Side begins at x 1200, clear of title and
    // of the camera strip; on the second slide only title reaches into x 0 to 640.
    cue("title", "Title", 100, 100);
    cue("chart", "Chart", 150, 150);
    cue("side", "Side", 1200, 100);
    w.recordSize("title", 400, 200);
    w.recordSize("chart", 400, 200);
    w.recordSize("side", 300, 200);
    const ToolResult result = call("write_deck", R"({"id": "talk", "name": "Talk", "slides": [
        {"cues": ["title", "chart"]}, {"cues": ["title", "side"], "layout": "strip"}]})");
    // The overlap lines are taken from the workspace, so this test fixes the sentences around them
    // and how many there are, not their own wording.
    const Workspace::SlideOverlaps found = w.slideOverlaps(*w.deck("talk"));
    ASSERT_EQ(found.lines.size(), 1u);
    ASSERT_EQ(found.strip.size(), 1u);
    EXPECT_EQ(result.output,
              "Created the deck talk \"Talk\": 2 slides.\n"
              "Cues on one slide that overlap; move one or split the slide:\n- " + found.lines[0] +
              "\nOn a strip slide the camera fills x 0 to 640, so these cover it; move the "
              "slide's own cues right of x 680, and ask the user before moving one every slide "
              "shares:\n- " + found.strip[0]);
}

TEST_F(DeckTools, WriteDeckReplacesADeckKeepingItsExtrasAndCreationTime) {
    // Times from another year and keys the tool does not know, so that whatever survives the
    // rewrite must have been carried over from this file.
    deckFile("talk", R"({"name": "Old talk", "theme": "night", "alwaysOn": [],
        "createdAt": "2025-01-02T03:04:05Z", "updatedAt": "2025-01-02T03:04:05Z",
        "slides": [{"notes": "a", "transition": "fade", "keep": 1}, {"notes": "b", "transition": "cut"}, {}]})");
    clock.advance(std::chrono::hours(1));
    const ToolResult result = call("write_deck", R"({"id": "talk", "name": "New talk", "ignored": 1,
        "slides": [{"notes": "x", "transition": "wipe"}, {"notes": "y"}]})");
    EXPECT_EQ(result.output,
              "Replaced Old talk (now New talk): was 3 slides, now 2 slides.\nNo slide has cues "
              "overlapping on camera.");
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(result.events[0].text, "Changed the deck New talk");
    ASSERT_TRUE(result.events[0].undo);
    EXPECT_TRUE(result.events[0].undo->existed);
    // Replacing a deck is not making one, so deckMade stays silent.
    EXPECT_TRUE(made.empty());
    const Deck stored = *w.deck("talk");
    EXPECT_EQ(stored.createdAt, *platform::parseInternetDateTime("2025-01-02T03:04:05Z"));
    // The stored theme is kept, while the unknown key ignored from the call is dropped.
    EXPECT_EQ(stored.extra, (JSONValue::Object{{"theme", "night"}}));
    ASSERT_EQ(stored.slides.size(), 2u);
    // Extras are matched by slide position and merged. The first slide had transition fade and
    // keep 1; the call sends wipe, so the result is wipe with keep 1. The second sends no
    // transition and keeps cut. The third slide's place is gone.
    EXPECT_EQ(stored.slides[0].extra, (JSONValue::Object{{"transition", "wipe"}, {"keep", 1}}));
    EXPECT_EQ(stored.slides[1].extra, (JSONValue::Object{{"transition", "cut"}}));
    EXPECT_EQ(stored.slides[1].notes, "y");

    // Same name, no slides: the size words of zero, no "(now".
    EXPECT_EQ(call("write_deck", R"({"id": "talk", "name": "New talk"})").output,
              "Replaced New talk: was 2 slides, now 0 slides.\nNo slide has cues overlapping on camera.");
    // The undo of the first change brings the old deck back.
    w.restore(*result.events[0].undo);
    // This undo goes back past the second rewrite as well, straight to the deck as it was before
    // the first.
    EXPECT_EQ(w.deck("talk")->name, "Old talk");
}

TEST_F(DeckTools, WriteDeckTakesTheSlideOnCameraOffOnlyWhenItMoved) {
    for (const char* id : {"a", "b", "c", "d", "e"}) {
        cue(id, std::string("Card ") + id);
    }
    const char* original = R"({"id": "talk", "name": "Talk", "slides": [
        {"cues": ["a"]}, {"cues": ["b"]}, {"cues": ["c"]}, {"cues": ["d"]}]})";
    // Slide 4 is the one on camera. It may stay when another slide changes, but has to go when its
    // own cues differ or its place no longer exists.
    const struct {
        const char* name;
        const char* rewrite;
        bool stays;
    } cases[] = {
        {"another slide changed", R"({"id": "talk", "name": "Talk", "slides": [
            {"cues": ["a"]}, {"cues": ["e"]}, {"cues": ["c"]}, {"cues": ["d"]}]})", true},
        {"slide 4 holds other cues", R"({"id": "talk", "name": "Talk", "slides": [
            {"cues": ["a"]}, {"cues": ["b"]}, {"cues": ["c"]}, {"cues": ["e"]}]})", false},
        {"slide 4 is gone", R"({"id": "talk", "name": "Talk", "slides": [
            {"cues": ["a"]}, {"cues": ["b"]}, {"cues": ["c"]}]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the four original slides back at the start of each round, since the round before
        // has rewritten the deck.
        ASSERT_FALSE(call("write_deck", original).isError);
        // The index counts from zero, so 3 is slide 4, the one holding cue d.
        w.showSlide(3, *w.deck("talk"));
        ASSERT_TRUE(fs::exists(w.slideURL()));
        const ToolResult result = call("write_deck", c.rewrite);
        EXPECT_FALSE(result.isError) << result.output;
        EXPECT_EQ(fs::exists(w.slideURL()), c.stays);
        // In the first case the slide is still showing; clearing it keeps the next round from
        // starting with a slide on camera.
        w.writeSlide(std::nullopt);
    }
}

// Makes removing a file fail for as long as it lives: the file is marked immutable, which binds
// the superuser too; where that mark is not allowed (a user without the capability), its
// folder is made unwritable instead.
class Unremovable {
  public:
    // The current flags are read first and the immutable one is added to them, so the others are
    // kept. If opening the file or reading its flags fails, immutable_ stays false and the folder
    // is tried instead.
    explicit Unremovable(const fs::path& file) : file_(file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) ::close(fd);
        // Removing a file needs write permission on its folder, not on the file. The superuser
        // passes that check regardless, so for it the folder is left alone and holds() answers
        // false.
        if (!immutable_ && ::geteuid() != 0) {
            fs::permissions(file.parent_path(), fs::perms::owner_write, fs::perm_options::remove);
            unwritable_ = true;
        }
    }
    // Takes back just what the constructor managed to set. Without this the file would stay
    // unremovable, and the later restore and the clean-up of the test folder would run into it.
    ~Unremovable() {
        if (immutable_) {
            const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        }
        if (unwritable_) {
            fs::permissions(file_.parent_path(), fs::perms::owner_write, fs::perm_options::add);
        }
    }
    // False means that removal would still succeed, so a test has to ask before it relies on the
    // failure.
    bool holds() const { return immutable_ || unwritable_; }

  private:
    fs::path file_;
    // At most one of the two is set, because the folder is tried only after the flag has failed.
    bool immutable_ = false;
    bool unwritable_ = false;
};

TEST_F(DeckTools, AFailureAfterTheDeckIsStoredStillHandsBackItsUndo) {
    cue("a", "Card a");
    cue("b", "Card b");
    ASSERT_FALSE(call("write_deck", R"({"id": "talk", "name": "Talk", "slides": [{"cues": ["a"]}]})").isError);
    // Puts slide.json in place; it has to exist before Unremovable can open and mark it.
    w.showSlide(0, *w.deck("talk"));
    // Lives outside the block so that the hold is released before the undo is restored.
    std::optional<ToolResult> result;
    {
        // slide.json cannot be removed once the slide it shows has moved.
        const Unremovable held(w.slideURL());
        if (!held.holds()) {
            GTEST_SKIP() << "this file system cannot keep the superuser from removing a file";
        }
        // Slide 1 changes from cue a to cue b while it is on camera, so the tool stores the deck
        // and then tries to remove slide.json, which fails.
        result = call("write_deck", R"({"id": "talk", "name": "Talk", "slides": [{"cues": ["b"]}]})");
    }
    EXPECT_TRUE(result->isError);
    EXPECT_TRUE(result->output.starts_with("Error: ")) << result->output;
    // An error here does not mean that nothing happened: the new deck is on disk, so the change
    // and its event must be reported, or the user could not take it back.
    EXPECT_TRUE(result->workspaceChanged);
    ASSERT_EQ(result->events.size(), 1u);
    EXPECT_EQ(result->events[0].text, "Changed the deck Talk");
    ASSERT_TRUE(result->events[0].undo);
    EXPECT_EQ(w.deck("talk")->slides[0].cueIDs(), std::vector<std::string>{"b"});
    w.restore(*result->events[0].undo);
    EXPECT_EQ(w.deck("talk")->slides[0].cueIDs(), std::vector<std::string>{"a"});
}

// ---- duplicate_deck

class DuplicateDeck : public DeckTools {
  protected:
    // Three slides: agenda on the first and last, chart-2 and a missing card on the second,
    // the logo always on and the third slide's original picture shared.
    DuplicateDeck() {
        // Fills the fields a copy has to carry or reset: visible, source, live task, data and a
        // style whose selectors name the cue's own id.
        w.writeCue(CueRecord("agenda", "Agenda", "Items", 80, 120, true, "plan.pdf",
                             "Follow the items", created, created),
                   "<style>#cue-agenda h1{font-size:40px} #cue-agenda p{margin:0}</style>"
                   "<div><h1 style=\"font-size:32px\">Plan</h1></div>",
                   JSONValue::parse(R"({"items": [{"label": "Intro", "state": "todo"}]})"));
        w.writeCueProgress("agenda",
                           JSONValue::parse(R"({"items": [{"label": "Intro", "state": "done"}]})"));
        // Only agenda gets a size, so its copy must have one and the copy of chart-2 must not.
        w.recordSize("agenda", 500, 300);
        cue("chart-2", "Chart");
        cue("logo", "Logo");
        cue("pic", "Picture");
        deck("talk", "Talk", R"([{"cues": [{"id": "agenda", "pin": true}, {"id": "logo"}], "notes": "Hi"},
            {"cues": [{"id": "chart-2"}, {"id": "ghost"}], "hidden": true},
            {"cues": [{"id": "agenda"}], "original": "pic", "layout": "strip", "transition": "fade"}])",
             R"(["logo"])");
        made.clear();
    }
};

TEST_F(DuplicateDeck, CopiesEveryCardRescopedAndSharesTheAlwaysOnCues) {
    // Kept as raw text, so that even a reordered key or a new time in the source deck would show
    // at the end.
    const auto before = slurp(w.decksURL() / "talk.json");
    const ToolResult result =
        call("duplicate_deck", R"({"id": "talk", "new_id": "talk-b", "name": "Talk B"})");
    ASSERT_FALSE(result.isError) << result.output;
    // A trailing number is counted up: agenda has none and becomes agenda-2, while chart-2 becomes
    // chart-3 and not chart-2-2. Agenda is on two slides and is still copied once.
    EXPECT_EQ(result.output,
              "Made the deck talk-b \"Talk B\" from Talk: 3 slides, 1 of them backup.\n"
              "Copied for it, so changing these never changes Talk: agenda \u2192 agenda-2, "
              "chart-2 \u2192 chart-3.\n"
              "Shared with Talk, always on: logo.\n"
              "Not in the library, so not copied: ghost.");
    EXPECT_TRUE(result.workspaceChanged);
    // The deck's event comes first, then one for each copied card in the order the slides name
    // them.
    ASSERT_EQ(result.events.size(), 3u);
    EXPECT_EQ(result.events[0].text, "Made the deck Talk B from Talk");
    EXPECT_EQ(result.events[0].deckID, "talk-b");
    EXPECT_FALSE(result.events[0].cueID);
    EXPECT_EQ(result.events[1].text, "Copied Agenda for Talk B");
    EXPECT_EQ(result.events[1].cueID, "agenda-2");
    EXPECT_EQ(result.events[2].text, "Copied Chart for Talk B");
    EXPECT_EQ(result.events[2].cueID, "chart-3");
    for (const ToolEvent& event : result.events) {
        ASSERT_TRUE(event.undo);
        EXPECT_FALSE(event.undo->existed);
    }
    EXPECT_EQ(made, (std::vector<std::pair<std::string, std::string>>{{"talk-b", "duplicate"}}));

    const CueRecord copy = *w.cue("agenda-2");
    EXPECT_EQ(copy.name, "Agenda");
    EXPECT_EQ(copy.summary, "Items");
    EXPECT_EQ(copy.x, 80);
    EXPECT_EQ(copy.y, 120);
    EXPECT_EQ(copy.source, "plan.pdf");
    EXPECT_EQ(copy.liveTask, "Follow the items");
    // The source card is visible; the copy starts hidden, so duplicating a deck puts nothing new
    // on screen.
    EXPECT_FALSE(copy.visible);
    EXPECT_EQ(copy.width, 500);
    EXPECT_EQ(copy.height, 300);
    // Both selectors follow the new id. Left as they were, they would style the agenda card and
    // not its copy.
    EXPECT_EQ(*w.cueHTML("agenda-2"),
              "<style>#cue-agenda-2 h1{font-size:40px} #cue-agenda-2 p{margin:0}</style>"
              "<div><h1 style=\"font-size:32px\">Plan</h1></div>");
    // The copy starts where the card starts, not where the call has taken it.
    EXPECT_EQ(*w.cueData("agenda-2"),
              JSONValue::parse(R"({"items": [{"label": "Intro", "state": "todo"}]})"));
    EXPECT_FALSE(w.cue("chart-3")->width);
    // Logo is on the first slide too, but being always on makes it shared, so no copy may exist.
    EXPECT_FALSE(w.cue("logo-2"));

    const Deck copied = *w.deck("talk-b");
    const Deck source = *w.deck("talk");
    EXPECT_EQ(copied.name, "Talk B");
    EXPECT_EQ(copied.alwaysOn, std::vector<std::string>{"logo"});
    ASSERT_EQ(copied.slides.size(), 3u);
    EXPECT_EQ(copied.slides[0].cueIDs(), (std::vector<std::string>{"agenda-2", "logo"}));
    EXPECT_EQ(copied.slides[0].cues[0].extra, (JSONValue::Object{{"pin", true}}));
    EXPECT_EQ(copied.slides[0].notes, "Hi");
    // A cue that is not in the library keeps its id, and the gap on the slide is copied with it.
    EXPECT_EQ(copied.slides[1].cueIDs(), (std::vector<std::string>{"chart-3", "ghost"}));
    EXPECT_TRUE(copied.slides[1].hidden);
    EXPECT_EQ(copied.slides[2].cueIDs(), std::vector<std::string>{"agenda-2"});
    // The original picture stays shared: its id is kept, and pic is not among the copied cards.
    EXPECT_EQ(copied.slides[2].original, "pic");
    EXPECT_EQ(copied.slides[2].layout, Deck::Layout::strip);
    EXPECT_EQ(copied.slides[2].extra, source.slides[2].extra);
    EXPECT_EQ(slurp(w.decksURL() / "talk.json"), before);

    // Undoing the deck event removes the new deck; a card event removes its copy.
    w.restore(*result.events[0].undo);
    EXPECT_FALSE(w.deck("talk-b"));
    // The undos are independent: taking back the deck leaves its copied cards, and each of them
    // goes with its own event.
    w.restore(*result.events[1].undo);
    EXPECT_FALSE(w.cue("agenda-2"));
}

TEST_F(DuplicateDeck, RefusesBeforeWritingAnything) {
    deck("spare", "Spare deck", "[]");
    // Each row spoils one argument and keeps the others valid, so the text can be tied to that
    // argument. A name of spaces, a newline and a tab counts as no name.
    const struct {
        const char* name;
        const char* arguments;
        std::string output;
    } cases[] = {
        {"no id", R"({"new_id": "x", "name": "X"})",
         "Error: There is no deck ''. The decks are talk, spare."},
        {"an unknown id", R"({"id": "demo", "new_id": "x", "name": "X"})",
         "Error: There is no deck 'demo'. The decks are talk, spare."},
        {"no new_id", R"({"id": "talk", "name": "X"})",
         "Error: '' is not a valid deck id: lowercase letters, digits and hyphens, up to 48 characters."},
        {"an upper-case new_id", R"({"id": "talk", "new_id": "Talk-2", "name": "X"})",
         "Error: 'Talk-2' is not a valid deck id: lowercase letters, digits and hyphens, up to 48 characters."},
        {"the source again", R"({"id": "talk", "new_id": "talk", "name": "X"})",
         "Error: There is already a deck talk (\"Talk\"). Pick another new_id."},
        {"an existing deck", R"({"id": "talk", "new_id": "spare", "name": "X"})",
         "Error: There is already a deck spare (\"Spare deck\"). Pick another new_id."},
        {"a blank name", R"({"id": "talk", "new_id": "talk-b", "name": " \n\t"})",
         "Error: duplicate_deck needs a name."},
        {"no name", R"({"id": "talk", "new_id": "talk-b"})", "Error: duplicate_deck needs a name."},
    };
    // Taken after the spare deck is written, so that deck is part of the state that must not
    // change.
    const auto cues = cueFolders();
    const auto history = w.snapshotIDs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = call("duplicate_deck", c.arguments);
        EXPECT_EQ(result.output, c.output);
        EXPECT_TRUE(result.isError);
        EXPECT_TRUE(result.events.empty());
        EXPECT_FALSE(result.workspaceChanged);
    }
    EXPECT_EQ(cueFolders(), cues);
    EXPECT_EQ(w.snapshotIDs(), history);
    EXPECT_EQ(w.deckIDs().size(), 2u);
    EXPECT_TRUE(made.empty());
}

TEST_F(DuplicateDeck, AnUnreadableCardStopsTheCopyBeforeAnythingIsWritten) {
    // The card keeps its folder but loses its HTML. That differs from ghost, which is not in the
    // library and is merely skipped: a card that exists and cannot be read stops the whole copy.
    fs::remove(w.cueFolderURL("chart-2") / "cue.html");
    const auto cues = cueFolders();
    const auto history = w.snapshotIDs();
    const ToolResult result =
        call("duplicate_deck", R"({"id": "talk", "new_id": "talk-b", "name": "Talk B"})");
    EXPECT_TRUE(result.isError);
    EXPECT_EQ(result.output, "Error: These cards of Talk cannot be read, so nothing was copied: chart-2.");
    EXPECT_TRUE(result.events.empty());
    EXPECT_FALSE(result.workspaceChanged);
    // Agenda comes before chart-2 and is readable, so unchanged folders show that the cards are
    // read before the first copy is written.
    EXPECT_EQ(cueFolders(), cues);
    EXPECT_EQ(w.snapshotIDs(), history);
    EXPECT_FALSE(w.deck("talk-b"));
    EXPECT_TRUE(made.empty());
}

TEST_F(DuplicateDeck, ARefusedDeckNameIsRefusedBeforeAnyCardIsCopied) {
    // One character over the limit of 200.
    const std::string name(201, 'n');
    const auto history = w.snapshotIDs();
    const ToolResult result = call(
        "duplicate_deck", JSONValue::Object{{"id", "talk"}, {"new_id", "talk-b"}, {"name", name}});
    EXPECT_EQ(result.output, "Error: The deck's name is 201 characters; the limit is 200.");
    EXPECT_TRUE(result.isError);
    EXPECT_FALSE(result.workspaceChanged);
    EXPECT_TRUE(result.events.empty());
    // These are the ids the copies would have been given, as in the successful case above.
    EXPECT_FALSE(w.cue("agenda-2"));
    EXPECT_FALSE(w.cue("chart-3"));
    EXPECT_FALSE(w.deck("talk-b"));
    EXPECT_EQ(w.snapshotIDs(), history);
    EXPECT_TRUE(made.empty());
}

}  // namespace
}  // namespace dorediz::agent
