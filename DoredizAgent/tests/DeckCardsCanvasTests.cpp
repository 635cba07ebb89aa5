// Cards written in a file's look, drawn by the cue canvas renderer in real Chromium: each
// shows on its own surface colour, and a picture of each is kept for review.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "DoredizAgent/Decks/DeckCards.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/TransportTesting.h"

namespace dorediz::agent {
namespace {

// Renders cards end to end and checks the pixels that come back. A test writes its cues, made by
// DeckCards::html, into a workspace in a temporary folder, then builds a CueRenderer from the
// agent's base CSS and presets and asks it for a picture with 640 as the width limit.
// testing::finish turns that request into a result holding a picture or an error text. The cues
// have to be in the workspace before the request, since the renderer is given just the workspace
// and an id.
std::string iconPNG() {
    QImage icon(54, 54, QImage::Format_RGB32);
    icon.fill(QColor(30, 140, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    icon.save(&buffer, "PNG");
    return bytes.toStdString();
}

QColor parsed(const std::string& hex) { return QColor(QString::fromStdString(hex)); }

TEST(DeckCardsOnTheCanvas, LightAndDarkCardsDrawOnTheirSurface) {
    testing::TempFolder folder;
    const Workspace workspace(folder.path() / "workspace");
    workspace.prepare();
    workspace.writeFile("q3-s2e3.png", iconPNG());
    // Plays the part of the deck's picture lookup: an element id goes in, the name of a workspace
    // file comes out. The name has to equal the one written just above, because the card's markup
    // points at that file.
    const auto files = [](const std::string& id) -> std::optional<std::string> {
        return id == "s2e3" ? std::optional<std::string>("q3-s2e3.png") : std::nullopt;
    };
    const JSONValue card = JSONValue::parse(
        R"({"type": "rows", "title": "[[Q3]] revenue", "kicker": "Results", "foot": "__Up__ 12%",
            "rows": [{"text": "Revenue 4,180,000", "icon": "s2e3"}, {"text": "Margin up"}]})");
    const struct {
        std::string id;
        DeckExtract::Look look;
    } looks[] = {
        {"q3-light-card", {"#FFFFFF", "#1E1E24", "#5A5A66", "#E4572E", "Inter"}},
        {"q3-dark-card", {"#1E1E24", "#F2F2F2", "#B8B8C2", "#FFC857", std::nullopt}},
    };
    const auto now = platform::Clock::system().now();
    // s2e3 is passed as a dark picture, so on the dark card its tile gets a chip in the ink
    // colour, while on the light card it keeps the plain tile.
    for (const auto& l : looks) {
        workspace.writeCue(CueRecord(l.id, l.id, "", DeckCards::slot.x, DeckCards::slot.y, true,
                                     std::nullopt, std::nullopt, now, now),
                           DeckCards::html(card, l.id, l.look, {"s2e3"}, {}, files), std::nullopt);
    }
    const std::filesystem::path agent = std::filesystem::path(DOREDIZ_TEST_SOURCE_DIR) / "resources" / "agent";
    CueRenderer renderer(OverlayComposer::baseCSSFrom(agent), OverlayComposer::presetsFrom(agent));
    const auto review = std::filesystem::path(DOREDIZ_TEST_BINARY_DIR) / "review";
    std::filesystem::create_directories(review);
    for (const auto& l : looks) {
        SCOPED_TRACE(l.id);
        const auto drawn = testing::finish(renderer.cuePicture(workspace, l.id, 640));
        // Both optionals have to be set before the double dereference below; ASSERT leaves the
        // test otherwise.
        ASSERT_TRUE(drawn->value && *drawn->value) << drawn->errorText();
        const QImage& picture = **drawn->value;
        EXPECT_GT(picture.width(), 300);
        EXPECT_LE(picture.width(), 640);
        picture.save(QString::fromStdString((review / ("deck-card-" + l.id + ".png")).string()));
        // Inside the rounded corner, below the kicker: the look's surface.
        const QColor inside = picture.pixelColor(24, picture.height() / 2);
        const QColor surface = parsed(l.look.surface);
        // The three channel differences are added up, which allows for small shifts in drawing. A
        // pixel of (40, 40, 46) on #1E1E24, which is (30, 30, 36), differs by 30 and passes; white
        // on the same surface differs by 669 and fails.
        EXPECT_LT(std::abs(inside.red() - surface.red()) + std::abs(inside.green() - surface.green()) +
                      std::abs(inside.blue() - surface.blue()),
                  60)
            << inside.name().toStdString();
    }
}

// The accent bar at the card's foot stands wholly on the card: below it the card's surface goes
// on, so no edge cuts it.
TEST(DeckCardsOnTheCanvas, TheAccentBarStandsWhollyOnTheCard) {
    testing::TempFolder folder;
    const Workspace workspace(folder.path() / "workspace");
    workspace.prepare();
    const DeckExtract::Look look{"#FFFFFF", "#1E1E24", "#5A5A66", "#1E8CDC", std::nullopt};
    // No [[ ]] or __ __ in the text: those marks are drawn in the accent colour too, and the
    // search below would take them for the bar.
    const JSONValue card = JSONValue::parse(R"({"type": "statement", "title": "Q3", "line": "Revenue grew"})");
    const auto now = platform::Clock::system().now();
    workspace.writeCue(CueRecord("bar-card", "bar-card", "", DeckCards::slot.x, DeckCards::slot.y, true,
                                 std::nullopt, std::nullopt, now, now),
                       DeckCards::html(card, "bar-card", look, {}, {}, {}), std::nullopt);
    const std::filesystem::path agent = std::filesystem::path(DOREDIZ_TEST_SOURCE_DIR) / "resources" / "agent";
    CueRenderer renderer(OverlayComposer::baseCSSFrom(agent), OverlayComposer::presetsFrom(agent));
    const auto drawn = testing::finish(renderer.cuePicture(workspace, "bar-card", 640));
    ASSERT_TRUE(drawn->value && *drawn->value) << drawn->errorText();
    const QImage picture = (**drawn->value).convertToFormat(QImage::Format_ARGB32);
    const auto review = std::filesystem::path(DOREDIZ_TEST_BINARY_DIR) / "review";
    std::filesystem::create_directories(review);
    picture.save(QString::fromStdString((review / "deck-card-accent-bar.png").string()));
    // A match needs a nearly opaque pixel as well as a close colour. The card's shadow has an
    // opacity of 0.35, an alpha of about 89, so it cannot pass for the card itself.
    const auto near = [](const QColor& c, const QColor& want) {
        return c.alpha() > 200 && std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) +
                                          std::abs(c.blue() - want.blue()) <
                                      60;
    };
    const QColor accent = parsed(look.accent);
    // Starts as a null rectangle, and uniting a null rectangle with a pixel gives that pixel. It
    // therefore grows into the bounding box of the accent pixels, and stays empty when there are
    // none.
    QRect bar;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (near(picture.pixelColor(x, y), accent)) {
                bar |= QRect(x, y, 1, 1);
            }
        }
    }
    ASSERT_FALSE(bar.isEmpty()) << "no accent bar drawn";
    // The card's style makes the bar 96px wide on a 640px card; 20 leaves room for a card drawn
    // smaller.
    EXPECT_GE(bar.width(), 20);
    const QColor surface = parsed(look.surface);
    // QRect::bottom() is the last row inside the bar. With that row at 300, rows 302 to 306 are
    // read; row 301 is skipped because the bar's edge may blend into it. A row outside the picture
    // gives an invalid colour, which does not match the white surface.
    for (int below = 2; below <= 6; ++below) {
        const QColor under = picture.pixelColor(bar.center().x(), bar.bottom() + below);
        EXPECT_TRUE(near(under, surface)) << below << " px under the bar: " << under.name(QColor::HexArgb).toStdString()
                                          << ", the card's edge cuts the bar";
    }
}

// A font that lacks a character draws the same box for every one it lacks: two cards that
// differ only in their Japanese words come out identical unless the words are drawn.
TEST(DeckCardsOnTheCanvas, JapaneseTextIsDrawnInGlyphsNotBoxes) {
    testing::TempFolder folder;
    const Workspace workspace(folder.path() / "workspace");
    workspace.prepare();
    // The order matters, as the pictures are compared by index: 0 with 1 and 2 with 3. Both titles
    // have three characters, so drawn as boxes they would take up the same space and the two cards
    // would look the same.
    const struct {
        std::string id;
        std::string title;
        std::optional<std::string> font;
    } cards[] = {
        {"jp-a-card", "売上高", std::nullopt},
        {"jp-b-card", "新市場", std::nullopt},
        // Names Japanese decks from other systems ask for.
        {"jp-c-card", "売上高", "Hiragino Sans"},
        {"jp-d-card", "新市場", "Meiryo"},
    };
    const auto now = platform::Clock::system().now();
    for (const auto& c : cards) {
        const DeckExtract::Look look{"#FFFFFF", "#1E1E24", "#5A5A66", "#E4572E", c.font};
        // The title is pasted into the JSON as it stands, so it must hold no quote or backslash.
        const JSONValue card = JSONValue::parse(R"({"type": "statement", "title": ")" + c.title + R"("})");
        workspace.writeCue(CueRecord(c.id, c.id, "", DeckCards::slot.x, DeckCards::slot.y, true,
                                     std::nullopt, std::nullopt, now, now),
                           DeckCards::html(card, c.id, look, {}, {}, {}), std::nullopt);
    }
    const std::filesystem::path agent = std::filesystem::path(DOREDIZ_TEST_SOURCE_DIR) / "resources" / "agent";
    CueRenderer renderer(OverlayComposer::baseCSSFrom(agent), OverlayComposer::presetsFrom(agent));
    std::vector<QImage> pictures;
    for (const auto& c : cards) {
        SCOPED_TRACE(c.id);
        const auto drawn = testing::finish(renderer.cuePicture(workspace, c.id, 640));
        ASSERT_TRUE(drawn->value && *drawn->value) << drawn->errorText();
        pictures.push_back(**drawn->value);
    }
    // QImage's == compares the size and the pixels, so one differing glyph is enough.
    EXPECT_FALSE(pictures[0] == pictures[1]) << "different words drawn alike: boxes, not glyphs";
    EXPECT_FALSE(pictures[2] == pictures[3]) << "different words drawn alike: boxes, not glyphs";
}

}  // namespace
}  // namespace dorediz::agent
