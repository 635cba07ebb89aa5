// The look pane over a real model and a real agent session in a scratch folder, on the manual
// clock: the look pick, the brand row (its import through a real turn against the scripted
// model server), the swatch, and the style notes' delayed and focus-loss saves. The branded
// previews come from the real cue renderer in headless Chromium; the pictures go to
// test-artifacts/look-pane-*.png.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "dorediz/Settings/BrandEditor.h"
#include "dorediz/Settings/BrandSwatch.h"
#include "dorediz/Settings/LookPane.h"
#include "dorediz/Settings/LookPicker.h"
#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Settings/SettingsRow.h"
#include "dorediz/Settings/SettingsView.h"
#include "dorediz/Settings/StyleEditor.h"
#include "dorediz/Settings/tests/SettingsTesting.h"
#include "dorediz/Views/Common/StarterThumbnail.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::settings::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tools::ScriptedAnswer;
using tools::ScriptedModelServer;
using views::Theme;

// One token holds a double-quoted family and the other a single-quoted one, so the summary "Inter,
// titles in Space Grotesk" depends on both kinds of quotes being stripped.
constexpr const char* brandTheme =
    ":root { --brand-accent: #ff3366; --brand-font: \"Inter\", sans-serif; --brand-font-display: 'Space Grotesk', serif; }";

// A test calls makeAgent first and makePane second, since the pane takes references to both the
// model and the session. Files are then checked through styleText, and the editor's saves through
// the two counters.
class LookPaneTest : public SettingsFixture {
  protected:
    void TearDown() override {
        // The pane goes first because it refers to the session and the model, which are still
        // needed by the wait below.
        pane.reset();
        settle();
        if (agent) {
            // Renders in flight finish before the session and its clock go.
            platform::testing::spinUntil([&] { return !agent->thumbnails().running() && !agent->isBusy(); }, 60s);
        }
        SettingsFixture::TearDown();
    }

    // The model with a real session whose turns go to `turns`; its analytics client records.
    session::AgentSession& makeAgent(const std::string& turns = "http://127.0.0.1:9/v1/agent/turn") {
        // The default address serves the tests that send no turn; those that do send one pass the
        // url of their own ScriptedModelServer.
        std::unique_ptr<session::AgentSession> made =
            session::testing::scratchSession(root, clock, *defaults, events, DOREDIZ_TEST_SOURCE_DIR, turns);
        // Taken before the move below, after which the environment owns the session and this
        // pointer is just a borrowed view of it. The telemetry pointer further down follows the
        // same pattern.
        agent = made.get();
        model::AppModel::Environment env = this->environment();
        env.services.agent = std::move(made);
        auto telemetry = std::make_unique<session::testing::RecordingTelemetry>();
        modelEvents = telemetry.get();
        env.services.telemetry = std::move(telemetry);
        env.windows = &windows;
        make(std::move(env));
        agent->start();
        refreshes = 0;
        filesWatch = agent->published.files.subscribe([this](const auto&) { ++refreshes; });
        // Zeroed again after subscribing, so that a call made by the subscription itself would not
        // count as a refresh.
        refreshes = 0;
        agent->onComposed = [this] { ++composes; };
        return *agent;
    }
    LookPane& makePane() {
        // Needs makeAgent to have run, as both pointers are dereferenced here. A second call
        // replaces the pane, so references into the earlier one die with it.
        pane = std::make_unique<LookPane>(*model, *agent);
        views::Screenshot::fit(*pane, 760);
        pane->show();
        settle();
        return *pane;
    }

    fs::path styleFile() const { return root / "workspace" / "style.md"; }
    // A missing file reads as "(none)", which keeps it apart from a file that exists and is empty.
    std::string styleText() const { return agent::Workspace::readText(styleFile()).value_or("(none)"); }
    // Writes behind the editor's back, as a change from elsewhere would. Tests follow it with
    // agent->refresh() so that the session takes the new text in without waiting for a watcher.
    void writeStyle(const std::string& text) const { agent::Workspace::writeDocument(styleFile(), text); }
    std::vector<std::string> eventTexts() const { return session::testing::eventTexts(*agent); }
    // The workspace watcher follows every write with its own refresh once the files are
    // quiet; the counts here are the editor's alone.
    void withoutWatchers() { agent->stop(); }
    // Gives the editor the keyboard focus, as a click into it would.
    void focusEditor(StyleEditor& editor) {
        // Qt gives a widget the keyboard focus only inside the active window, so the pane is made
        // active before setFocus.
        QApplication::setActiveWindow(pane.get());
        editor.editor()->setFocus(Qt::MouseFocusReason);
        settle();
        // A failed ASSERT returns from this helper alone; the calling test would still go on.
        ASSERT_TRUE(editor.focused());
    }
    // Clicks elsewhere: the focus goes to the brand field.
    void focusElsewhere() {
        // The field exists only while there is no brand; with one, field() is null, so this helper
        // suits tests that leave the theme empty.
        pane->brandEditor()->field()->setFocus(Qt::MouseFocusReason);
        settle();
    }

    // The session's own telemetry, where brand_applied and brand_removed arrive. The look picks go
    // to the model's client, seen through modelEvents below.
    session::testing::RecordingTelemetry events;
    session::testing::RecordingTelemetry* modelEvents = nullptr;
    session::AgentSession* agent = nullptr;
    std::unique_ptr<LookPane> pane;
    model::Subscription filesWatch;
    // Counts notifications of the session's published files. Tests compare it with a value noted
    // beforehand, because opening a pane or refreshing by hand can add to it.
    int refreshes = 0;
    int composes = 0;
};

TEST_F(LookPaneTest, ThePaneShowsTheFiveLooksTheBrandRowAndTheNotesAndIsPictured) {
    for (bool contrast : {false, true}) {
        SCOPED_TRACE(contrast ? "increased contrast" : "normal");
        views::Accessibility::shared().setIncreaseContrast(contrast);
        // One session serves both rounds; just the pane is rebuilt, after the contrast is set, so
        // its colours are chosen under that setting.
        if (!agent) {
            makeAgent();
        }
        LookPane& p = makePane();
        EXPECT_EQ(titles(p.sections()), (std::vector<std::string>{"Base", "Brand", "Style notes"}));
        EXPECT_EQ(textOf(p.sections()[0]->footer()), "Everything on camera wears one look, in your brand.");
        EXPECT_EQ(textOf(p.sections()[1]->footer()),
                  "Your color and typeface, in every look. The agent takes them from your website.");
        EXPECT_EQ(textOf(p.sections()[2]->footer()), "Your brand, type and tone, in words.");

        const auto& looks = p.picker()->looks();
        ASSERT_EQ(looks.size(), 5u);
        const std::vector<std::pair<std::string, std::string>> shown{
            {"Glass", "The room shows through."},   {"Bright", "Glass for a bright room."},
            {"Cream", "Warm paper, serif titles."}, {"Dark", "Charcoal, gold accent."},
            {"Bold", "Broadcast lower-third."}};
        for (std::size_t i = 0; i < looks.size(); ++i) {
            SCOPED_TRACE(looks[i]->base());
            EXPECT_EQ(looks[i]->titleLabel()->text().toStdString(), shown[i].first);
            EXPECT_EQ(looks[i]->blurbLabel()->text().toStdString(), shown[i].second);
            EXPECT_EQ(looks[i]->blurbLabel()->palette().color(QPalette::WindowText), SettingsColors::muted(contrast));
            // The scratch notes say "base: glass", so the first look is the current one, and it
            // alone has the check mark and the brand outline.
            EXPECT_EQ(looks[i]->isCurrent(), i == 0);
            EXPECT_EQ(looks[i]->checkMark()->isVisibleTo(looks[i]), i == 0);
            EXPECT_EQ(looks[i]->outline(), i == 0 ? Theme::brand() : SettingsColors::hairline(contrast));
            EXPECT_EQ(looks[i]->thumbnail()->size(), QSize(180, 66));
            EXPECT_GE(looks[i]->width(), LookPicker::minimumColumn);
        }
        // Two columns of at least 340 with 12 between fit the pane's card.
        EXPECT_EQ(looks[1]->x() - looks[0]->x(), looks[0]->width() + LookPicker::spacing);
        // The third look starts the second row, directly under the first: the grid fills left to
        // right, two to a row, so the five looks take three rows.
        EXPECT_EQ(looks[2]->y() - looks[0]->y(), looks[0]->height() + LookPicker::spacing);

        BrandEditor& brand = *p.brandEditor();
        EXPECT_FALSE(brand.hasBrand());
        EXPECT_EQ(brand.row()->label()->text(), "Your website");
        EXPECT_EQ(textOf(brand.row()->detail()), "No brand yet: every look in its own colors.");
        EXPECT_EQ(brand.field()->placeholderText(), "yourcompany.com");
        EXPECT_EQ(brand.field()->width(), 200);
        EXPECT_FALSE(brand.importButton()->isEnabled()) << "nothing typed yet";

        StyleEditor& style = *p.styleEditor();
        EXPECT_EQ(style.text(), "base: glass\n");
        EXPECT_EQ(style.note()->text(), StyleEditor::hint);
        // The notes are short, so the frame stands at its lower bound of 96; StyleEditorHeight
        // below covers how it grows.
        EXPECT_EQ(style.frame()->height(), 96);
        EXPECT_EQ(style.note()->palette().color(QPalette::WindowText),
                  Theme::shade(Theme::Shade::dimGrey, contrast));

        picture(p, contrast ? "look-pane-no-brand-contrast" : "look-pane-no-brand");
        pane.reset();
        settle();
    }
}

TEST_F(LookPaneTest, PickingALookSwitchesItAndSaysSoEvenWhenItIsTheCurrentOne) {
    makeAgent();
    LookPane& p = makePane();
    // Clicking the current look is still reported to telemetry, though it leaves no entry in the
    // conversation.
    p.picker()->look("glass")->click();
    EXPECT_TRUE(eventTexts().empty()) << "the current look again writes no entry";
    ASSERT_EQ(modelEvents->named("look_picked").size(), 1u);
    EXPECT_EQ(modelEvents->named("look_picked")[0], (nlohmann::json{{"base", "glass"}, {"has_brand", false}}));

    p.picker()->look("dark")->click();
    settle();
    EXPECT_EQ(eventTexts(), std::vector<std::string>{"Switched the look to Dark"});
    // The page's preset is compared with the shipped file as a whole, so a pick has to copy the
    // stylesheet and not merely record its name.
    EXPECT_EQ(agent::Workspace::readText(root / "page" / "preset.css"),
              agent::Workspace::readText(fs::path(DOREDIZ_TEST_SOURCE_DIR) / "resources/agent/presets/dark.css"));
    EXPECT_TRUE(p.picker()->look("dark")->isCurrent());
    EXPECT_FALSE(p.picker()->look("glass")->isCurrent());
    EXPECT_EQ(modelEvents->named("look_picked").size(), 2u);
    EXPECT_EQ(modelEvents->named("look_picked")[1]["base"], "dark");
}

TEST_F(LookPaneTest, TheImportAsksTheAgentForTheBrandWhichThenShowsInTheRowThePicksAndThePreviews) {
    ScriptedModelServer server;
    const nlohmann::json style = {{"style_md", "base: glass\n"}, {"theme_css", brandTheme}};
    // The turn takes two requests: the first answer calls write_style with the brand's theme, and
    // the second, sent after the tool has run, closes the turn with text. The arguments are a JSON
    // text inside the JSON, hence dump().
    server.play({ScriptedAnswer::responses(nlohmann::json::array(
                     {{{"type", "function_call"}, {"call_id", "s1"}, {"name", "write_style"}, {"arguments", style.dump()}}})),
                 ScriptedAnswer::responsesText("Your cues wear the brand now.")});
    makeAgent(server.url("/v1/agent/turn"));
    // Starts on the settings page, so that the move to the studio after the import can be seen.
    model->setPage(model::AppPage::settings);
    LookPane& p = makePane();
    p.picker()->look("glass")->click();
    ASSERT_EQ(modelEvents->named("look_picked").size(), 1u);
    EXPECT_EQ(modelEvents->named("look_picked")[0]["has_brand"], false);

    BrandEditor& brand = *p.brandEditor();
    // The spaces stay in the field, and site() returns them as typed. They are dropped on sending,
    // which the request's "Use acme.com's brand" shows further down.
    QTest::keyClicks(brand.field(), "  acme.com ");
    EXPECT_EQ(brand.site(), "  acme.com ");
    EXPECT_TRUE(brand.importButton()->isEnabled());
    // Stands in for a file being read: the published count alone turns the import off, and setting
    // it back to 0 turns it on again with the typed address kept.
    agent->published.readingFiles.set(1);
    settle();
    EXPECT_FALSE(brand.importButton()->isEnabled()) << "not while files are read";
    QTest::keyClick(brand.field(), Qt::Key_Return);
    EXPECT_EQ(agent->sends(), 0) << "Return does nothing then either";
    agent->published.readingFiles.set(0);
    settle();
    ASSERT_TRUE(brand.importButton()->isEnabled());

    brand.importButton()->click();
    EXPECT_EQ(agent->sends(), 1);
    EXPECT_EQ(brand.site(), "");
    EXPECT_EQ(model->page(), model::AppPage::studio) << "the agent's work shows in the studio";
    // The turn runs over a real local connection, so this waits in real time; advancing the manual
    // clock would not bring the answers. Both conditions are needed, as the session must be idle
    // and the second request must have been made.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !agent->isBusy() && server.requests().size() == 2; }, 60s));
    EXPECT_NE(server.requests()[0].body.find("Use acme.com's brand for my cues"), std::string::npos);
    settle();
    ASSERT_EQ(events.named("brand_applied").size(), 1u);
    EXPECT_EQ(events.named("brand_applied")[0]["source"], "settings");

    // The same editor now shows another row: a swatch and a remove button have taken the place of
    // the address field, which is why field() is null below.
    ASSERT_TRUE(brand.hasBrand());
    EXPECT_EQ(brand.row()->label()->text(), "Inter, titles in Space Grotesk");
    EXPECT_EQ(textOf(brand.row()->detail()), "#ff3366");
    ASSERT_NE(brand.swatch(), nullptr);
    EXPECT_EQ(brand.swatch()->colour(), QColor(0xff, 0x33, 0x66));
    ASSERT_NE(brand.removeButton(), nullptr);
    EXPECT_EQ(brand.field(), nullptr);

    p.picker()->look("cream")->click();
    ASSERT_EQ(modelEvents->named("look_picked").size(), 2u);
    EXPECT_EQ(modelEvents->named("look_picked")[1]["has_brand"], true);

    // Every look shows its branded preview once the real renderer has drawn it.
    ASSERT_TRUE(platform::testing::spinUntil(
        [&] {
            // Having a picture is not enough: its width must equal previewWidth, which tells the
            // rendered preview from a picture of another size.
            for (LookButton* look : p.picker()->looks()) {
                if (!look->thumbnail()->picture() || look->thumbnail()->picture()->width() != LookPicker::previewWidth) {
                    return false;
                }
            }
            return true;
        },
        120s));
    settle();
    for (bool contrast : {false, true}) {
        views::Accessibility::shared().setIncreaseContrast(contrast);
        // A second pane over the same session, with no wait for the renderer: its previews must
        // come from what the first pane already had drawn.
        LookPane shown(*model, *agent);
        views::Screenshot::fit(shown, 760);
        shown.show();
        settle();
        for (LookButton* look : shown.picker()->looks()) {
            EXPECT_TRUE(look->thumbnail()->picture()) << "cached previews show at once";
        }
        picture(shown, contrast ? "look-pane-brand-contrast" : "look-pane-brand");
    }
}

TEST_F(LookPaneTest, TheBrandRowNamesTheTypefacesAndShowsTheAccent) {
    // 10005 characters in all. The value passes as a brand accent, yet gives no colour, so it
    // tests both the empty swatch and the shortening of the detail.
    const std::string long10k = "hsl(" + std::string(10000, '1') + ")";
    struct Case {
        const char* name;
        std::string theme;
        std::optional<std::string> label;  // none: no brand, the website row
        // None means there is no accent, so neither detail nor swatch is made. An empty string
        // means the detail is too long to show whole and is checked by its cut form.
        std::optional<std::string> detail;
        bool swatchFilled;
    };
    const std::vector<Case> cases{
        {"display alone", ":root { --brand-font-display: \"Avenir Next\", sans-serif; }", "Titles in Avenir Next",
         std::nullopt, false},
        {"body and display", brandTheme, "Inter, titles in Space Grotesk", "#ff3366", true},
        {"body alone", ":root { --brand-font: ' Georgia ', serif; --brand-accent: rgba(0, 128, 255, 0.5); }", "Georgia",
         "rgba(0, 128, 255, 0.5)", true},
        {"neither font", ":root { --brand-accent: #0a84ff; }", "Your color", "#0a84ff", true},
        {"an accent that is no colour here", ":root { --brand-accent: " + long10k + "; }", "Your color", "", false},
        {"a script address is no brand", ":root { --brand-accent: url(javascript:alert(1)); }", std::nullopt,
         std::nullopt, false},
    };
    makeAgent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the theme straight to the workspace and refreshes, so the row is tested on its
        // parsing alone, without a turn.
        agent::Workspace::writeDocument(root / "workspace" / "theme.css", c.theme);
        agent->refresh();
        BrandEditor editor(*model, *agent);
        if (!c.label) {
            EXPECT_FALSE(editor.hasBrand());
            EXPECT_EQ(editor.row()->label()->text(), "Your website");
            continue;
        }
        ASSERT_TRUE(editor.hasBrand());
        EXPECT_EQ(editor.row()->label()->text().toStdString(), *c.label);
        // The expected detail is what the workspace parser returns for the theme; the text in the
        // table just selects which checks run.
        const std::string accent = agent::Workspace::brand(c.theme).count("--brand-accent")
                                       ? agent::Workspace::brand(c.theme).at("--brand-accent")
                                       : std::string();
        // Without an accent there is nothing to put under the label: the display font alone still
        // makes a brand, but a row of one line with no dot.
        if (!c.detail) {
            EXPECT_EQ(editor.row()->detail(), nullptr);
            EXPECT_EQ(editor.swatch(), nullptr);
            continue;
        }
        ASSERT_NE(editor.swatch(), nullptr);
        EXPECT_EQ(editor.swatch()->colour().has_value(), c.swatchFilled);
        const QString detail = textOf(editor.row()->detail());
        if (c.detail->empty()) {
            // Cut to one line with an ellipsis.
            EXPECT_LT(detail.size(), 200);
            EXPECT_TRUE(detail.endsWith(QChar(0x2026)));
            EXPECT_TRUE(detail.startsWith("hsl(111"));
            // The height at 680 equals the height at a width where nothing could wrap, so the
            // shortened text takes a single line.
            EXPECT_EQ(editor.row()->detail()->heightForWidth(680),
                      editor.row()->detail()->heightForWidth(100000));
        } else {
            EXPECT_EQ(detail.toStdString(), accent);
        }
    }
}

TEST(BrandSwatch, AReadableColourFillsTheDotAndAnythingElseLeavesTheOutline) {
    struct Case {
        std::string css;
        std::optional<QColor> fill;
    };
    // The short form doubles its digits, so #f36 is #ff3366. QColor keeps 16 bits a channel, so
    // the half-transparent red is built from 0.5 as well: an 8-bit alpha of 128 would give a
    // slightly different value and compare unequal.
    const std::vector<Case> cases{
        {"#ff3366", QColor(0xff, 0x33, 0x66)},
        {"#f36", QColor(0xff, 0x33, 0x66)},
        {"rgba(255, 0, 0, 0.5)", QColor::fromRgbF(1, 0, 0, 0.5f)},
        {"url(javascript:alert(1))", std::nullopt},
        {"hsl(" + std::string(10000, '9') + ")", std::nullopt},
        {"", std::nullopt},
    };
    for (bool contrast : {false, true}) {
        views::Accessibility::shared().setIncreaseContrast(contrast);
        for (const Case& c : cases) {
            // Cut to 40 characters, because one of the cases is over ten thousand long.
            SCOPED_TRACE(c.css.substr(0, 40));
            BrandSwatch swatch(c.css);
            EXPECT_EQ(swatch.size(), QSize(18, 18));
            EXPECT_EQ(swatch.colour(), c.fill);
            // A filled dot needs just a hairline around it; an empty one is drawn in the stronger
            // muted colour, as the outline is all there is to see.
            EXPECT_EQ(swatch.outline(), c.fill ? SettingsColors::hairline(contrast) : SettingsColors::muted(contrast));
            const QImage image = views::Screenshot::render(swatch, 2, Theme::bar());
            const QColor centre = views::Screenshot::at(image, 9, 9);
            // The centre equals the fill only when that is opaque. The half-transparent red blends
            // with the bar behind it, so for that case the colour and outline are checked but not
            // the pixel.
            if (c.fill && c.fill->alphaF() == 1) {
                EXPECT_EQ(centre, *c.fill);
            } else if (!c.fill) {
                EXPECT_EQ(centre, Theme::bar()) << "an empty circle";
            }
        }
    }
    // The accessibility setting is shared by the whole process and this test has no fixture, so it
    // puts the normal contrast back itself.
    views::Accessibility::shared().setIncreaseContrast(false);
}

TEST(BrandEditorFonts, TheFirstFamilyOfEachTokenMakesTheSummary) {
    using Brand = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Brand brand;
        std::optional<std::string> summary;
    };
    // A family list is split at its commas and the first piece with a name in it wins: " , ' '
    // ,Lato" has a blank piece, then a quoted blank, then Lato. When no piece has a name there is
    // no summary, and with an accent present the row then reads "Your color".
    const std::vector<Case> cases{
        {"both", {{"--brand-font", "Inter, sans-serif"}, {"--brand-font-display", "\"Avenir Next\", serif"}},
         "Inter, titles in Avenir Next"},
        {"body only", {{"--brand-font", "'IBM Plex Sans'"}}, "IBM Plex Sans"},
        {"display only", {{"--brand-font-display", "\"Avenir Next\", sans-serif"}}, "Titles in Avenir Next"},
        {"empty pieces first", {{"--brand-font", " , ' ' ,Lato"}}, "Lato"},
        {"no family at all", {{"--brand-font", " , \"\" , "}}, std::nullopt},
        {"neither", {{"--brand-accent", "#fff"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrandEditor::fonts(c.brand), c.summary);
    }
}

TEST_F(LookPaneTest, RemovingTheBrandFromTheRowEmptiesTheTheme) {
    makeAgent();
    // The brand must be in the session before the pane is made, so that the row is built with its
    // remove button.
    agent::Workspace::writeDocument(root / "workspace" / "theme.css", brandTheme);
    agent->refresh();
    LookPane& p = makePane();
    ASSERT_NE(p.brandEditor()->removeButton(), nullptr);
    p.brandEditor()->removeButton()->click();
    settle();
    // The theme is emptied rather than rewritten without its tokens, and the row falls back to
    // asking for a website.
    EXPECT_EQ(agent->workspace().themeCSS(), "");
    EXPECT_FALSE(p.brandEditor()->hasBrand());
    EXPECT_EQ(p.brandEditor()->row()->label()->text(), "Your website");
    EXPECT_EQ(events.named("brand_removed").size(), 1u);
}

TEST_F(LookPaneTest, AnAddressOfOnlySpacesLeavesImportOffWhateverTheSpaces) {
    makeAgent();
    LookPane& p = makePane();
    BrandEditor& brand = *p.brandEditor();
    const model::AppPage page = model->page();
    // A no-break space, an ideographic space, a tab and a line feed: the session would send
    // none of them, so the button may not offer to.
    for (const char* blank : {" \t ", "\u00a0", " \u3000 ", "\n"}) {
        SCOPED_TRACE(blank);
        brand.setSite(QString::fromUtf8(blank));
        EXPECT_FALSE(brand.canImport());
        EXPECT_FALSE(brand.importButton()->isEnabled());
        // Called directly, past the disabled button, to show that importBrand itself refuses a
        // blank address: no turn is sent and the page stays.
        brand.importBrand();
        EXPECT_EQ(agent->sends(), 0);
        EXPECT_EQ(model->page(), page) << "nothing was asked, so nothing opens";
    }
}

TEST_F(LookPaneTest, AVeryLongAddressIsSentTrimmedAndOnce) {
    ScriptedModelServer server;
    server.play({ScriptedAnswer::responsesText("Looking.")});
    makeAgent(server.url("/v1/agent/turn"));
    LookPane& p = makePane();
    const std::string site(100000, 'a');
    p.brandEditor()->setSite(QString::fromStdString(" \t" + site + "\t "));
    // Return sends the turn, and the click follows at once, before the turn has been waited for.
    // The count of one shows that the second attempt does nothing.
    QTest::keyClick(p.brandEditor()->field(), Qt::Key_Return);
    p.brandEditor()->importButton()->click();
    EXPECT_EQ(agent->sends(), 1);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !agent->isBusy() && server.requests().size() == 1; }, 60s));
    int users = 0;
    for (const agent::ConversationEntry& e : agent->published.entries()) {
        if (e.kind == agent::ConversationEntry::Kind::user) {
            ++users;
            // The whole address arrives, 100000 characters long, with the tabs and spaces around
            // it gone and nothing cut from its end.
            EXPECT_EQ(e.text, "Use " + site + "'s brand for my cues");
        }
    }
    EXPECT_EQ(users, 1);
}

TEST(StyleEditorHeight, LinesMakeTheHeightWithinItsBounds) {
    struct Case {
        int lines;
        int height;
    };
    // The heights fit 16 a line plus 18, held between 96 and 320: 5 lines give 98 and 10 give 178,
    // while 3 would give 66 and become 96, and 19 would give 322 and become 320.
    for (const Case c : {Case{1, 96}, Case{3, 96}, Case{5, 98}, Case{10, 178}, Case{19, 320}, Case{40, 320}}) {
        SCOPED_TRACE(c.lines);
        QStringList lines;
        for (int i = 0; i < c.lines; ++i) {
            lines << QString("line %1").arg(i);
        }
        EXPECT_EQ(StyleEditor::editorHeight(lines.join('\n')), c.height);
    }
    EXPECT_EQ(StyleEditor::editorHeight(""), 96);
}

TEST_F(LookPaneTest, EditsAreSavedHalfASecondAfterTheLastKeyOrAtOnceWhenTheFocusLeaves) {
    makeAgent();
    withoutWatchers();
    LookPane& p = makePane();
    StyleEditor& editor = *p.styleEditor();
    // Runs past the 500 ms delay before the counts are noted, so a save left over from opening the
    // pane cannot fall among them.
    clock.advance(600ms);
    settle();
    const int refreshed = refreshes;
    const int composed = composes;
    focusEditor(editor);
    // The notes end with a line feed, so the end of the text is the start of a second line, and
    // what is typed lands there.
    editor.editor()->moveCursor(QTextCursor::End);
    // The keys fall at 0, 200 and 400 ms, and the save is due at 900. A delay counted from the
    // first key would have run at 500, before this loop ends, so the checks inside it show that
    // each key restarts the wait.
    for (const char* key : {"a", "b", "c"}) {
        QTest::keyClicks(editor.editor(), key);
        clock.advance(200ms);
        settle();
        EXPECT_EQ(styleText(), "base: glass\n") << "not yet";
    }
    // With the 200 ms from the loop this makes 499 since the last key, one short of the delay.
    clock.advance(299ms);
    settle();
    EXPECT_EQ(styleText(), "base: glass\n");
    clock.advance(1ms);
    settle();
    EXPECT_EQ(styleText(), "base: glass\nabc\n") << "once, 500 ms after the last key, with a final line feed";
    EXPECT_EQ(refreshes, refreshed + 1);
    EXPECT_EQ(composes, composed + 1);
    EXPECT_EQ(editor.text(), "base: glass\nabc") << "the typed text stays while focused";

    QTest::keyClicks(editor.editor(), "d");
    // 400 ms are still left of the delay when the focus leaves, so the save seen below can come
    // only from the loss of focus.
    clock.advance(100ms);
    focusElsewhere();
    EXPECT_FALSE(editor.focused());
    EXPECT_EQ(styleText(), "base: glass\nabcd\n") << "leaving the editor saves at once";
    EXPECT_EQ(refreshes, refreshed + 2);
    clock.advance(1s);
    settle();
    EXPECT_EQ(refreshes, refreshed + 2) << "the cancelled save never runs";
}

TEST_F(LookPaneTest, TheStoredTextEndsWithALineFeedUnlessItIsEmpty) {
    struct Case {
        QString typed;
        std::string stored;
    };
    // Exactly one line feed is added, and just when the text is not empty and lacks one: "base:
    // cream\n\n" keeps its two and gains no third.
    for (const Case& c : {Case{"base: dark", "base: dark\n"}, Case{"", ""}, Case{"base: cream\n\n", "base: cream\n\n"}}) {
        SCOPED_TRACE(c.typed.toStdString());
        EXPECT_EQ(StyleEditor::stored(c.typed), c.stored);
    }
    makeAgent();
    LookPane& p = makePane();
    p.styleEditor()->editor()->setPlainText("");
    clock.advance(500ms);
    settle();
    // Empty, not "(none)": the file is still there, and notes without any text are accepted
    // without a problem.
    EXPECT_EQ(styleText(), "");
    EXPECT_EQ(p.styleEditor()->problem(), std::nullopt);
}

TEST_F(LookPaneTest, OpeningOnNotesWithoutAFinalLineFeedRewritesThemHalfASecondLater) {
    makeAgent();
    withoutWatchers();
    writeStyle("base: bold\nTitles in capitals.");
    // Refreshed before the counts are noted, so the single refresh expected below belongs to the
    // editor's own save.
    agent->refresh();
    const int refreshed = refreshes;
    const int composed = composes;
    LookPane& p = makePane();
    EXPECT_EQ(p.styleEditor()->text(), "base: bold\nTitles in capitals.");
    clock.advance(499ms);
    settle();
    EXPECT_EQ(styleText(), "base: bold\nTitles in capitals.");
    clock.advance(1ms);
    settle();
    EXPECT_EQ(styleText(), "base: bold\nTitles in capitals.\n");
    // Long enough for several more delays. The refresh that follows the save must not start
    // another one, or the pane would go on rewriting the file.
    clock.advance(2s);
    settle();
    EXPECT_EQ(refreshes, refreshed + 1) << "one refresh";
    EXPECT_EQ(composes, composed + 1) << "one composition";
    EXPECT_EQ(styleText(), "base: bold\nTitles in capitals.\n");
}

TEST_F(LookPaneTest, AnAgentChangeWhileTypingWaitsAndTheTypedTextIsSavedOverIt) {
    makeAgent();
    LookPane& p = makePane();
    StyleEditor& editor = *p.styleEditor();
    clock.advance(600ms);
    settle();
    focusEditor(editor);
    editor.editor()->moveCursor(QTextCursor::End);
    // No time is advanced after this, so the typed text is still waiting to be saved when the
    // other change arrives.
    QTest::keyClicks(editor.editor(), "Mine.");
    writeStyle("base: dark\nThe agent's.\n");
    agent->refresh();
    settle();
    EXPECT_EQ(editor.text(), "base: glass\nMine.") << "not taken in while focused";
    // The typed text wins: leaving the editor writes it over the newer file, and the other change
    // is lost from the notes. Anyone changing the focus handling should keep this order in mind,
    // as taking in the file first would drop what was typed.
    focusElsewhere();
    EXPECT_EQ(styleText(), "base: glass\nMine.\n");
    clock.advance(1s);
    settle();
    EXPECT_EQ(styleText(), "base: glass\nMine.\n");

    // Unfocused, the next change from elsewhere is taken in.
    writeStyle("base: dark\nThe agent's.\n");
    agent->refresh();
    settle();
    EXPECT_EQ(editor.text(), "base: dark\nThe agent's.\n");
}

TEST_F(LookPaneTest, ARefusedSaveShowsWhyAndKeepsTheText) {
    struct Case {
        const char* name;
        QString text;
        std::string problemStart;
    };
    // The long text is its 11-character first line plus 16384 lines of 64, or 1048587 characters,
    // just over a megabyte. The NUL is added as a QChar, because a C string literal would end at
    // it.
    const std::vector<Case> cases{
        {"an unknown base", "base: neon\nWarm.", "style.md's base must be one of glass, bright, cream, dark, bold, not 'neon'."},
        {"a megabyte", QString("base: dark\n") + QString(63, QChar('a')).append('\n').repeated(1 << 14), "style.md is"},
        {"a NUL inside", QString("base: dark\nwarm") + QChar(0) + QString("cold"), "style.md must be"},
    };
    makeAgent();
    for (bool contrast : {false, true}) {
        views::Accessibility::shared().setIncreaseContrast(contrast);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Puts valid notes back and lets the session see them, so each case begins from the
            // same file and a new pane.
            writeStyle("base: glass\n");
            agent->refresh();
            LookPane& p = makePane();
            StyleEditor& editor = *p.styleEditor();
            editor.editor()->setPlainText(c.text);
            clock.advance(500ms);
            settle();
            // Compared as a bool, so a failure does not print both texts.
            EXPECT_TRUE(styleText() == "base: glass\n") << "nothing written";
            ASSERT_TRUE(editor.problem());
            // rfind with position 0 looks for the text at the very start alone, so this tests a
            // prefix; the rest of the message may vary with the case.
            EXPECT_EQ(editor.problem()->toStdString().rfind(c.problemStart, 0), 0u) << editor.problem()->toStdString();
            EXPECT_EQ(editor.note()->text(), *editor.problem());
            EXPECT_EQ(editor.note()->palette().color(QPalette::WindowText),
                      Theme::shade(Theme::Shade::softGrey, contrast));
            EXPECT_EQ(editor.editor()->toPlainText(), editor.text()) << "nothing lost";
            EXPECT_EQ(editor.text().size(), editor.editor()->toPlainText().size());
            if (c.text.size() < 100) {
                EXPECT_EQ(editor.text(), c.text);
            }
            if (!contrast && std::string(c.name) == "an unknown base") {
                picture(p, "look-pane-style-problem");
                // A change from elsewhere while unfocused clears the problem.
                writeStyle("base: cream\n");
                // With the editor unfocused the session's text replaces the refused one, and the
                // problem goes with it.
                agent->refresh();
                settle();
                EXPECT_EQ(editor.problem(), std::nullopt);
                EXPECT_EQ(editor.text(), "base: cream\n");
            }
            pane.reset();
            settle();
        }
    }
}

TEST_F(LookPaneTest, TheSettingsPageShowsTheLookPaneOverTheAppsSession) {
    makeAgent();
    // Chosen before the view is made, so the page has to open on this pane by itself. The cast
    // below gives null for any other kind of pane.
    model->setSettingsPane(SettingsPane::look);
    SettingsView view(*model);
    view.resize(1180, 640);
    view.show();
    settle();
    EXPECT_NE(qobject_cast<LookPane*>(view.paneView()), nullptr);
    const QImage image = views::Screenshot::render(view, 2, Theme::window());
    EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, "look-pane-in-settings").isEmpty());
}

}  // namespace
}  // namespace dorediz::settings::testing
