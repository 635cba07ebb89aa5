/*
 * Checks the cues that the app supplies ready-made, the name tag and the two camera check cards,
 * along with the steps of getting started. Records and HTML are compared exactly, since both are
 * built from fixed text with a few values put in. The steps are tested for their stored texts,
 * their groups and what counts as proof of the ready step. The last test joins these parts: it
 * writes the cues into a real workspace, reads them back and runs the separate dorediz-workspace
 * tool over the folder.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <filesystem>

#include "DoredizAgent/Calls/CallCheck.h"
#include "DoredizAgent/Calls/GettingStartedStep.h"
#include "DoredizAgent/Calls/NameTagCue.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/system/Iso8601.h"
#include "platform/system/ManualClock.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using Step = GettingStartedStep;

platform::Clock::WallTime at(std::string_view text) {
    return platform::parseInternetDateTime(text).value();
}

TEST(NameTagCueTest, TheRecordCarriesTheSummaryAndKeepsAnExistingCuesPlace) {
    const auto made = at("2026-03-02T10:00:00Z");
    // Without an existing record the tag gets its default place, 64 by 916, and is visible; both
    // timestamps are the time passed in.
    const CueRecord fresh = NameTagCue::record("Ana Lima", std::nullopt, std::nullopt, made);
    EXPECT_EQ(fresh, CueRecord("name-tag", "Name tag", "Name tag: Ana Lima", 64, 916, true,
                               std::nullopt, std::nullopt, made, made));
    EXPECT_EQ(NameTagCue::record("Ana", std::string("CEO"), std::nullopt, made).summary,
              "Name tag: Ana, CEO");
    // An empty line still counts as given and leaves the comma and space behind; only an absent
    // one drops them. The HTML below treats the two alike.
    EXPECT_EQ(NameTagCue::record("Ana", std::string(), std::nullopt, made).summary, "Name tag: Ana, ");

    // Moves, hides and scales the tag as a user might, so that each of these values differs from
    // the default and a reset would be noticed.
    CueRecord moved = fresh;
    moved.x = 300;
    moved.y = 40;
    moved.visible = false;
    moved.scale = 1.5;
    const auto later = made + 1h;
    const CueRecord updated = NameTagCue::record("Bo", std::string("CTO"), moved, later);
    // Starts from the moved record, so the comparison also covers the fields that must not change,
    // the creation time among them. Only the summary and the update time are new.
    CueRecord expected = moved;
    expected.summary = "Name tag: Bo, CTO";
    expected.updatedAt = later;
    EXPECT_EQ(updated, expected);
}

TEST(NameTagCueTest, TheHTMLIsExactWithTheTextsEscaped) {
    // Quotes, ampersands and angle brackets are escaped in both texts, so they show as typed and
    // cannot end the markup around them.
    EXPECT_EQ(NameTagCue::html("Ana Lima", std::string("Head of \"R&D\" <ops>")),
              "<div class=\"card pill enter name-tag\">\n"
              "  <style>\n"
              "    #cue-name-tag .lines { display: flex; flex-direction: column; gap: 3px; }\n"
              "  </style>\n"
              "  <div class=\"lines\">\n"
              "    <div class=\"title\">Ana Lima</div>\n"
              "    <div class=\"label\">Head of &quot;R&amp;D&quot; &lt;ops&gt;</div>\n"
              "  </div>\n"
              "</div>");
    // Text that already looks escaped is escaped once more: "&amp;" becomes "&amp;amp;" and is
    // displayed as it was entered. The apostrophe stays as it is. Without a label its row remains
    // as an indented blank line, which the exact comparison includes.
    const std::string noLine =
        "<div class=\"card pill enter name-tag\">\n"
        "  <style>\n"
        "    #cue-name-tag .lines { display: flex; flex-direction: column; gap: 3px; }\n"
        "  </style>\n"
        "  <div class=\"lines\">\n"
        "    <div class=\"title\">O'Neil &amp;amp; &lt;b&gt;</div>\n"
        "    \n"
        "  </div>\n"
        "</div>";
    EXPECT_EQ(NameTagCue::html("O'Neil &amp; <b>", std::string()), noLine);
    EXPECT_EQ(NameTagCue::html("O'Neil &amp; <b>", std::nullopt), noLine);
}

TEST(CallCheckTest, TheTwoCardsMirrorEachOther) {
    const auto cards = CallCheck::cards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].id, "dorediz-check-left");
    EXPECT_EQ(cards[0].x, 60);
    EXPECT_EQ(cards[1].id, "dorediz-check-right");
    EXPECT_EQ(cards[1].x, 1560);
    // Equal margins on a canvas 1920 wide: the right card ends at 1560 + 300 = 1860, which leaves
    // the same 60 as on the left.
    EXPECT_EQ(cards[1].x + CallCheck::cardWidth, 1920 - cards[0].x);
    for (const auto& card : cards) {
        EXPECT_EQ(card.y, 64);
    }
    // The selectors carry the cue's own id, so the styles of one card do not reach the other when
    // both are on the canvas.
    EXPECT_EQ(cards[0].html,
              "<div class=\"t\">\n"
              "  <style>\n"
              "    #cue-dorediz-check-left .t { position: relative; width: 300px; height: 420px; "
              "border-radius: 18px; background: #0d0f10; overflow: hidden; box-shadow: 0 18px "
              "48px rgba(0, 0, 0, 0.4); }\n"
              "    #cue-dorediz-check-left .edge { position: absolute; top: 0; bottom: 0; left: 0; "
              "width: 26px; background: #c6e64a; }\n"
              "    #cue-dorediz-check-left .fine { position: absolute; left: 54px; right: 28px; "
              "top: 28px; height: 150px; border-radius: 6px; background: "
              "repeating-linear-gradient(90deg, #ffffff 0 3px, #0d0f10 3px 6px); }\n"
              "    #cue-dorediz-check-left .squares { position: absolute; left: 54px; right: 28px; "
              "top: 206px; bottom: 28px; border-radius: 6px; background: "
              "repeating-conic-gradient(#ffffff 0 25%, #0d0f10 0 50%) 0 0 / 36px 36px; }\n"
              "  </style>\n"
              "  <div class=\"edge\"></div>\n"
              "  <div class=\"fine\"></div>\n"
              "  <div class=\"squares\"></div>\n"
              "</div>");
    // The right card is compared with a direct call of the builder; the searches after it confirm
    // that its sides are really swapped, with the edge at right: 0 and the wider gap of 54px on
    // the right.
    EXPECT_EQ(cards[1].html, CallCheck::card("dorediz-check-right", 1560, "right").html);
    EXPECT_NE(cards[1].html.find(" .edge { position: absolute; top: 0; bottom: 0; right: 0;"),
              std::string::npos);
    EXPECT_NE(cards[1].html.find(" .fine { position: absolute; right: 54px; left: 28px;"),
              std::string::npos);

    for (const auto answer : {CallCheck::Answer::whole, CallCheck::Answer::blurred,
                              CallCheck::Answer::cut}) {
        // The raw text must lead back to the same answer. The match is exact, so "Whole" with a
        // capital is not an answer.
        EXPECT_EQ(CallCheck::answerNamed(CallCheck::rawValue(answer)), answer);
    }
    EXPECT_EQ(CallCheck::rawValue(CallCheck::Answer::cut), "cut");
    EXPECT_FALSE(CallCheck::answerNamed("Whole"));
}

TEST(GettingStartedStepTest, StepsHaveRawTextsGroupsAndOptionalOnes) {
    std::vector<std::string> raw;
    std::vector<Step> optional;
    // Walks the steps in their declared order, so the lists below fix the order as well as the
    // texts, and checks that each raw text names its step again.
    for (const Step step : GettingStartedSteps::allCases) {
        raw.emplace_back(GettingStartedSteps::rawValue(step));
        EXPECT_EQ(GettingStartedSteps::named(raw.back()), step);
        if (GettingStartedSteps::isOptional(step)) {
            optional.push_back(step);
        }
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"call_app", "background", "check", "ready", "call",
                                             "assistant", "live"}));
    EXPECT_EQ(optional, (std::vector<Step>{Step::background, Step::assistant, Step::live}));
    // The name used in the code is not the stored text; only "call_app" names that step.
    EXPECT_FALSE(GettingStartedSteps::named("callApp"));
    // The path is the cards without the optional background step. Cards and extras together make
    // up the seven steps, five and two.
    EXPECT_EQ(GettingStartedSteps::path, (std::array{Step::callApp, Step::check, Step::ready, Step::call}));
    EXPECT_EQ(GettingStartedSteps::cards,
              (std::array{Step::callApp, Step::background, Step::check, Step::ready, Step::call}));
    EXPECT_EQ(GettingStartedSteps::extras, (std::array{Step::assistant, Step::live}));
    // Step::ready comes back although "ready" is not in the list, so another stored text stands
    // for it. A text that names no step is left out without spoiling the rest.
    EXPECT_EQ(GettingStartedSteps::stored({"call_app", "deck", "nonsense", "file", "live"}),
              (std::set<Step>{Step::callApp, Step::ready, Step::live}));
    EXPECT_TRUE(GettingStartedSteps::stored({}).empty());
}

TEST(GettingStartedStepTest, OnlyCuesAndDecksOfTheUsersOwnProveTheReadyStep) {
    // Sets only the id and the source, the two fields these cases vary; the rest keeps its
    // defaults.
    auto cue = [](std::string id, std::optional<std::string> source) {
        CueRecord record;
        record.id = std::move(id);
        record.source = std::move(source);
        return record;
    };
    const auto nameTag = cue("name-tag", std::nullopt);
    const auto practice = cue("practice-agenda", std::string("onboarding's practice call"));
    const auto agents = cue("agenda", std::nullopt);
    const auto remote = cue("slide-1", std::string("remote"));
    const std::set<Step> ready{Step::ready};
    // Neither the name tag nor a cue from the practice call is proof, alone or together. One other
    // cue beside them is enough, and so is a single deck with no content.
    EXPECT_TRUE(GettingStartedSteps::proven({nameTag, practice}, {}).empty());
    EXPECT_EQ(GettingStartedSteps::proven({nameTag, practice, agents}, {}), ready);
    EXPECT_EQ(GettingStartedSteps::proven({remote}, {}), ready);
    EXPECT_EQ(GettingStartedSteps::proven({}, {Deck{}}), ready);
    // One extra character in the source makes the cue count, so the practice source is matched as
    // a whole and not by its beginning.
    EXPECT_EQ(GettingStartedSteps::proven({cue("x", std::string("onboarding's practice call!"))}, {}),
              ready);
}

// The canned cues go through the store's own checks and read back with the reviewer's tool.
TEST(CannedCuesTest, TheCannedCuesPassTheWorkspaceCheck) {
    // The random part of the name keeps runs at the same time out of each other's folder.
    const auto root = std::filesystem::temp_directory_path() / ("canned-" + platform::makeUuid());
    platform::ManualClock clock;
    const Workspace workspace(root, clock);
    // Prepares the folder before the first cue is written to it.
    workspace.prepare();
    // The name and the line contain "<" and "&" on purpose: they must come back unescaped in the
    // summary and escaped in the HTML.
    const CueRecord tag = NameTagCue::record("Ana <Lima>", std::string("Head of R&D"), std::nullopt,
                                             clock.now());
    workspace.writeCue(tag, NameTagCue::html("Ana <Lima>", std::string("Head of R&D")), std::nullopt);
    for (const auto& card : CallCheck::cards()) {
        const CueRecord record(card.id, card.id, "Camera check card", card.x, card.y, true,
                               std::string("app"), std::nullopt, clock.now(), clock.now());
        workspace.writeCue(record, card.html, std::nullopt);
    }
    EXPECT_EQ(workspace.cue("name-tag")->summary, "Name tag: Ana <Lima>, Head of R&D");
    EXPECT_EQ(workspace.cueHTML("name-tag"),
              NameTagCue::html("Ana <Lima>", std::string("Head of R&D")));
    EXPECT_EQ(workspace.cueHTML("dorediz-check-right"), CallCheck::cards()[1].html);
    // The name tag alone would give an empty set, as the test above shows, so the proof has to
    // come from something else in the workspace.
    EXPECT_TRUE(GettingStartedSteps::proven(workspace.cues(), workspace.decks()) ==
                std::set<Step>{Step::ready});

    QProcess tool;
    // Merges the error output into the standard output, so the messages printed on a failure
    // contain whatever the tool complained about.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QString::fromUtf8(DOREDIZ_TEST_BINARY_DIR "/bin/dorediz-workspace"),
               QStringList{"check", QString::fromStdString(root.string())});
    // False if the tool could not be started or took longer than a minute. The test stops here
    // then, as there would be no exit code or full output to judge.
    ASSERT_TRUE(tool.waitForFinished(60000));
    const std::string output = tool.readAll().toStdString();
    // Checked before the exit code, which means nothing if the process crashed.
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0) << output;
    EXPECT_NE(output.find("name-tag"), std::string::npos) << output;
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace dorediz::agent
