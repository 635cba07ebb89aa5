// Imports started at once into one workspace, as real import-deck processes, end as one after
// the other would; dorediz-workspace check names what an unfinished import leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/PDFBuilder.h"

#ifndef DOREDIZ_TEST_BINARY_DIR
#error "DOREDIZ_TEST_BINARY_DIR names the build tree"
#endif

namespace dorediz::agent {
namespace {

// The status starts at -1, so an Outcome that was never filled in matches neither the 0 nor the 1
// the tests expect.
struct Outcome {
    int status = -1;
    std::string out;
    std::string errors;
};

// Each test works in a temporary folder of its own and runs the built programs as separate
// processes, so the imports meet on disk and not in this process's memory.
class DeckImportRace : public ::testing::Test {
  protected:
    // The tag names the two files that catch the program's output. Runs that overlap need
    // different tags, or they would write over each other's text before it is read back.
    Outcome run(const std::string& program, std::vector<std::string> args, const std::string& tag) {
        const auto out = local.path() / (tag + ".out");
        const auto errors = local.path() / (tag + ".err");
        args.insert(args.begin(), std::string(DOREDIZ_TEST_BINARY_DIR) + "/bin/" + program);
        Outcome r;
        r.status = testing::runProgram(args, {}, {}, out, errors);
        r.out = testing::readFile(out);
        r.errors = testing::readFile(errors);
        return r;
    }
    // The programs started together, each on a thread of its own; their outcomes in order.
    std::vector<Outcome> together(const std::vector<std::vector<std::string>>& argvs) {
        // The vector has its full size before the first thread starts. Each thread then writes its
        // own element, so no lock is needed and no reallocation can move the elements.
        std::vector<Outcome> runs(argvs.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < argvs.size(); ++i) {
            // The index is captured by value because the loop goes on changing it. The rest is
            // captured by reference, which holds because the threads are joined before this
            // function returns.
            threads.emplace_back([&, i] {
                runs[i] = run("import-deck", argvs[i], "import-" + std::to_string(i));
            });
        }
        for (std::thread& t : threads) t.join();
        return runs;
    }
    std::set<std::string> names(const std::filesystem::path& folder) {
        const auto listed = Workspace::folderNames(folder);
        return {listed.begin(), listed.end()};
    }

    testing::TempFolder local;
};

// Four imports at once of one file, or of four files under one --id: one deck, each other
// import refused with the line a second import after it gets, and nothing left behind.
TEST_F(DeckImportRace, FourImportsAtOnceMakeOneDeckAndRefuseTheRest) {
    const auto sources = local.path() / "sources";
    std::filesystem::create_directory(sources);
    // Two slides, to match the two pages of each PDF below, so one set of checks fits both cases.
    const auto small = testing::writeSampleDeck(sources, "small.pptx", 2, 0);
    std::vector<std::filesystem::path> pdfs;
    for (const std::string name : {"north", "south", "east", "west"}) {
        pdfs.push_back(sources / (name + ".pdf"));
        testing::writeFile(pdfs.back(), testing::PDFBuilder::pdf({{612, 792, 0, "Hello " + name},
                                                                  {792, 612, 0, "Numbers"}}));
    }
    // One import runs per entry in files, extra is added to each command line, and id is the deck
    // id they all compete for.
    struct Case {
        std::string name;
        std::vector<std::filesystem::path> files;
        std::vector<std::string> extra;
        std::string id;
    };
    // Without --id the deck id comes from the file name, so small.pptx gives small. With --id the
    // four different PDFs all ask for talk.
    const std::vector<Case> cases = {
        {"the same file", {small, small, small, small}, {}, "small"},
        {"the same --id", pdfs, {"--id", "talk"}, "talk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own workspace, ws-small and ws-talk, so the first deck cannot affect
        // the second race.
        const auto ws = local.path() / ("ws-" + c.id);
        ASSERT_EQ(run("dorediz-workspace", {"prepare", ws.string()}, "prepare").status, 0);
        std::vector<std::vector<std::string>> argvs;
        for (const auto& file : c.files) {
            std::vector<std::string> args{ws.string(), file.string()};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            argvs.push_back(std::move(args));
        }
        const std::vector<Outcome> runs = together(argvs);

        const Workspace w(ws);
        const auto deck = w.deck(c.id);
        ASSERT_TRUE(deck);
        // The refusal quotes the stored name of the winning deck, so the expected text can be
        // built only after the race. A loser can print it only if it saw the winner's deck.
        const std::string refused = "import-deck: There is already a deck " + c.id + " (\"" +
                                    deck->name + "\"). Pick another id.\n";
        std::size_t made = 0;
        std::string madeFrom;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE(i);
            // Which import wins is not fixed. The winner's file name is kept, because the copy
            // expected in the workspace depends on it.
            if (runs[i].status == 0) {
                ++made;
                madeFrom = c.files[i].filename().string();
                EXPECT_TRUE(runs[i].out.starts_with("Made the deck " + c.id + " ")) << runs[i].out;
            } else {
                EXPECT_EQ(runs[i].status, 1);
                EXPECT_EQ(runs[i].errors, refused);
                EXPECT_EQ(runs[i].out, "");
            }
        }
        EXPECT_EQ(made, 1u);

        // The winner's slide cues and pictures, its one copy of the file, one undo point.
        ASSERT_EQ(deck->slides.size(), 2u);
        // With the id talk this is talk-s1 and talk-s2. A cue left by a losing import under
        // another id, such as talk-s1-2, would make the sets differ.
        std::set<std::string> cues;
        for (const CueRecord& cue : w.cues()) cues.insert(cue.id);
        EXPECT_EQ(cues, (std::set<std::string>{c.id + "-s1", c.id + "-s2"}));
        // If north.pdf won, the set is north.pdf, talk-s1.png and talk-s2.png. A copy of south.pdf
        // left by a loser would be a fourth name.
        std::set<std::string> files;
        for (const FileEntry& entry : w.files()) files.insert(entry.name);
        EXPECT_EQ(files, (std::set<std::string>{madeFrom, c.id + "-s1.png", c.id + "-s2.png"}));
        EXPECT_EQ(w.snapshotIDs().size(), 1u);
        for (const std::string& name : names(ws)) {
            EXPECT_FALSE(name.starts_with(".import-")) << name;
        }
        const Outcome checked = run("dorediz-workspace", {"check", ws.string()}, "check");
        EXPECT_EQ(checked.status, 0) << checked.out;
        EXPECT_TRUE(checked.out.ends_with("0 problems\n")) << checked.out;

        // One after the other, the next import is refused with the same line.
        const Outcome after = run("import-deck", argvs.front(), "after");
        EXPECT_EQ(after.status, 1);
        EXPECT_EQ(after.errors, refused);
    }
}

// Slide cues and pictures that no deck holds are named; those a deck holds, and the user's own
// cues and pictures, are not.
TEST_F(DeckImportRace, CheckNamesSlideCuesAndPicturesNoDeckHolds) {
    const auto ws = local.path() / "ws";
    ASSERT_EQ(run("dorediz-workspace", {"prepare", ws.string()}, "prepare").status, 0);
    const auto pdf = local.path() / "kept.pdf";
    testing::writeFile(pdf, testing::PDFBuilder::pdf({{612, 792, 0, "Kept"}}));
    ASSERT_EQ(run("import-deck", {ws.string(), pdf.string()}, "import").status, 0);

    const Workspace w(ws);
    const auto now = platform::Clock::system().now();
    // Writes a cue shaped like one from an import, with an "original:" source, but puts it in no
    // deck. An empty picture gives the bare div of a page that was not drawn.
    const auto original = [&](const std::string& id, const std::string& picture) {
        w.writeCue(CueRecord(id, "Page 1 of x.pdf", "The original page 1 of x.pdf", 1160, 72, false,
                             "original: page 1 of x.pdf", std::nullopt, now, now),
                   picture.empty() ? "<div></div>" : DeckImport::originalHTML(picture, 700),
                   std::nullopt);
    };
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    // make runs inside the loop further down, not when the list is built, so the leftovers appear
    // one at a time.
    struct Leftover {
        std::string what;
        std::function<void()> make;
        std::vector<std::string> named;  // the problem lines check prints for it
    };
    const std::vector<Leftover> leftovers = {
        {"a slide cue and its picture",
         [&] {
             w.writeFile("lone-s1.png", png);
             original("lone-s1", "lone-s1.png");
         },
         {"lone-s1: a slide's original picture that no deck holds",
          "lone-s1.png: the picture of a slide that no deck holds"}},
        {"a slide cue not drawn",
         [&] { original("blank-s3", ""); },
         {"blank-s3: a slide's original picture that no deck holds"}},
        {"a second copy's cue and its stand-in picture",
         [&] {
             // kept-s1-2 begins with the id of the held cue kept-s1, so check has to compare whole
             // ids and not prefixes.
             w.writeFile("kept-s1-2-picture.jpg", "\xFF\xD8");
             original("kept-s1-2", "kept-s1-2-picture.jpg");
         },
         {"kept-s1-2: a slide's original picture that no deck holds",
          "kept-s1-2-picture.jpg: the picture of a slide that no deck holds"}},
        {"a page picture whose cue is gone",
         [&] { w.writeFile("gone-s2.png", png); },
         {"gone-s2.png: the picture of a slide that no deck holds"}},
    };
    // Never named: the held deck's own, a user's picture, a user's cue named like a slide with
    // its picture.
    w.writeFile("team.png", png);
    w.writeFile("intro-s1.png", png);
    // This cue has the id and picture name of a slide but no source, unlike the cues that original
    // writes. That is what marks it as the user's own.
    w.writeCue(CueRecord("intro-s1", "Intro", "", 100, 100, false, std::nullopt, std::nullopt, now,
                         now),
               "<div><img src=\"files/intro-s1.png\" alt=\"\"></div>", std::nullopt);
    // The workspace must check out before any leftover is made, so that the problems counted later
    // come from the leftovers alone.
    const Outcome clean = run("dorediz-workspace", {"check", ws.string()}, "clean");
    EXPECT_EQ(clean.status, 0) << clean.out;

    // Leftovers are not removed between rounds, so the total grows: 2, 3, 5, then 6.
    std::size_t problems = 0;
    for (const Leftover& l : leftovers) {
        SCOPED_TRACE(l.what);
        l.make();
        problems += l.named.size();
        const Outcome checked = run("dorediz-workspace", {"check", ws.string()}, "check");
        EXPECT_EQ(checked.status, 1);
        for (const std::string& line : l.named) {
            // The indent before and the line break after pin the whole line, so a longer message
            // with the same start does not pass.
            EXPECT_NE(checked.out.find("  PROBLEM " + line + "\n"), std::string::npos) << checked.out;
        }
        EXPECT_TRUE(checked.out.ends_with("\n" + std::to_string(problems) + " problem" +
                                          (problems == 1 ? "" : "s") + "\n"))
            << checked.out;
        // The colon in "kept-s1:" matters: from the third round on, check rightly prints "PROBLEM
        // kept-s1-2", which a bare kept-s1 would match.
        for (const std::string own : {"kept-s1:", "kept-s1.png", "team.png", "intro-s1"}) {
            EXPECT_EQ(checked.out.find("PROBLEM " + own), std::string::npos) << own;
        }
    }
}

}  // namespace
}  // namespace dorediz::agent
