// The Drive import's picker round trip, its callback, its endings and their telemetry, the
// token exchange against the sign-in stand-in, the offers of links and the failure texts.
#include <QUrlQuery>

#include "DoredizAgent/Google/GoogleAPIError.h"
#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/Google/GoogleTransport.h"
#include "tools/google-standin/GoogleStandin.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "dorediz/Drive/tests/DriveImportTesting.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "platform/system/Uuid.h"

namespace dorediz::model::testing {
namespace {

using agent::GoogleFileLink;
using Fault = SigninStandin::ExchangeFault;

const std::string deckID = "1AbCdEfGhIjKlMnOpQrStUvWxYz012345";

std::string ids(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += (i ? "," : "") + std::string("file") + std::to_string(i) + std::string(20, 'x');
    }
    return out;
}

std::vector<URLQueryItem> items(std::initializer_list<std::pair<const char*, std::optional<std::string>>> list) {
    std::vector<URLQueryItem> out;
    for (const auto& [name, value] : list) {
        out.push_back({name, value});
    }
    return out;
}

const char* cancelledDeck =
    R"(telemetry slides_import_finished {"charts_read":0,"linked_charts":0,"originals":0,)"
    R"("outcome":"cancelled","seconds":0,"sheets":"none","slides":0})";

std::string failedDeck(const std::string& reason) {
    return R"(telemetry slides_import_finished {"charts_read":0,"linked_charts":0,"originals":0,)"
           R"("outcome":"failed","reason":")" + reason + R"(","seconds":0,"sheets":"none","slides":0})";
}

using DriveImportTest = DriveImportFixture;

TEST_F(DriveImportTest, ThePickerAddressNamesStateKindAndPreselectedFilesInOrder) {
    struct Case {
        const char* name;
        Purpose purpose;
        std::optional<GoogleFileLink> link;
        std::string query;  // after the state
    };
    const std::string id = "1a2B3c4D5e6F7g8H9i0JkLmNoP";
    const Case cases[] = {
        {"deck", Purpose::deck, std::nullopt, "&kind=slides"},
        {"attach", Purpose::attach, std::nullopt, "&kind=drive"},
        {"deck of a Slides link", Purpose::deck, GoogleFileLink{GoogleFileLink::Kind::slides, id},
         "&kind=slides&files=" + id},
        {"attach of a Doc", Purpose::attach, GoogleFileLink{GoogleFileLink::Kind::docs, id},
         "&kind=docs&files=" + id},
        {"attach of a Sheet", Purpose::attach, GoogleFileLink{GoogleFileLink::Kind::sheets, id},
         "&kind=sheets&files=" + id},
        {"deck of a Drive file", Purpose::deck, GoogleFileLink{GoogleFileLink::Kind::drive, id},
         "&kind=drive&files=" + id},
    };
    GoogleDriveImport& m = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.cancel();
        browser.opened.clear();
        m.start(c.purpose, c.link);
        ASSERT_EQ(browser.opened.size(), 1u);
        ASSERT_TRUE(m.pending());
        const std::string& state = m.pending()->state;
        EXPECT_EQ(state.size(), 36u);
        EXPECT_TRUE(platform::isUuidText(state));
        EXPECT_FALSE(m.pending()->forSheets);
        EXPECT_EQ(browser.opened[0].toEncoded().toStdString(),
                  standin.origin() + "/api/slidesPick?state=" + state + c.query);
        EXPECT_EQ(m.phase(), Phase::picking());
        EXPECT_EQ(m.purpose(), c.purpose);
    }
    // Several files are joined with bare commas.
    const auto url = m.pickerURL("S", "sheets", {"a1", "b2", "c3"});
    ASSERT_TRUE(url);
    EXPECT_EQ(url->toEncoded().toStdString(),
              standin.origin() + "/api/slidesPick?state=S&kind=sheets&files=a1,b2,c3");
}

TEST_F(DriveImportTest, WithoutAnOriginNothingOpensButThePickIsStillAwaited) {
    for (const char* origin : {"", "not a url", "https://"}) {
        SCOPED_TRACE(origin);
        browser.opened.clear();
        GoogleDriveImport& m = make(QUrl(origin));
        m.start(Purpose::deck, std::nullopt);
        EXPECT_TRUE(browser.opened.empty());
        EXPECT_EQ(m.phase(), Phase::picking());
        EXPECT_TRUE(m.pending());
    }
    // An origin with a path keeps it, with one "/" before the route.
    EXPECT_EQ(make(QUrl("https://example.com/base")).pickerURL("S", "slides", {})->toString().toStdString(),
              "https://example.com/base/api/slidesPick?state=S&kind=slides");
}

TEST_F(DriveImportTest, TheCallbackEndsOrHandsOnThePickAsItsItemsSay) {
    struct Case {
        const char* name;
        Purpose purpose;
        // "STATE" stands for the pending state.
        std::vector<std::pair<const char*, std::optional<std::string>>> items;
        Phase phase;
        std::vector<std::string> handed;
        std::vector<std::string> telemetry;  // after the started event
        bool stillPending = false;
        bool dropped = false;
    };
    const std::string tenIDs = [] {
        std::string line;
        const std::string all = ids(12);
        std::size_t from = 0;
        for (int i = 0; i < 10; ++i) {
            const std::size_t comma = all.find(',', from);
            line += " " + all.substr(from, comma - from);
            from = comma + 1;
        }
        return line;
    }();
    const std::string longError = std::string(5000, 'e') + "\n\t\x01" + std::string(5000, 'f');
    const std::string pickMessage = "Google did not finish the pick (server_error). Try again.";
    const Case cases[] = {
        {"no state", Purpose::deck, {{"code", "c"}, {"files", deckID}}, Phase::picking(), {}, {}, true, true},
        {"another state", Purpose::deck, {{"state", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}, {"code", "c"}},
         Phase::picking(), {}, {}, true, true},
        {"a state without a value", Purpose::deck, {{"state", std::nullopt}, {"code", "c"}},
         Phase::picking(), {}, {}, true, true},
        {"the first state item counts", Purpose::deck, {{"state", "other"}, {"state", "STATE"}, {"code", "c"}},
         Phase::picking(), {}, {}, true, true},
        {"declined", Purpose::deck, {{"state", "STATE"}, {"error", "access_denied"}}, Phase::idle(), {},
         {cancelledDeck}},
        {"Google failed", Purpose::deck, {{"state", "STATE"}, {"error", "server_error"}},
         Phase::failed(pickMessage), {}, {failedDeck("google_server_error")}},
        {"an error wins over a code", Purpose::deck,
         {{"state", "STATE"}, {"error", "server_error"}, {"code", "c"}, {"files", deckID}},
         Phase::failed(pickMessage), {}, {failedDeck("google_server_error")}},
        {"no files", Purpose::deck, {{"state", "STATE"}, {"code", "c"}}, Phase::failed("Nothing was picked."),
         {}, {failedDeck("nothing_picked")}},
        {"only commas", Purpose::deck, {{"state", "STATE"}, {"code", "c"}, {"files", ",,,"}},
         Phase::failed("Nothing was picked."), {}, {failedDeck("nothing_picked")}},
        {"an empty code", Purpose::deck, {{"state", "STATE"}, {"code", ""}, {"files", deckID}},
         Phase::failed("Nothing was picked."), {}, {failedDeck("nothing_picked")}},
        {"two deck ids", Purpose::deck, {{"state", "STATE"}, {"code", "c1"}, {"files", ",a1,b2,"}},
         Phase::fetching("Getting your deck from Google Drive\u2026"), {"deck c1 a1"}, {}},
        {"twelve ids to attach", Purpose::attach, {{"state", "STATE"}, {"code", "c2"}, {"files", ids(12)}},
         Phase::fetching("Getting your files from Google Drive\u2026"), {"attach c2" + tenIDs}, {}},
        {"two hundred ids to attach", Purpose::attach, {{"state", "STATE"}, {"code", "c3"}, {"files", ids(200)}},
         Phase::fetching("Getting your files from Google Drive\u2026"), {"attach c3" + tenIDs}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        logLines.clear();
        HandOffImport& m = make<HandOffImport>();
        m.start(c.purpose, std::nullopt);
        const std::optional<GoogleDriveImport::Pending> before = m.pending();
        ASSERT_TRUE(before);
        std::vector<URLQueryItem> given;
        for (const auto& [name, value] : c.items) {
            given.push_back({name, value == "STATE" ? std::optional<std::string>(before->state) : value});
        }
        // "the first state item counts": the pending state comes second, so it is dropped.
        m.handleCallback(given);
        EXPECT_EQ(m.phase(), c.phase);
        EXPECT_EQ(m.handed, c.handed);
        std::vector<std::string> expected{"telemetry " + std::string(c.purpose == Purpose::deck
                                                                         ? "slides_import_started"
                                                                         : "drive_attach_started") +
                                          " {}"};
        expected.insert(expected.end(), c.telemetry.begin(), c.telemetry.end());
        EXPECT_EQ(events, expected);
        EXPECT_EQ(m.pending(), c.stillPending ? before : std::nullopt);
        EXPECT_EQ(logLines, c.dropped ? std::vector<std::string>{GoogleDriveImport::droppedCallbackLine}
                                      : std::vector<std::string>{});
    }

    // A long error with control characters: carried as text, the reason cut at 100 characters.
    events.clear();
    GoogleDriveImport& m = make();
    m.start(Purpose::attach, std::nullopt);
    m.handleCallback({{"state", m.pending()->state}, {"error", longError}});
    EXPECT_EQ(m.phase(), Phase::failed("Google did not finish the pick (" + longError + "). Try again."));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], R"(telemetry drive_attach_finished {"files":0,"kinds":"","outcome":"failed",)"
                         R"("pictures":0,"reason":"google_)" + std::string(93, 'e') +
                             R"(","seconds":0})");
}

TEST_F(DriveImportTest, ACallbackIsTakenOnceAndOnlyWhileItsPickIsOpen) {
    HandOffImport& m = make<HandOffImport>();
    // Nothing pending at all.
    m.handleCallback(items({{"state", "S"}, {"code", "c"}, {"files", deckID}}));
    EXPECT_EQ(m.phase(), Phase::idle());
    EXPECT_EQ(logLines.size(), 1u);

    m.start(Purpose::deck, std::nullopt);
    const std::string state = m.pending()->state;
    m.handleCallback(items({{"state", state}, {"error", "access_denied"}}));
    EXPECT_EQ(m.phase(), Phase::idle());
    // The same answer again: its pick is gone.
    m.handleCallback(items({{"state", state}, {"code", "c"}, {"files", deckID}}));
    EXPECT_EQ(m.phase(), Phase::idle());
    EXPECT_TRUE(m.handed.empty());
    EXPECT_EQ(logLines.size(), 2u);
    // No line carries an item's value.
    for (const std::string& line : logLines) {
        EXPECT_EQ(line, GoogleDriveImport::droppedCallbackLine);
    }
}

TEST_F(DriveImportTest, StartingAgainAbandonsAnOpenPickButLeavesAFetchAlone) {
    HandOffImport& m = make<HandOffImport>();
    m.start(Purpose::deck, std::nullopt);
    const std::string first = m.pending()->state;
    clock.advance(std::chrono::milliseconds(2600));
    m.start(Purpose::attach, std::nullopt);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], R"(telemetry slides_import_finished {"charts_read":0,"linked_charts":0,"originals":0,)"
                         R"("outcome":"abandoned","reason":"restarted","seconds":3,"sheets":"none","slides":0})");
    EXPECT_EQ(events[2], "telemetry drive_attach_started {}");
    EXPECT_NE(m.pending()->state, first);
    // The earlier pick's late answer is dropped.
    m.handleCallback(items({{"state", first}, {"code", "c"}, {"files", deckID}}));
    EXPECT_TRUE(m.handed.empty());

    // While fetching, start does nothing at all.
    m.handleCallback(items({{"state", m.pending()->state}, {"code", "c"}, {"files", deckID}}));
    ASSERT_EQ(m.phase().kind, Phase::Kind::fetching);
    events.clear();
    browser.opened.clear();
    m.start(Purpose::deck, std::nullopt);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_EQ(m.purpose(), Purpose::attach);

    // From failed: a new flow, no abandoned event.
    m.phase.set(Phase::failed("x"));
    m.start(Purpose::deck, std::nullopt);
    EXPECT_EQ(events, std::vector<std::string>{"telemetry slides_import_started {}"});
}

TEST_F(DriveImportTest, AHundredStartsLeaveOnePickEachEarlierOneAbandonedOnce) {
    GoogleDriveImport& m = make();
    std::set<std::string> states;
    for (int i = 0; i < 100; ++i) {
        m.start(Purpose::attach, std::nullopt);
        states.insert(m.pending()->state);
    }
    EXPECT_EQ(states.size(), 100u);
    EXPECT_EQ(browser.opened.size(), 100u);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.find("\"abandoned\"") != std::string::npos; }),
              99);
    EXPECT_EQ(std::count(events.begin(), events.end(), "telemetry drive_attach_started {}"), 100);
    EXPECT_EQ(m.phase(), Phase::picking());
}

TEST_F(DriveImportTest, CancelReportsOnlyAFlowThatRuns) {
    struct Case {
        const char* name;
        Phase from;
        bool reported;
    };
    const Case cases[] = {
        {"idle", Phase::idle(), false},
        {"failed", Phase::failed("x"), false},
        {"picking", Phase::picking(), true},
        {"fetching", Phase::fetching("y"), true},
        {"offering sheets", Phase::offeringSheets({2, 1}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        GoogleDriveImport& m = make();
        m.phase.set(c.from);
        m.cancel();
        EXPECT_EQ(m.phase(), Phase::idle());
        EXPECT_EQ(events, c.reported ? std::vector<std::string>{cancelledDeck} : std::vector<std::string>{});
        EXPECT_FALSE(m.runningFlow());
    }
}

TEST_F(DriveImportTest, TheRunningFlowAndAbandonFollowThePhase) {
    GoogleDriveImport& m = make();
    const std::pair<Phase, bool> phases[] = {
        {Phase::idle(), false},          {Phase::picking(), true},
        {Phase::fetching("f"), true},    {Phase::offeringSheets({1, 1}), true},
        {Phase::pickingSheets({1, 1}), true}, {Phase::failed("m"), false},
    };
    for (Purpose purpose : {Purpose::deck, Purpose::attach}) {
        m.purpose.set(purpose);
        for (const auto& [phase, running] : phases) {
            SCOPED_TRACE(static_cast<int>(phase.kind));
            m.phase.set(phase);
            EXPECT_EQ(m.runningFlow(), running ? std::optional<std::string>(purpose == Purpose::deck
                                                                                ? "slides_import"
                                                                                : "drive_attach")
                                               : std::nullopt);
            events.clear();
            m.abandon("quit");
            EXPECT_EQ(events.size(), running ? 1u : 0u);
            EXPECT_EQ(m.phase(), running ? Phase::idle() : phase);
        }
    }
    // A deck flow abandoned while its sheets are picked says so.
    m.purpose.set(Purpose::deck);
    m.phase.set(Phase::pickingSheets({3, 2}));
    events.clear();
    m.abandon("quit");
    EXPECT_EQ(events, std::vector<std::string>{
                          R"(telemetry slides_import_finished {"charts_read":0,"linked_charts":0,"originals":0,)"
                          R"("outcome":"abandoned","reason":"quit","seconds":0,"sheets":"shared","slides":0})"});
}

TEST_F(DriveImportTest, TheSheetsPickSendsTheDeckWithOrWithoutReadingTheSheets) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::optional<std::string>>> items;
        std::string handed;
    };
    const Case cases[] = {
        {"picked", {{"code", "c"}, {"files", "s1,s2"}}, "sheets c 2"},
        {"declined", {{"error", "access_denied"}}, "send skipped"},
        {"nothing picked", {{"code", "c"}, {"files", ","}}, "send skipped"},
        {"no code", {{"files", "s1"}}, "send skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandOffImport& m = make<HandOffImport>();
        m.phase.set(Phase::offeringSheets({1, 1}));
        m.openPicker("sheets", true, {});
        std::vector<URLQueryItem> given{{"state", m.pending()->state}};
        for (const auto& [name, value] : c.items) {
            given.push_back({name, value});
        }
        m.handleCallback(given);
        EXPECT_EQ(m.handed, std::vector<std::string>{c.handed});
        EXPECT_FALSE(m.pending());
    }
    // Without a fetched deck the sheets step has nothing to share or read.
    GoogleDriveImport& m = make();
    m.phase.set(Phase::offeringSheets({1, 1}));
    browser.opened.clear();
    m.shareSheets();
    EXPECT_TRUE(browser.opened.empty());
    m.readSheets("c", {"s1"});
    EXPECT_EQ(m.phase(), Phase::idle());
}

TEST_F(DriveImportTest, UseThePicturesActsOnlyWhileTheSheetsAreOffered) {
    for (const Phase& phase : {Phase::idle(), Phase::picking(), Phase::fetching("f"), Phase::failed("m"),
                               Phase::offeringSheets({1, 1}), Phase::pickingSheets({1, 1})}) {
        SCOPED_TRACE(static_cast<int>(phase.kind));
        HandOffImport& m = make<HandOffImport>();
        m.openPicker("sheets", true, {});
        m.phase.set(phase);
        m.skipSheets();
        const bool acts = phase.kind == Phase::Kind::offeringSheets || phase.kind == Phase::Kind::pickingSheets;
        EXPECT_EQ(m.handed, acts ? std::vector<std::string>{"send skipped"} : std::vector<std::string>{});
        EXPECT_EQ(m.pending().has_value(), !acts);
    }
}

TEST_F(DriveImportTest, TheExchangeTradesTheCodeOnceForTheDriveToken) {
    GoogleDriveImport& m = make();
    m.start(Purpose::deck, std::nullopt);
    const std::vector<URLQueryItem> back = followPicker();
    const std::optional<std::string> code = OpenURL::firstValue(back, "code");
    ASSERT_TRUE(code);
    EXPECT_EQ(OpenURL::firstValue(back, "state"), m.pending()->state);
    EXPECT_EQ(OpenURL::firstValue(back, "files"), deckID);

    auto token = platform::testing::finish(m.accessToken(*code));
    ASSERT_TRUE(platform::testing::spinUntil([&] { return token->done; }));
    EXPECT_EQ(token->value, standin.driveAccessToken()) << token->errorText();
    const auto requests = standin.requests();
    ASSERT_FALSE(requests.empty());
    const auto& exchange = requests.back();
    EXPECT_EQ(exchange.method, "POST");
    EXPECT_EQ(exchange.path, "/api/slidesToken");
    EXPECT_EQ(exchange.body, R"({"code":"<secret>"})");
    EXPECT_EQ(exchange.headers.at("authorization"), "Bearer <secret>");
    EXPECT_EQ(exchange.headers.at("content-type"), "application/json");

    // The token opens the picked file at Google (the stand-in shares it).
    tools::GoogleStandin google;
    google.addToken(standin.driveAccessToken());
    tools::StandinFile deck;
    deck.id = deckID;
    deck.name = "Q3 Review";
    deck.mimeType = "application/vnd.google-apps.presentation";
    google.addFile(deck);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(google.caPEM())));
    QSslConfiguration::setDefaultConfiguration(config);
    agent::GoogleClient client(*token->value, agent::GoogleTransport::fetch(clock));
    client.hosts.drive = client.hosts.slides = client.hosts.sheets = google.apiOrigin();
    auto file = platform::testing::finish(client.file(deckID));
    ASSERT_TRUE(platform::testing::spinUntil([&] { return file->done; }));
    ASSERT_TRUE(file->value) << file->errorText();
    EXPECT_EQ(file->value->name, "Q3 Review");

    // The code was taken: a second trade is refused.
    auto again = platform::testing::finish(m.accessToken(*code));
    ASSERT_TRUE(platform::testing::spinUntil([&] { return again->done; }));
    const auto refused = again->errorAs<GoogleDriveImport::ImportError>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(GoogleDriveImport::reason(*refused), "exchange_400_invalid_code");
}

TEST_F(DriveImportTest, AFailedExchangeEndsTheFetchWithItsMessageAndReason) {
    struct Case {
        const char* name;
        Fault fault;
        bool signedIn;
        bool closedPort;
        std::string message;
        std::string reason;
    };
    const std::string unusable = "Google's answer could not be used. Try again.";
    const Case cases[] = {
        {"200 without a token", Fault::noToken, true, false, unusable, "exchange_200_no_token"},
        {"a token that is a number", Fault::numberToken, true, false, unusable, "exchange_200_no_token"},
        {"503 with an error", Fault::unavailable, true, false, "Google Drive is not switched on in dorediz yet.",
         "exchange_503_drive_disabled"},
        {"503 without one", Fault::bare503, true, false, "Google Drive is not switched on in dorediz yet.",
         "exchange_503_no_token"},
        {"500 not JSON", Fault::notJSON, true, false, unusable, "exchange_500_no_token"},
        {"an answer of 20 MB", Fault::huge, true, false, unusable, "exchange_0_no_token"},
        {"not signed in", Fault::none, false, false, "Sign in to dorediz first.", "other"},
        {"a refused connection", Fault::none, true, true, "", "network"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        logLines.clear();
        standin.setExchangeFault(c.fault);
        signedIn = c.signedIn;
        GoogleDriveImport& m = make();
        m.start(Purpose::deck, std::nullopt);
        std::vector<URLQueryItem> back = followPicker();
        if (c.closedPort) {
            // The same answer, handed to an import whose backend does not listen.
            GoogleDriveImport& closed = make(QUrl("https://127.0.0.1:9"));
            closed.start(Purpose::deck, std::nullopt);
            for (URLQueryItem& item : back) {
                if (item.name == "state") {
                    item.value = closed.pending()->state;
                }
            }
        }
        events.clear();
        std::vector<Phase> seen;
        Subscription watching = import->phase.subscribe([&](const Phase& p) { seen.push_back(p); });
        import->handleCallback(back);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[1], Phase::fetching("Getting your deck from Google Drive\u2026"));
        ASSERT_TRUE(platform::testing::spinUntil([&] { return import->phase().kind == Phase::Kind::failed; }));
        if (c.closedPort) {
            EXPECT_EQ(import->phase().text.rfind("Could not get the file from Google Drive: ", 0), 0u)
                << import->phase().text;
        } else {
            EXPECT_EQ(import->phase(), Phase::failed(c.message));
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], failedDeck(c.reason));
        ASSERT_EQ(logLines.size(), 1u);
        EXPECT_EQ(logLines[0].rfind("Deck import failed: ", 0), 0u);
        for (const URLQueryItem& item : back) {
            if (item.name == "code") {
                EXPECT_EQ(logLines[0].find(*item.value), std::string::npos);
            }
        }
    }
}

TEST_F(DriveImportTest, AnErrorTextWithLineBreaksIsLoggedOnOneLine) {
    GoogleDriveImport& m = make();
    m.start(Purpose::attach, std::nullopt);
    const std::vector<URLQueryItem> back = followPicker();
    standin.script({{502, R"({"error":"line one\nline two\u0007"})"}});
    m.handleCallback(back);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return m.phase().kind == Phase::Kind::failed; }));
    EXPECT_EQ(m.phase(), Phase::failed("Google's answer could not be used. Try again."));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[1].find(R"("reason":"exchange_502_line one\nline two\u0007")"), std::string::npos) << events[1];
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0], "Drive attach failed: the token exchange was refused (502, line one line two )");
}

TEST_F(DriveImportTest, AnExchangeThatOutlastsThirtySecondsFailsAsANetworkError) {
    standin.setExchangeFault(Fault::held);
    GoogleDriveImport& m = make();
    m.start(Purpose::attach, std::nullopt);
    m.handleCallback(followPicker());
    EXPECT_EQ(m.phase(), Phase::fetching("Getting your file from Google Drive\u2026"));
    ASSERT_TRUE(platform::testing::spinUntil([&] { return standin.count("/api/slidesToken") == 1; }));
    clock.advance(std::chrono::seconds(29));
    platform::testing::settle();
    EXPECT_EQ(m.phase().kind, Phase::Kind::fetching);
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(platform::testing::spinUntil([&] { return m.phase().kind == Phase::Kind::failed; }));
    standin.releaseHeld();
    EXPECT_EQ(m.phase(), Phase::failed("Could not get the file from Google Drive: timed out"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], R"(telemetry drive_attach_finished {"files":0,"kinds":"","outcome":"failed",)"
                         R"("pictures":0,"reason":"network","seconds":31})");
    EXPECT_EQ(logLines, std::vector<std::string>{"Drive attach failed: timed out"});
}

TEST_F(DriveImportTest, CancellingDuringTheExchangeReportsOnceAndTheTaskStaysQuiet) {
    standin.setExchangeFault(Fault::held);
    GoogleDriveImport& m = make();
    m.start(Purpose::deck, std::nullopt);
    m.handleCallback(followPicker());
    ASSERT_TRUE(platform::testing::spinUntil([&] { return standin.count("/api/slidesToken") == 1; }));
    m.cancel();
    standin.releaseHeld();
    platform::testing::spinUntil([&] { return !m.working(); }, std::chrono::milliseconds(300));
    clock.advance(std::chrono::seconds(40));
    platform::testing::settle();
    EXPECT_EQ(m.phase(), Phase::idle());
    EXPECT_EQ(events, (std::vector<std::string>{"telemetry slides_import_started {}", cancelledDeck}));
    EXPECT_TRUE(logLines.empty());
}

TEST_F(DriveImportTest, OffersSkipSettledIdsAndCompareOnlyIds) {
    const std::string a = "aaaaaaaaaaaaaaaaaaaaaaaa";
    const std::string b = "bbbbbbbbbbbbbbbbbbbbbbbb";
    const GoogleFileLink slidesA{GoogleFileLink::Kind::slides, a};
    const GoogleFileLink docsA{GoogleFileLink::Kind::docs, a};
    const GoogleFileLink docsB{GoogleFileLink::Kind::docs, b};
    const std::string twoLinks = "see https://docs.google.com/presentation/d/" + a +
                                 "/edit and https://docs.google.com/document/d/" + b + "/edit";
    GoogleDriveImport& m = make();

    EXPECT_TRUE(m.offer(slidesA));
    EXPECT_EQ(m.offered(), slidesA);
    EXPECT_EQ(m.offer(std::string_view("no links here")), slidesA);
    // Another kind with the offered id: settled, but the offer stays, and is no longer given.
    m.dismissOffer(docsA);
    EXPECT_EQ(m.offered(), slidesA);
    EXPECT_EQ(m.offer(std::string_view("no links here")), std::nullopt);
    // A settled id is refused.
    EXPECT_FALSE(m.offer(slidesA));
    EXPECT_FALSE(m.offer(docsA));
    // Two links, the first settled: the second, even with another link offered.
    EXPECT_TRUE(m.offer(docsB));
    EXPECT_EQ(m.offer(std::string_view(twoLinks)), docsB);
    EXPECT_TRUE(m.offer(GoogleFileLink{GoogleFileLink::Kind::drive, "cccccccccccccccccccccccc"}));
    EXPECT_EQ(m.offer(std::string_view(twoLinks)), docsB);
    // Dismissing the offered link clears it.
    m.dismissOffer(GoogleFileLink{GoogleFileLink::Kind::drive, "cccccccccccccccccccccccc"});
    EXPECT_EQ(m.offered(), std::nullopt);
    m.dismissOffer(docsB);
    EXPECT_EQ(m.offer(std::string_view(twoLinks)), std::nullopt);
    EXPECT_EQ(m.settled(), (std::set<std::string>{a, b, "cccccccccccccccccccccccc"}));
}

TEST(DriveImportTexts, EveryFailureHasItsReasonAndMessage) {
    using agent::GoogleAPIError;
    using ImportError = GoogleDriveImport::ImportError;
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string reason;
        std::string message;
    };
    const Case cases[] = {
        {"no access", std::make_exception_ptr(GoogleAPIError::noAccess("f")), "no_access",
         "Google wouldn\u2019t share that file. Pick it from the account that can open it."},
        {"http", std::make_exception_ptr(GoogleAPIError::http(404, "File not found")), "google_http_404",
         "Could not get the file from Google Drive: " + GoogleAPIError::http(404, "File not found").description()},
        {"bad response", std::make_exception_ptr(GoogleAPIError::badResponse("slides")), "bad_response",
         "Could not get the file from Google Drive: " + GoogleAPIError::badResponse("slides").description()},
        {"not a presentation", std::make_exception_ptr(GoogleAPIError::notAPresentation("text/plain")),
         "not_a_presentation", "That\u2019s not a presentation. Pick Google Slides or PowerPoint."},
        {"unsupported", std::make_exception_ptr(GoogleAPIError::unsupported("video/mp4")), "unsupported",
         "dorediz can\u2019t read that file yet. Pick Slides, Docs, Sheets, a PDF or a picture."},
        {"too large", std::make_exception_ptr(GoogleAPIError::tooLarge("Big.pdf")), "too_large",
         "Big.pdf is too large to attach."},
        {"unauthorized", std::make_exception_ptr(GoogleAPIError::unauthorized()), "unauthorized",
         "Google ended the session before the file arrived. Try again."},
        {"rate limited", std::make_exception_ptr(GoogleAPIError::rateLimited()), "rate_limited",
         "Google is busy. Try again in a minute."},
        {"nothing read", std::make_exception_ptr(ImportError::nothingRead()), "nothing_read",
         "Nothing could be read from Google Drive. Try again."},
        {"exchange 503", std::make_exception_ptr(ImportError::exchange(503, "off")), "exchange_503_off",
         "Google Drive is not switched on in dorediz yet."},
        {"exchange 401", std::make_exception_ptr(ImportError::exchange(401, "unauthorized")),
         "exchange_401_unauthorized", "Google's answer could not be used. Try again."},
        {"not signed in", std::make_exception_ptr(account::AccountError::notSignedIn()), "other",
         "Sign in to dorediz first."},
        {"another account error", std::make_exception_ptr(account::AccountError::invalidAuthState()), "other",
         std::string("Could not get the file from Google Drive: ") +
             account::AccountError::invalidAuthState().what()},
        {"transport", std::make_exception_ptr(agent::NetworkError(1, "Connection refused")), "network",
         "Could not get the file from Google Drive: Connection refused"},
        {"time-out", std::make_exception_ptr(platform::TimeoutError()), "network",
         "Could not get the file from Google Drive: timed out"},
        {"anything else", std::make_exception_ptr(std::runtime_error("disk full")), "other",
         "Could not get the file from Google Drive: disk full"},
        {"not an exception", std::make_exception_ptr(42), "other",
         "Could not get the file from Google Drive: unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GoogleDriveImport::reason(c.error), c.reason);
        EXPECT_EQ(GoogleDriveImport::message(c.error), c.message);
    }
}

TEST(DriveImportValues, PhasesCompareByCaseAndPayloadAndPurposesByRawValue) {
    EXPECT_EQ(Phase::fetching("a"), Phase::fetching("a"));
    EXPECT_NE(Phase::fetching("a"), Phase::fetching("b"));
    EXPECT_NE(Phase::fetching("a"), Phase::failed("a"));
    EXPECT_EQ(Phase::offeringSheets({1, 2}), Phase::offeringSheets({1, 2}));
    EXPECT_NE(Phase::offeringSheets({1, 2}), Phase::pickingSheets({1, 2}));
    EXPECT_NE(Phase::pickingSheets({1, 2}), Phase::pickingSheets({2, 2}));
    EXPECT_EQ(Phase::idle(), Phase{});
    for (Purpose p : {Purpose::deck, Purpose::attach}) {
        EXPECT_EQ(GoogleDriveImport::purposeFromRaw(GoogleDriveImport::rawValue(p)), p);
    }
    EXPECT_EQ(GoogleDriveImport::rawValue(Purpose::attach), "attach");
    EXPECT_EQ(GoogleDriveImport::purposeFromRaw("Deck"), std::nullopt);
}

}  // namespace
}  // namespace dorediz::model::testing
