// The card stage's parts and the progress file on their own: jobs, what a builder is given,
// acceptance, the answer's wording, and what a later run takes back from the progress file.
#include <gtest/gtest.h>

#include "DoredizAgent/tests/DeckPipelineTesting.h"
#include "platform/system/AtomicFile.h"

namespace dorediz::agent {
namespace {

using Entry = DeckPipeline::Entry;
using Job = DeckPipeline::Job;
using tools::ScriptedModelServer;

// The point and the hand-off are derived from the slide number, so slide 4 gives "point 4" and
// "then 4", and a wrong neighbour or order shows in the text itself.
Entry card(std::int64_t from, std::string section) {
    return Entry{{from}, "statement", "point " + std::to_string(from), std::move(section),
                 "then " + std::to_string(from), false};
}

// In the first case A (2) and B (1) merge to 3, C (7) and D (1) merge to 8, and that 8 is cut into
// 4 and 4. Twelve cards still fit two jobs of 6, while thirteen take three, of 5, 5 and 3. The
// last case shows that sections of 3 stay apart, that a section name may come back, and that the
// backups get a job of their own after the cards.
TEST(DeckPipelineJobs, SmallSectionsMergeAndLargeOnesAreCutIntoEvenPieces) {
    struct Case {
        std::vector<std::pair<std::string, int>> sections;
        std::size_t backups;
        std::vector<std::pair<std::string, std::size_t>> jobs;
    };
    const std::vector<Case> cases = {
        {{{"A", 2}, {"B", 1}, {"C", 7}, {"D", 1}}, 0, {{"A + B", 3}, {"C + D", 4}, {"C + D", 4}}},
        {{{"A", 1}}, 0, {{"A", 1}}},
        {{{"A", 1}, {"B", 1}}, 0, {{"A + B", 2}}},
        {{{"A", 3}, {"B", 1}}, 0, {{"A + B", 4}}},
        {{{"A", 7}}, 0, {{"A", 4}, {"A", 3}}},
        {{{"A", 12}}, 0, {{"A", 6}, {"A", 6}}},
        {{{"A", 13}}, 0, {{"A", 5}, {"A", 5}, {"A", 3}}},
        {{{"A", 3}, {"B", 3}, {"A", 3}}, 2, {{"A", 3}, {"B", 3}, {"A", 3}, {"the backups", 2}}},
    };
    for (const auto& c : cases) {
        std::string name;
        DeckPipeline::Outline outline;
        std::int64_t slide = 1;
        for (const auto& [section, count] : c.sections) {
            name += section + std::to_string(count) + " ";
            for (int i = 0; i < count; ++i) outline.cards.push_back(card(slide++, section));
        }
        for (std::size_t i = 0; i < c.backups; ++i) {
            Entry backup = card(slide++, "talk");
            backup.hidden = true;
            outline.backups.push_back(backup);
        }
        SCOPED_TRACE(name);
        const auto jobs = DeckPipeline::jobs(outline);
        std::vector<std::pair<std::string, std::size_t>> got;
        std::vector<std::int64_t> all;
        for (const auto& job : jobs) {
            got.emplace_back(job.name, job.entries.size());
            all.insert(all.end(), job.entries.begin(), job.entries.end());
        }
        EXPECT_EQ(got, c.jobs);
        // The sizes in got are already checked, so this walk shows that the indices read 0, 1, 2
        // and so on through all jobs: no entry is skipped, repeated or moved. In the last case the
        // cards are 0 to 8 and the backups 9 and 10.
        for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<std::int64_t>(i));
    }
}

// Holds a pipeline that stands just before the card stage, its outline filled in by hand. Entries
// 0 to 8 are the cards of slides 1 to 9, three each in Open, Middle and Close, and entry 9 is a
// hidden backup of slide 10. An entry's index is one less than its slide number, which the
// expected texts rely on.
class PipelineCards : public testing::PipelineDeck {
  protected:
    void SetUp() override {
        importDeck();
        p = pipeline(server);
        // The order from here on matters: the writer is made from p->source, which must be filled
        // by then, and resume() compares the stored talk with p->talk, so the talk is set before
        // it.
        prepareStages(*p);
        p->talk = {20, "the board", ""};
        p->writer.emplace(w, *p->source);
        p->writer->freshIDs = true;
        p->resume();
        for (std::int64_t n = 1; n <= 9; ++n)
            p->outline.cards.push_back(card(n, n <= 3 ? "Open" : n <= 6 ? "Middle" : "Close"));
        Entry backup = card(10, "talk");
        backup.hidden = true;
        p->outline.backups.push_back(backup);
    }

    // The title goes into the JSON text twice and unescaped, so it must hold no quote or
    // backslash.
    static std::string builderCard(std::int64_t from, const std::string& title, bool hidden = false) {
        return R"({"from": [)" + std::to_string(from) + R"(], "title": ")" + title +
               R"(", "hidden": )" + (hidden ? "true" : "false") +
               R"(, "notes": "", "card": {"type": "statement", "title": ")" + title +
               R"(", "line": "Revenue grew in every region"}})";
    }

    ScriptedModelServer server;
    std::unique_ptr<DeckPipeline> p;
};

// builderContent() returns a fixed layout that is taken apart here: item 0 is the whole plan, item
// 1 the job's section, then come a text and a picture for each entry, and last the instruction.
TEST_F(PipelineCards, ABuilderGetsThePlanItsSectionWithItsNeighboursAndItsSlidesWithPictures) {
    struct Case {
        Job job;
        std::vector<std::string> lines;
    };
    // Neighbours come from the whole plan: Middle starts at entry 3, so its text names card 3
    // before it and card 7 after it. Close has no card after it although entry 9 follows, since
    // that is a backup, and the backups' own job names no neighbours and shows no hand-off.
    const std::vector<Case> cases = {
        {{"Open", {0, 1, 2}},
         {"Your section: Open (cards 1 to 3 of 9).", "The card after yours: card 4: point 4",
          "Your cards, in order:", "1. card 1, from [1], statement: point 1 -> hand-off: then 1"}},
        {{"Middle", {3, 4, 5}},
         {"Your section: Middle (cards 4 to 6 of 9).",
          "The card before yours: card 3: point 3 -> then 3",
          "The card after yours: card 7: point 7", "Your cards, in order:"}},
        {{"Close", {6, 7, 8}},
         {"Your section: Close (cards 7 to 9 of 9).",
          "The card before yours: card 6: point 6 -> then 6", "Your cards, in order:"}},
        {{"the backups", {9}},
         {"Your section: the backups (hidden, no notes needed).", "Your cards, in order:",
          "1. backup B1, from [10], statement: point 10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job.name);
        const auto content = p->builderContent(c.job);
        EXPECT_EQ(*content.front().stringMember("text"), p->outlineText());
        const std::string section = *content[1].stringMember("text");
        std::string expected;
        for (const auto& line : c.lines) expected += line + "\n";
        EXPECT_EQ(section.substr(0, expected.size()), expected);
        EXPECT_NE(section.find("\n\nThe file's slides for your cards, as the app read them, each "
                               "with its picture:\n\n" +
                               p->header),
                  std::string::npos);
        std::size_t sections = 0, pictures = 0;
        // Leaves out the plan and the section in front and the instruction at the end. For a job
        // of three entries this walks items 2 to 7, three texts and three pictures.
        for (std::size_t i = 2; i + 1 < content.size(); ++i) {
            if (content[i].stringMember("image_url")) ++pictures;
            else ++sections;
        }
        EXPECT_EQ(sections, c.job.entries.size());
        EXPECT_EQ(pictures, c.job.entries.size());
        EXPECT_EQ(*content.back().stringMember("text"),
                  "Write your " + std::to_string(c.job.entries.size()) +
                      " cards, in order, each with the from and hidden given.");
    }
}

// The last argument of accept() lists the positions within the job that are wanted. A refusal
// carries such a position, counted from 0, beside a text that counts from 1.
TEST_F(PipelineCards, AcceptanceTakesCardsByPositionOrBySlidesAndRefusesWhatTheChecksFind) {
    const Job job{"Open", {0, 1, 2}};
    {
        SCOPED_TRACE("as many cards as entries, in another order: by position");
        // The cards claim slides 3, 2 and 1, and the first calls itself hidden. Three cards for
        // three entries go by position, so the one that says slide 3 becomes entry 0. The last is
        // refused, as position 2 and "card 3".
        const auto answer = JSONValue::parse(R"({"slides": [)" + builderCard(3, "Slide 1", true) +
                                             "," + builderCard(2, "Slide 2") + "," +
                                             builderCard(1, "Quantum bananas") + "]}");
        const auto refusals = testing::await(p->accept(answer, job, {0, 1, 2}));
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0].position, 2);
        EXPECT_TRUE(refusals[0].text.starts_with("card 3")) << refusals[0].text;
        ASSERT_TRUE(p->cards.count(0));
        // The plan's slides and flag replace what the builder wrote.
        EXPECT_EQ(p->cards.at(0).slide.from, std::vector<std::int64_t>{1});
        EXPECT_FALSE(p->cards.at(0).slide.hidden);
        // An accepted card is in the workspace as a cue and in the progress under its index as
        // text. The stored card has the plan's [1] and not the builder's [3], so a resume reads
        // the corrected form.
        EXPECT_TRUE(w.cue(p->cards.at(0).cue));
        const auto stored = p->progress.at("entries").member("0");
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored->stringMember("cue"), p->cards.at(0).cue);
        EXPECT_EQ(stored->member("card")->member("from")->text(), "[1]");
    }
    {
        SCOPED_TRACE("fewer cards: matched by their slides exactly");
        const Job two{"Middle", {3, 4, 5}};
        // Entry 4 now draws on slides 5 and 6. The answer's [6, 5] does not fill it, and the
        // refusal says the card is missing. Slide 4's card is taken for entry 3 although it comes
        // second in the answer.
        p->outline.cards[4].from = {5, 6};
        const auto answer = JSONValue::parse(
            R"({"slides": [{"from": [6, 5], "title": "x", "card": {}}, )" +
            builderCard(4, "Slide 4") + "]}");
        // Position 2 is left out: only the given positions are taken.
        const auto refusals = testing::await(p->accept(answer, two, {0, 1}));
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0], (DeckPipeline::Refusal{1, "card 2: missing from your answer."}));
        EXPECT_TRUE(p->cards.count(3));
    }
}

// The state that answer() reads is set by hand. The first case lacks entry 3, which is named as
// slide 4. The second has no stopError and gets the general reason, while the third shows its own
// text in the brackets and checks the singular "1 card".
TEST_F(PipelineCards, TheAnswerCountsWhatWasMadeAndSaysWhetherItStopped) {
    struct Case {
        std::set<std::int64_t> made;
        bool finished;
        std::optional<std::string> stopError;
        std::vector<std::string> lines;  // the second and third output lines
        std::string event;
    };
    std::vector<std::int64_t> all;
    for (std::int64_t i = 0; i < 9; ++i) all.push_back(i);
    const std::vector<Case> cases = {
        {{0, 1, 2, 4, 5, 6, 7, 8}, true, std::nullopt,
         {"The file's slide 4 is on camera as its own page: its card could not be made.",
          "What the deck lacks, as the plan read it: no ask; old figures."},
         "Built Talk: 8 cards on camera"},
        {{0, 1, 2, 3, 4, 5, 6}, false, std::nullopt,
         {"The file's slides 8, 9 still show their own page.",
          "It stopped early (the model could not be reached); build_deck again resumes, keeping "
          "the cards made."},
         "Partly built Talk: 7 cards on camera"},
        {{0}, false, std::string("connection refused"),
         {"The file's slides 2, 3, 4, 5, 6, 7, 8, 9 still show their own page.",
          "It stopped early (connection refused); build_deck again resumes, keeping the cards "
          "made."},
         "Partly built Talk: 1 card on camera"},
    };
    p->outline.gaps = {"no ask", "old figures"};
    const UndoToken token = w.snapshotDeck("talk");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        p->cards.clear();
        for (auto e : c.made) p->cards[e] = {*DeckPipeline::slide(JSONValue::parse(
                                                  R"({"from": [1], "card": {"type": "statement"}})")),
                                              "x"};
        p->stopError = c.stopError;
        p->fellBack.clear();
        // In the first case this leaves entries 3 and 9, so the fallback count below is 10 - 8 =
        // 2.
        for (std::int64_t e = 0; e < 10; ++e)
            if (!c.made.count(e)) p->fellBack[e] = "builder: no answer";
        const ToolResult result = p->answer(token, c.finished);
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (true) {
            const auto end = result.output.find('\n', start);
            // On the last line end is npos, and npos - start is still more than what is left, so
            // substr() takes the rest. The break comes only after that line is stored.
            lines.push_back(result.output.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[0], std::string(c.finished ? "Built" : "Stopped building") +
                                " Talk from talk.pptx: 30 slides on camera, 0 backup cards, and "
                                "0 more backups showing the file's own page.");
        EXPECT_EQ(lines[1], c.lines[0]);
        EXPECT_EQ(lines[2], c.lines[1]);
        EXPECT_EQ(result.events.at(0).text, c.event);
        EXPECT_EQ(result.events[0].undo, token);
        EXPECT_EQ(p->summary.built, c.finished);
        // The backup (entry 9) falls back too and counts with the cards.
        EXPECT_EQ(p->summary.fallbacks, static_cast<std::int64_t>(10 - c.made.size()));
    }
}

// A stored build written by hand, then a fresh pipeline's resume of it.
class PipelineResume : public PipelineCards {
  protected:
    // The new pipeline shares the workspace and the talk with p but has no outline set by hand, so
    // the cards and the outline found in it came from the file.
    std::unique_ptr<DeckPipeline> resumed(const JSONValue& stored) {
        std::filesystem::create_directories(p->progressURL().parent_path());
        testing::writeFile(p->progressURL(), stored.text(true));
        auto fresh = pipeline(server);
        prepareStages(*fresh);
        fresh->talk = p->talk;
        fresh->resume();
        return fresh;
    }
    // SetUp fills p->outline directly, so it is added to a copy of the progress here to make a
    // document with both a plan and cards.
    JSONValue document() const {
        JSONValue::Object d(p->progress.begin(), p->progress.end());
        d["outline"] = p->outline.json();
        return JSONValue(std::move(d));
    }
};

// Each changed case differs in one key from a document that the first case proves is taken back. A
// mismatch discards the whole build, the outline as well as the cards.
TEST_F(PipelineResume, OnlyTheSameFileContentAndTalkAreTakenBack) {
    // cue holds what accept() returns, the refusals, so empty means that the card of entry 0 was
    // taken.
    const auto cue = testing::await(p->accept(JSONValue::parse(R"({"slides": [)" +
                                                               builderCard(1, "Slide 1") + "]}"),
                                              Job{"Open", {0}}, {0}));
    ASSERT_TRUE(cue.empty());
    const JSONValue good = document();
    struct Case {
        const char* name;
        std::function<void(JSONValue::Object&)> change;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](JSONValue::Object&) {}, true},
        {"other asks", [](JSONValue::Object& d) {
             d["talk"] = JSONValue::parse(R"({"minutes": 20, "audience": "the board", "asks": "x"})");
         }, false},
        {"no file name", [](JSONValue::Object& d) { d.erase("file"); }, false},
        {"file name not text", [](JSONValue::Object& d) { d["file"] = 3; }, false},
        {"other file content", [](JSONValue::Object& d) { d["sha256"] = std::string(64, '0'); },
         false},
        {"no file digest", [](JSONValue::Object& d) { d.erase("sha256"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JSONValue::Object d = *good.object();
        c.change(d);
        const auto fresh = resumed(JSONValue(d));
        EXPECT_EQ(fresh->summary.resumed, c.taken);
        EXPECT_EQ(fresh->cards.count(0), c.taken ? 1u : 0u);
        EXPECT_EQ(fresh->progress.count("outline"), c.taken ? 1u : 0u);
    }
}

// Keys are read as numbers: 007 is entry 7 and +2 is entry 2, while -1, x and 10 name none of the
// ten entries and are dropped. A card counts only while its cue is in the workspace, and then it
// wins over a fallback stored beside it, as for 0. With the cue gone the fallback is used, as for
// 3. Entry 4 has neither, so it is in no map after the resume.
TEST_F(PipelineResume, EntriesAreTakenBackByTheirIndexWhenTheirCueOrFallbackStillHolds) {
    ASSERT_TRUE(testing::await(p->accept(JSONValue::parse(R"({"slides": [)" +
                                                          builderCard(1, "Slide 1") + "]}"),
                                         Job{"Open", {0}}, {0}))
                    .empty());
    const std::string cue = p->cards.at(0).cue;
    JSONValue::Object d = *document().object();
    const JSONValue accepted = *d.at("entries").member("0");
    JSONValue::Object entries;
    entries["007"] = JSONValue::parse(R"({"fallback": "builder: no answer"})");
    entries["-1"] = JSONValue::parse(R"({"fallback": "negative"})");
    entries["x"] = JSONValue::parse(R"({"fallback": "not a number"})");
    entries["10"] = JSONValue::parse(R"({"fallback": "one past the last entry"})");
    entries["+2"] = accepted;  // a card and no fallback
    JSONValue::Object both = *accepted.object();
    both["fallback"] = "refused after repair: x";
    entries["0"] = JSONValue(both);
    entries["3"] = JSONValue::parse(R"({"cue": "gone-card", "card": {"from": [4]},
                                        "fallback": "refused after repair: y"})");
    entries["4"] = JSONValue::parse(R"({"cue": "gone-card", "card": {"from": [5]}})");
    entries["5"] = JSONValue::parse(R"("not an object")");
    d["entries"] = JSONValue(entries);
    d["kept"] = "a key this version does not know";
    const auto fresh = resumed(JSONValue(d));
    ASSERT_TRUE(fresh->summary.resumed);
    // These are entries 0 and 2. They share one cue because the value under +2 is a copy of entry
    // 0's.
    EXPECT_EQ(fresh->cards.size(), 2u);
    EXPECT_EQ(fresh->cards.at(0).cue, cue);
    EXPECT_EQ(fresh->cards.at(2).cue, cue);
    EXPECT_EQ(fresh->fellBack, (std::map<std::int64_t, std::string>{
                                   {3, "refused after repair: y"}, {7, "builder: no answer"}}));
    // The key must outlive both the reading and the writing of the file.
    fresh->save();
    const auto written = JSONValue::parse(testing::readFile(fresh->progressURL()));
    EXPECT_EQ(*written.stringMember("kept"), "a key this version does not know");
}

// The content outside is a document that fits this file and talk, so it would be taken back if it
// were reached. A resume that finds nothing is therefore down to the link, not to a mismatch.
TEST_F(PipelineResume, AProgressFileOrFolderThatIsALinkIsNeitherReadNorWrittenThrough) {
    ASSERT_TRUE(testing::await(p->accept(JSONValue::parse(R"({"slides": [)" +
                                                          builderCard(1, "Slide 1") + "]}"),
                                         Job{"Open", {0}}, {0}))
                    .empty());
    const std::string good = document().text(true);
    const auto folder = p->progressURL().parent_path();
    for (const bool folderLinked : {false, true}) {
        SCOPED_TRACE(folderLinked ? ".deck-builds is a link" : "the progress file is a link");
        platform::testing::TestFolder elsewhere;
        const auto outside = elsewhere.path() / p->progressURL().filename();
        testing::writeFile(outside, good);
        // Creating a link fails where something already stands, so the folder of SetUp or of the
        // round before goes first. remove_all() would delete a link itself and not what it points
        // to.
        std::filesystem::remove_all(folder);
        if (folderLinked) {
            std::filesystem::create_directory_symlink(elsewhere.path(), folder);
        } else {
            std::filesystem::create_directories(folder);
            std::filesystem::create_symlink(outside, p->progressURL());
        }
        auto fresh = pipeline(server);
        prepareStages(*fresh);
        fresh->talk = p->talk;
        fresh->resume();
        EXPECT_FALSE(fresh->summary.resumed) << "the build outside was taken back";
        EXPECT_TRUE(fresh->cards.empty());
        fresh->save();
        EXPECT_EQ(testing::readFile(outside), good);
        // Comparing the content would miss a second file written beside the first, so the entries
        // are counted too.
        std::size_t outsideEntries = 0;
        for ([[maybe_unused]] const auto& item :
             std::filesystem::directory_iterator(elsewhere.path())) {
            ++outsideEntries;
        }
        EXPECT_EQ(outsideEntries, 1u) << "written into the folder outside";
        // A link in the file's place is replaced inside the workspace, not written through.
        if (folderLinked)
            EXPECT_TRUE(std::filesystem::is_symlink(folder));
        else
            EXPECT_TRUE(std::filesystem::is_regular_file(
                std::filesystem::symlink_status(fresh->progressURL())));
    }
}

// resume() must neither throw nor crash on these texts, and it leaves the state of a first run.
// The array is valid JSON, so there it is the type that rules the file out.
TEST_F(PipelineResume, ADamagedOrHostileProgressFileStartsTheBuildAfresh) {
    // The nested text has 200000 brackets each way and is balanced, so depth is its only trouble.
    // A reader that recursed without a limit would run out of stack on it.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{\"file\": "},
        {"nested past the reader's depth", std::string(200000, '[') + std::string(200000, ']')},
        {"an array", "[1, 2]"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::create_directories(p->progressURL().parent_path());
        testing::writeFile(p->progressURL(), text);
        auto fresh = pipeline(server);
        prepareStages(*fresh);
        fresh->talk = p->talk;
        fresh->resume();
        EXPECT_FALSE(fresh->summary.resumed);
        EXPECT_EQ(fresh->progress.size(), 4u);  // file, sha256, talk, entries
        EXPECT_TRUE(fresh->progress.at("entries").object()->empty());
    }
}

}  // namespace
}  // namespace dorediz::agent
