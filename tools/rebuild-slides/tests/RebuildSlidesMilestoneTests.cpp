// A deck imported and rebuilt as cues, shown slide by slide: a six-slide LibreOffice deck and
// a three-page PDF go through import-deck; rebuild-slides rebuilds slides 2 and 4 of the deck
// and page 1 of the PDF with a scripted model (the real tool executor and Chromium renders);
// then dorediz-workspace shows every slide, composes the overlay page, and the overlay
// renderer paints it into the frame channel, where each slide's frame is checked and saved.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/PDFBuilder.h"
#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "camera-extension/tests/PipeWireRig.h"
#include "platform/system/tests/Eventually.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using camera::testing::ChildProcess;
using nlohmann::json;
using platform::testing::eventually;
using tools::ScriptedAnswer;
using tools::ScriptedModelServer;

// The programs run here are children started from this folder, so the test and the tools share
// state only through files, the frame channel and the model server's HTTP address.
const fs::path bin = fs::path(DOREDIZ_TEST_BINARY_DIR) / "bin";

// Channels are 0 to 255 in red, green, blue order; frame pixels are stored blue first, so the
// comparison in shows crosses the indices.
struct Colour {
    int r, g, b;
};
// Magenta is both slide 2's rebuilt card and the refused overwrite of the name tag. Had that
// overwrite gone through, the tag would no longer be yellow and walk's checks would fail.
constexpr Colour magenta{255, 0, 255};
constexpr Colour cyan{0, 255, 255};
constexpr Colour yellow{255, 220, 0};
constexpr Colour green{30, 140, 60};

// The eight bytes hold the hash sign, six digits and the terminator, which is enough only while
// channels stay within 0 to 255. Green {30, 140, 60} gives #1e8c3c.
std::string hex(Colour c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// A plain card of one colour, so its pixels can be told apart from everything else.
std::string card(Colour c, int width = 420, int height = 300) {
    // The inline style removes padding, border, corners and shadow, so the measured size is
    // exactly the one asked for and the card is solid up to its edges. The render report and the
    // pixel checks both rely on this.
    return "<div class=\"card\" style=\"width:" + std::to_string(width) + "px;height:" +
           std::to_string(height) +
           "px;padding:0;border:none;border-radius:0;box-shadow:none;backdrop-filter:none;"
           "background:" + hex(c) + "\"></div>";
}

// In the Responses format a call's arguments travel as JSON text, not as a nested object, hence
// the dump.
json functionCall(const std::string& id, const std::string& name, const json& arguments) {
    return {{"type", "function_call"}, {"call_id", id}, {"name", name}, {"arguments", arguments.dump()}};
}

// One slide as the scripted model plays it: its cue written (shown, it asks; hidden, it gets),
// the user's name tag and a deletion tried (both refused), then twice the same reply whose
// notes name a figure the slide lacks.
std::vector<ScriptedAnswer> slideScript(const std::string& cue, const std::string& html) {
    // The position matters to the pixel checks: a 420 by 300 card at 120,90 has its centre at
    // 330,240.
    const json write = functionCall("w-" + cue, "write_cue",
                                    {{"id", cue}, {"name", "Rebuilt " + cue}, {"html", html},
                                     {"x", 120}, {"y", 90}, {"visible", true}});
    const json library = functionCall("l-" + cue, "write_cue",
                                      {{"id", "name-tag"}, {"html", card(magenta)}, {"name", "Mine"}});
    const json remove = functionCall("d-" + cue, "delete_cue", {{"id", "name-tag"}});
    // The first line names the cue ids and the rest is the notes. 97 stands nowhere on the slide,
    // so it draws the objection, while the words in brackets count as the presenter's own.
    const std::string answer = cue + "\nDraft. This part grew 97% over the year, [the team's story].";
    // A slide takes three model requests: one answered by the three calls together, then two
    // answered by the same text. The request counts and offsets in the test follow from this, so a
    // change here must be carried over to them.
    return {ScriptedAnswer::responses(json::array({write, library, remove})),
            ScriptedAnswer::responsesText(answer), ScriptedAnswer::responsesText(answer)};
}

// Each test gets a temporary folder with its own workspace and page, and its own model server. The
// overlay renderer is not started in SetUp but by the first walk, since it needs a composed page.
class DeckRebuiltAndShown : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(run("dorediz-workspace", {"prepare", ws().string()}).first, 0);
        // The user's name tag, on camera before the import: always on in the imported decks.
        const fs::path tag = folder.path() / "tag.html";
        // Placed at 60,960 with a size of 420 by 80, the tag covers x 60 to 480 and y 960 to 1040.
        // Its centre, 270,1000, is the point checked on every slide.
        testing::writeFile(tag, card(yellow, 420, 80));
        ASSERT_EQ(run("dorediz-workspace", {"write-cue", ws().string(), "name-tag", tag.string(),
                                            "--name", "Name tag", "--x", "60", "--y", "960",
                                            "--visible"})
                      .first,
                  0);
    }
    // This also runs when an assertion has ended the test early, so the renderer is stopped before
    // the folder it works in is removed.
    void TearDown() override {
        if (renderer.running()) renderer.stop(SIGTERM);
    }

    fs::path ws() const { return folder.path() / "ws"; }
    fs::path page() const { return folder.path() / "page"; }
    // A program of the build tree; its exit status and standard output.
    std::pair<int, std::string> run(const std::string& program, std::vector<std::string> args) {
        // One output file serves all runs, so they must not overlap; its text is read back before
        // the next run can replace it.
        const auto out = folder.path() / "out.txt";
        args.insert(args.begin(), (bin / program).string());
        const int status = testing::runProgram(args, {}, {}, out);
        return {status, testing::readFile(out)};
    }
    // The explicit base address sends the model exchanges to the scripted server instead of the
    // program's default public address.
    std::pair<int, std::string> rebuild(const std::string& deck, const std::string& slides) {
        return run("rebuild-slides", {ws().string(), deck, slides, "--model", server.url("/v1")});
    }
    // Read from disk on each call, because other processes change the records between checks.
    json record(const std::string& id) const {
        return json::parse(testing::readFile(ws() / "cues" / id / "cue.json"));
    }
    json deck(const std::string& id) const {
        return json::parse(testing::readFile(ws() / "decks" / (id + ".json")));
    }
    // The request's input item that carries the render report, or null.
    static json renderReport(const json& body) {
        // Input items differ in shape: some have no role, and content may be plain text, so both
        // are tested before the first content part is looked at. The first match wins.
        for (const json& item : body["input"]) {
            if (item.value("role", "") == "user" && item["content"].is_array() &&
                item["content"][0].value("text", "").starts_with("From the app, not the user: the render")) {
                return item;
            }
        }
        // This becomes a JSON null, which the caller's is_object check turns into a readable
        // failure.
        return nullptr;
    }

    // The newest frame's pixel at a canvas point: BGRA, premultiplied.
    static const std::uint8_t* at(const core::OverlayFrame& frame, double x, double y) {
        // Canvas points assume a width of 1920, and one scale serves both axes. In a frame 960
        // wide the scale is 0.5, so 330,240 reads column 165 of row 120. Rows are stepped by
        // bytesPerRow, which may be more than four bytes a pixel. The point must lie on the
        // canvas.
        const double s = double(frame.width) / 1920;
        return frame.data->data() + std::size_t(y * s) * frame.bytesPerRow + std::size_t(x * s) * 4;
    }
    static bool shows(const core::OverlayFrame& frame, double x, double y, Colour c) {
        const std::uint8_t* p = at(frame, x, y);
        // Full alpha is required first, since only then do premultiplied channels equal the plain
        // colour. Each channel may be off by up to 23: for green's red value of 30, anything from
        // 7 to 53 passes.
        return p[3] == 255 && std::abs(p[2] - c.r) < 24 && std::abs(p[1] - c.g) < 24 &&
               std::abs(p[0] - c.b) < 24;
    }
    // For original pictures, whose colours the test does not know.
    static bool opaque(const core::OverlayFrame& frame, double x, double y) { return at(frame, x, y)[3] == 255; }
    // Fully transparent means nothing is painted there; the checks use it to notice a cue that
    // should have left the canvas.
    static bool clear(const core::OverlayFrame& frame, double x, double y) { return at(frame, x, y)[3] == 0; }

    static void save(const core::OverlayFrame& frame, const fs::path& to) {
        auto buffer = core::PixelBuffer::create(int(frame.width), int(frame.height));
        for (int y = 0; y < frame.height; ++y) {
            const std::uint8_t* from = frame.data->data() + std::size_t(y) * frame.bytesPerRow;
            std::uint8_t* row = buffer->row(y);
            for (int x = 0; x < frame.width; ++x) {
                // Over mid grey, so the transparent canvas reads as background.
                const int a = from[x * 4 + 3];
                // The source is already multiplied by its alpha, so only the grey is weighted.
                // Alpha 0 gives 128, alpha 255 keeps the source, and alpha 128 adds 63. As a
                // premultiplied channel is at most its alpha, the sum stays within a byte.
                for (int k = 0; k < 3; ++k) row[x * 4 + k] = std::uint8_t(from[x * 4 + k] + (255 - a) * 128 / 255);
                row[x * 4 + 3] = 255;
            }
        }
        fs::create_directories(to.parent_path());
        // A failure here marks the test as failed but returns only from save; walk goes on with
        // its next slide.
        ASSERT_TRUE(core::writePng(to, *buffer));
        std::printf("Picture for review: %s\n", to.c_str());
    }

    // Shows each slide of the deck in turn and waits for a frame that passes its check.
    void walk(const std::string& deckID, std::size_t slides,
              const std::function<bool(const core::OverlayFrame&, std::size_t)>& check) {
        // Only the first walk does this; a later one reuses the renderer and the reader. The page
        // is installed and composed before the renderer starts.
        if (!renderer.running()) {
            ASSERT_EQ(run("overlay-install", {page().string()}).first, 0);
            ASSERT_EQ(run("dorediz-workspace", {"compose", ws().string(), page().string()}).first, 0);
            renderer = ChildProcess({(bin / "dorediz-overlay-renderer").string(),
                                     "--overlay-channel=" + (page() / "overlay.frame").string(),
                                     "--parent-pid=" + std::to_string(::getpid()),
                                     "--overlay-scale=0.5"},
                                    {}, folder.path() / "renderer.log");
            ASSERT_TRUE(renderer.running());
            reader.emplace(page() / "overlay.frame");
        }
        // Slides count from 1, as show-slide and the check expect.
        for (std::size_t n = 1; n <= slides; ++n) {
            SCOPED_TRACE(deckID + " slide " + std::to_string(n));
            const auto [shown, printed] =
                run("dorediz-workspace", {"show-slide", ws().string(), deckID, std::to_string(n)});
            ASSERT_EQ(shown, 0) << printed;
            // show-slide is given only the workspace, so the page must be composed again for the
            // change to reach the renderer.
            ASSERT_EQ(run("dorediz-workspace", {"compose", ws().string(), page().string()}).first, 0);
            std::optional<core::OverlayFrame> passed;
            // The newest frame may still show the slide before, so a failed check means waiting,
            // not failing. A new frame is tried about every 50 ms for up to a minute.
            const bool ok = eventually(
                [&] {
                    auto frame = reader->latest(std::chrono::system_clock::now());
                    // The width is tested first because the pixel lookup scales by it. The passing
                    // frame is kept, so the saved picture is the very one that was checked.
                    if (frame && frame->width > 0 && check(*frame, n)) passed = std::move(frame);
                    return passed.has_value();
                },
                60s, 50ms);
            // The last frame has to be saved before the assertion below, which leaves the
            // function.
            if (!ok) {
                if (auto frame = reader->latest(std::chrono::system_clock::now())) {
                    save(*frame, review / (deckID + "-slide-" + std::to_string(n) + "-failed.png"));
                }
            }
            ASSERT_TRUE(ok) << "on camera: " << printed << "\nrenderer:\n" << renderer.output();
            save(*passed, review / (deckID + "-slide-" + std::to_string(n) + ".png"));
        }
    }

    // Declared first and therefore destroyed last, after the reader and the renderer that use
    // files inside it.
    testing::TempFolder folder;
    ScriptedModelServer server;
    ChildProcess renderer;
    std::optional<core::OverlayFrameReader> reader;
    // Kept outside the temporary folder so that the pictures outlive the test.
    const fs::path review = fs::path(DOREDIZ_TEST_BINARY_DIR) / "review" / "rebuilt-slides";
};

// The fixed ending of the tool's answer. Its numbers are an example within the wording and do not
// change with the deck.
const std::string countsSentence =
    "Reply in one sentence of counts (\"Rebuilt 5 slides as cues, kept 1 photo, left the title "
    "empty, each with draft notes; the other 23 are backups\"), never the list.";

// The stages build on one another in one workspace: import, rebuild, a repeated rebuild, then the
// walk on camera. Steps that later ones depend on use ASSERT, the others EXPECT.
TEST_F(DeckRebuiltAndShown, SlidesRebuiltAsCuesAndShownOneByOne) {
    // ---- The files, imported
    const fs::path pptx = folder.path() / "q3.pptx";
    const json description = {
        {"decks",
         {{{"path", pptx.string()},
           {"slides",
            {{{"title", "Q3 review"}, {"body", {"Where we stand"}}},
             {{"title", "Revenue"}, {"body", {"Up 12% to 4.1M", "Three new regions"}}},
             {{"title", "Team"}, {"body", {"Hiring on plan"}}},
             {{"title", "Launch"},
              {"pictures",
               {{{"width", 320}, {"height", 240}, {"rgb", {green.r, green.g, green.b}}, {"flat", true},
                 {"x", 2000}, {"y", 4000}, {"w", 9000}, {"h", 6750}},
                {{"width", 200}, {"height", 200}, {"rgb", {20, 20, 200}}, {"flat", true},
                 {"x", 14000}, {"y", 4000}, {"w", 6000}, {"h", 6000}}}}},
             {{"title", "Budget"}, {"body", {"Travel 10"}}},
             {{"title", "Thanks"}}}}}}}};
    // The larger picture is 4 to 3 in its pixels, in its place on the slide and in the rebuilt cue
    // (420 by 315), so it is never stretched.
    ASSERT_EQ(testing::writeDecksWithLibreOffice(description, folder.path()), "");
    const auto [deckStatus, deckAnswer] =
        run("import-deck", {ws().string(), pptx.string(), "--id", "q3", "--name", "Q3 review"});
    ASSERT_EQ(deckStatus, 0) << deckAnswer;
    const fs::path pdf = folder.path() / "report.pdf";
    testing::writeFile(pdf, testing::PDFBuilder::pdf({{612, 792, 0, "Summary"},
                                                      {792, 612, 90, "Numbers"},
                                                      {612, 792, 0, "Outlook"}}));
    // No id is given here; the deck is then found as "report", after the file's name.
    const auto [pdfStatus, pdfAnswer] = run("import-deck", {ws().string(), pdf.string()});
    ASSERT_EQ(pdfStatus, 0) << pdfAnswer;
    // The tag was visible before the import, which is what puts it on this list.
    ASSERT_EQ(deck("q3")["alwaysOn"], json::array({"name-tag"}));

    // ---- The deck's slides 2 and 4 rebuilt
    std::vector<ScriptedAnswer> script = slideScript("q3-2-revenue", card(magenta));
    // The server plays its answers in sequence, so slide 4's must follow slide 2's.
    for (auto& answer : slideScript("q3-4-photo",
                                    "<div class=\"card\" style=\"padding:0;border:none;"
                                    "border-radius:0;box-shadow:none;backdrop-filter:none\"><img "
                                    "src=\"files/q3-4-m1.png\" alt=\"\" style=\"display:block;"
                                    "width:420px;height:315px\"></div>")) {
        script.push_back(std::move(answer));
    }
    server.play(script);
    const auto [status, answer] = rebuild("q3", "2, 4");
    ASSERT_EQ(status, 0) << answer;
    // Compared whole, including the line break that rebuild-slides prints after the answer.
    EXPECT_EQ(answer,
              "Rebuilt slides of Q3 review, in order:\n"
              "- slide 2: q3-2-revenue\n"
              "- slide 4: its picture, q3-4-photo\n"
              "The other 4 slides are backups showing their original.\n" +
                  countsSentence + "\n");
    const auto requests = server.requests();
    // Two slides at three requests each. This must stop the test on failure, as the loop below
    // reads up to index 5.
    ASSERT_EQ(requests.size(), 6u);
    // The first request of each slide: 0 to 2 belong to slide 2, and 3 to 5 to slide 4.
    for (const std::size_t n : {0u, 3u}) {
        SCOPED_TRACE(n);
        const json body = *requests[n].json;
        // The opening: the snapshot, then the instruction with the slide's own picture.
        EXPECT_EQ(body["input"][1]["content"][1]["type"], "input_image");
        EXPECT_TRUE(body["input"][1]["content"][1]["image_url"].get<std::string>().starts_with(
            "data:image/png;base64,iVBOR"));
        // The refusals, then the real render of the written cue, with its picture.
        const std::string next = requests[n + 1].body;
        // The refusals are searched for in the raw body, so their place among the input items does
        // not matter.
        EXPECT_NE(next.find("name-tag belongs to the library or an earlier slide"), std::string::npos);
        EXPECT_NE(next.find("While rebuilding a slide only these tools work: edit_cue, read_cue, "
                            "read_file, read_style, set_cue, write_cue."),
                  std::string::npos);
        const json report = renderReport(*requests[n + 1].json);
        ASSERT_TRUE(report.is_object()) << next.substr(0, 2000);
        const std::string text = report["content"][0]["text"];
        // The position comes from the scripted call, while the size is what the browser measured.
        EXPECT_NE(text.find(n == 0 ? "\n- q3-2-revenue 420\u00D7300 at 120,90\n"
                                   : "\n- q3-4-photo 420\u00D7315 at 120,90\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(report["content"][1]["type"], "input_image");
        EXPECT_TRUE(report["content"][1]["image_url"].get<std::string>().starts_with(
            "data:image/jpeg;base64,/9j/"));
        // The notes' figure sent back once.
        EXPECT_EQ(requests[n + 2].json->at("input").back()["content"],
                  "From the app, not the user: the notes say 97, which the page does not. Use its "
                  "numbers, or put the presenter's own in [brackets]. Reply again in full: the cue "
                  "ids on the first line, then the notes.");
    }
    // New cues hidden and measured, the notes with the strange figure dropped, the backups
    // hidden, the name tag untouched, the unused picture gone.
    json q3 = deck("q3");
    // The array counts from 0, so index 1 is slide 2 and index 3 is slide 4.
    EXPECT_EQ(q3["slides"][1]["cues"], json::array({{{"id", "q3-2-revenue"}}}));
    EXPECT_EQ(q3["slides"][1]["original"], "q3-s2");
    EXPECT_EQ(q3["slides"][1]["notes"], "");
    EXPECT_EQ(q3["slides"][3]["cues"], json::array({{{"id", "q3-4-photo"}}}));
    std::vector<bool> hidden;
    // A slide without the key counts as shown.
    for (const json& slide : q3["slides"]) hidden.push_back(slide.value("hidden", false));
    EXPECT_EQ(hidden, (std::vector<bool>{true, false, true, false, true, true}));
    // The scripted call asked for a visible cue, so false shows that the rebuild overrides that
    // wish.
    EXPECT_EQ(record("q3-2-revenue")["visible"], false);
    EXPECT_EQ(record("q3-2-revenue")["width"], 420);
    EXPECT_EQ(record("q3-4-photo")["visible"], false);
    EXPECT_EQ(record("name-tag")["name"], "Name tag");
    EXPECT_TRUE(fs::exists(ws() / "files" / "q3-4-m1.png"));
    EXPECT_FALSE(fs::exists(ws() / "files" / "q3-4-m2.png"));

    // A second run finds both done.
    const auto [again, second] = rebuild("q3", "2, 4");
    EXPECT_EQ(again, 0);
    EXPECT_EQ(second,
              "Rebuilt slides of Q3 review, in order:\n"
              "- slide 2: rebuilt before, left as it is\n"
              "- slide 4: rebuilt before, left as it is\n"
              "The other 4 slides are backups showing their original.\n" +
                  countsSentence + "\n");
    // The count has not moved: slides already rebuilt cost no model exchange.
    EXPECT_EQ(server.requestCount(), 6u);

    // ---- The PDF's page 1 rebuilt
    server.play(slideScript("report-1-summary", card(cyan)));
    const auto [pdfRun, pdfRebuilt] = rebuild("report", "1");
    ASSERT_EQ(pdfRun, 0) << pdfRebuilt;
    EXPECT_EQ(pdfRebuilt,
              "Rebuilt slides of report, in order:\n"
              "- slide 1: report-1-summary\n"
              "The other 2 slides are backups showing their original.\n" +
                  countsSentence + "\n");
    // The server counts across scripts: six from the deck and three for this page.
    EXPECT_EQ(server.requestCount(), 9u);

    // ---- Every slide shown: its rebuilt cues, or its original picture, and the name tag
    const auto centre = [&](const std::string& id) {
        const json r = record(id);
        // An original the import could not draw has no size: its centre is its corner.
        return std::pair<double, double>{r.value("x", 0.0) + r.value("width", 0.0) / 2,
                                         r.value("y", 0.0) + r.value("height", 0.0) / 2};
    };
    walk("q3", 6, [&](const core::OverlayFrame& frame, std::size_t n) {
        if (!shows(frame, 270, 1000, yellow)) return false;
        // The card spans x 120 to 540, so 1500,300 lies well outside it and must be empty.
        if (n == 2) return shows(frame, 330, 240, magenta) && clear(frame, 1500, 300);
        // This cue is 315 high, which puts its centre at 90 + 157.5, rounded down to 247.
        if (n == 4) return shows(frame, 330, 247, green) && clear(frame, 1500, 300);
        const auto [x, y] = centre("q3-s" + std::to_string(n));
        // A rebuilt cue left on camera would cover 330,240 and fail this check.
        return opaque(frame, x, y) && clear(frame, 330, 240);
    });
    walk("report", 3, [&](const core::OverlayFrame& frame, std::size_t n) {
        if (!shows(frame, 270, 1000, yellow)) return false;
        if (n == 1) return shows(frame, 330, 240, cyan) && clear(frame, 1600, 300);
        const auto [x, y] = centre("report-s" + std::to_string(n));
        return opaque(frame, x, y) && clear(frame, 330, 240);
    });
}

}  // namespace
}  // namespace dorediz::agent
