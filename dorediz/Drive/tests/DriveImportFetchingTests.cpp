// The Drive import's fetching: a picked deck with its original slide pictures and the numbers
// behind its charts handed to the session, and picked files fetched as attachments, against
// the sign-in and Google stand-ins over TLS, on virtual time.
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <QUrlQuery>

#include "DoredizAgent/Text/Base64.h"
#include "dorediz/Drive/tests/DriveFetchTesting.h"
#include "platform/system/Uuid.h"

namespace dorediz::model::testing {
namespace {

using Route = SlidesSheetsStandin::Route;
using agent::GoogleFileLink;

const std::string deckID = "1DeckOfTwelveSlides000000";
const std::string salesID = "1SalesSpreadsheet0000000";
const std::string withCharts =
    " The numbers behind its charts, from Google Sheets, are in the attached chart data file.";

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string imported(int slides, int originals, int charts, const std::string& sheets, int chartsRead) {
    return "telemetry slides_import_finished {\"charts_read\":" + std::to_string(chartsRead) +
           ",\"linked_charts\":" + std::to_string(charts) + ",\"originals\":" + std::to_string(originals) +
           ",\"outcome\":\"imported\",\"seconds\":0,\"sheets\":\"" + sheets + "\",\"slides\":" +
           std::to_string(slides) + "}";
}

using DriveFetchTest = DriveFetchFixture;

TEST_F(DriveFetchTest, ADeckWithLinkedChartsArrivesWithItsPicturesAndTheNumbersBehindItsCharts) {
    addSlidesDeck(deckID, "Q3 Review", 12, {{3, salesID}, {8, salesID}});
    sheets.addSpreadsheet(salesID, spreadsheetJSON(2));
    sheets.setValues(salesID, "Data", R"([["Region", "Sales"], ["North", 40], ["South", 60]])");
    GoogleDriveImport& m = makeFetching();
    std::vector<Phase> seen;
    Subscription watching = m.phase.subscribe([&](const Phase& p) { seen.push_back(p); });

    pick(Purpose::deck, deckID);
    ASSERT_EQ(m.phase(), Phase::offeringSheets({2, 1}));
    // The texts in order; the slide count only ever grows.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[2], Phase::fetching("Getting your deck from Google Drive\u2026"));
    EXPECT_EQ(seen[3], Phase::fetching("Getting its slides\u2026 0 of 12"));
    EXPECT_EQ(seen[seen.size() - 2], Phase::fetching("Getting its slides\u2026 12 of 12"));
    int last = -1;
    for (const Phase& p : seen) {
        const std::string prefix = "Getting its slides\u2026 ";
        if (p.text.rfind(prefix, 0) == 0) {
            const int done = std::stoi(p.text.substr(prefix.size()));
            EXPECT_GE(done, last) << p.text;
            last = done;
        }
    }
    EXPECT_LE(sheets.maxInFlight(Route::thumbnail), 4u);
    // Originals under the SHA-256 of the presentation's bytes.
    const fs::path stored = originals.root() / agent::SlideOriginals::hash(pptxOf("Q3 Review"));
    for (int n = 1; n <= 12; ++n) {
        EXPECT_TRUE(fs::is_regular_file(stored / (std::to_string(n) + ".png"))) << n;
    }
    const std::vector<fs::path> folders = flowFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(readAll(folders[0] / "Q3 Review.pptx"), pptxOf("Q3 Review"));
    EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);

    // The sheets pick preselects the deck's one spreadsheet.
    browser.opened.clear();
    m.shareSheets();
    ASSERT_EQ(m.phase(), Phase::pickingSheets({2, 1}));
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(QUrlQuery(browser.opened[0]).queryItemValue("kind").toStdString(), "sheets");
    EXPECT_EQ(QUrlQuery(browser.opened[0]).queryItemValue("files").toStdString(), salesID);
    ASSERT_TRUE(m.pending() && m.pending()->forSheets);
    standin.setPick({salesID, ""});
    events.clear();
    m.handleCallback(followPicker());
    EXPECT_EQ(m.phase(), Phase::fetching("Reading the numbers behind the charts\u2026"));
    settleFetch();

    EXPECT_EQ(m.phase(), Phase::idle());
    ASSERT_EQ(session->messages.size(), 1u);
    const RecordingSession::Message& sent = session->messages[0];
    EXPECT_EQ(sent.text, "Make a deck from this presentation." + withCharts);
    EXPECT_EQ(sent.files, (std::vector<std::string>{"Q3 Review.pptx", "Q3 Review chart data.md"}));
    ASSERT_EQ(sent.stored.size(), 2u);
    EXPECT_FALSE(sent.needsFile);
    EXPECT_FALSE(sent.interview);
    const std::string chartFile = readAll(session->workspace.filesURL() / sent.stored[1]);
    EXPECT_EQ(chartFile.rfind("# Chart data for Q3 Review.pptx", 0), 0u) << chartFile;
    EXPECT_NE(chartFile.find("North"), std::string::npos);
    EXPECT_EQ(events, std::vector<std::string>{imported(12, 12, 2, "shared", 2)});
    EXPECT_TRUE(flowFolders().empty());
    EXPECT_TRUE(logLines.empty());
}

TEST_F(DriveFetchTest, ADeckWithoutChartsGoesToTheSessionAtOnce) {
    struct Case {
        const char* name;
        std::string id;
        std::function<void(const std::string& id)> setUp;
        std::string telemetry;
        std::string stored;
    };
    const Case cases[] = {
        {"an uploaded PowerPoint file", "1UploadedPowerPoint00000",
         [&](const std::string& id) {
             google.addFile(driveFile(id, "Board deck.pptx", std::string(agent::GoogleClient::pptxMime),
                             pptxOf("board")));
         },
         imported(0, 0, 0, "none", 0), "Board deck.pptx"},
        {"Slides without linked charts", "1PlainSlidesDeck00000000",
         [&](const std::string& id) { addSlidesDeck(id, "Plain", 3); },
         imported(3, 3, 0, "none", 0), "Plain.pptx"},
        {"Slides whose structure cannot be read", "1UnreadSlidesDeck0000000",
         [&](const std::string& id) {
             StandinFile file = driveFile(id, "Unread", slidesMime, "");
             file.exports[std::string(agent::GoogleClient::pptxMime)] = pptxOf("unread");
             google.addFile(file);
         },
         imported(0, 0, 0, "none", 0), "Unread.pptx"},
        {"150 slides of which 10 pictures fail", "1PatchySlidesDeck0000000",
         [&](const std::string& id) {
             addSlidesDeck(id, "Patchy", 150);
             for (int n = 7; n <= 150; n += 15) {
                 sheets.scriptThumbnail(id, "p" + std::to_string(n),
                                        {StandinAnswer::googleError(500, "backend", {"backendError"})});
             }
         },
         imported(150, 140, 0, "none", 0), "Patchy.pptx"},
        {"a picture of 30 MB that is no picture", "1HugePictureDeck00000000",
         [&](const std::string& id) {
             addSlidesDeck(id, "Heavy", 3);
             sheets.addThumbnail(id, "p2", pictureOf(1600, 900, Qt::red).substr(0, 33) + std::string(30 << 20, 'z'));
         },
         imported(3, 2, 0, "none", 0), "Heavy.pptx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp(c.id);
        session->messages.clear();
        events.clear();
        GoogleDriveImport& m = makeFetching();
        pick(Purpose::deck, c.id);
        EXPECT_EQ(m.phase(), Phase::idle());
        ASSERT_EQ(session->messages.size(), 1u);
        EXPECT_EQ(session->messages[0].text, "Make a deck from this presentation.");
        EXPECT_EQ(session->messages[0].files, std::vector<std::string>{c.stored});
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1], c.telemetry);
        EXPECT_TRUE(flowFolders().empty());
        session->workspace.deleteFile(session->messages[0].stored.at(0));
    }
}

TEST_F(DriveFetchTest, ADeckThatCannotBeFetchedFailsWithItsMessageAndLeavesNoFolder) {
    struct Case {
        const char* name;
        StandinFile file;
        std::string message;
        std::string reason;
    };
    const std::string id = "1NotQuiteADeck0000000000";
    const Case cases[] = {
        {"a PDF", driveFile(id, "Report.pdf", "application/pdf", "%PDF-1.4"),
         "That\u2019s not a presentation. Pick Google Slides or PowerPoint.", "not_a_presentation"},
        {"a .pptx that is no ZIP", driveFile(id, "Fake.pptx", std::string(agent::GoogleClient::pptxMime), "plain text"),
         "Could not get the file from Google Drive: " + agent::GoogleAPIError::badResponse("a .pptx").description(),
         "bad_response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        google.addFile(c.file);
        events.clear();
        logLines.clear();
        GoogleDriveImport& m = makeFetching();
        pick(Purpose::deck, id);
        EXPECT_EQ(m.phase(), Phase::failed(c.message));
        ASSERT_EQ(events.size(), 2u);
        EXPECT_NE(events[1].find("\"outcome\":\"failed\",\"reason\":\"" + c.reason + "\""), std::string::npos)
            << events[1];
        ASSERT_EQ(logLines.size(), 1u);
        EXPECT_EQ(logLines[0].rfind("Deck import failed: ", 0), 0u);
        EXPECT_TRUE(session->messages.empty());
        EXPECT_TRUE(flowFolders().empty());
    }
}

TEST_F(DriveFetchTest, APresentationThatCannotBeWrittenFailsWithTheWriteErrorAndItsFolderGoes) {
    // Writes past 64 KB fail as on a full disk (EFBIG instead of ENOSPC).
    addSlidesDeck(deckID, "Huge", 1);
    StandinFile big = driveFile(deckID, "Huge", slidesMime, "");
    big.exports[std::string(agent::GoogleClient::pptxMime)] = pptxOf(std::string(256 * 1024, 'x'));
    google.addFile(big);
    GoogleDriveImport& m = makeFetching();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    pick(Purpose::deck, deckID);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(m.phase().kind, Phase::Kind::failed);
    EXPECT_NE(m.phase().text.find("could not write Huge.pptx"), std::string::npos) << m.phase().text;
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0].rfind("Deck import failed: could not write Huge.pptx", 0), 0u) << logLines[0];
    EXPECT_TRUE(flowFolders().empty());
    EXPECT_TRUE(session->messages.empty());
}

TEST_F(DriveFetchTest, TheSheetsOfferEndsAsTheSecondPickSays) {
    struct Case {
        const char* name;
        int spreadsheets;
        std::string preselected;  // "files" of the sheets picker; "-" for none
        SigninStandin::Pick pick;
        std::optional<SigninStandin::ExchangeFault> fault;
        bool chartFile;
        std::string telemetry;
    };
    std::vector<std::string> ids;
    for (int i = 0; i < 25; ++i) {
        ids.push_back("1Spreadsheet" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "00000000000");
    }
    auto joined = [&](int count) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            out += (i ? "," : "") + ids[static_cast<std::size_t>(i)];
        }
        return out;
    };
    const Case cases[] = {
        {"twenty spreadsheets are all preselected", 20, joined(20), {ids[0], ""}, std::nullopt, true,
         imported(20, 20, 20, "shared", 1)},
        {"twenty-five are not", 25, "-", {ids[0], ""}, std::nullopt, true, imported(25, 25, 25, "shared", 1)},
        {"the user declines", 2, joined(2), {"", "access_denied"}, std::nullopt, false,
         imported(2, 2, 2, "skipped", 0)},
        {"nothing picked", 2, joined(2), {"", ""}, std::nullopt, false, imported(2, 2, 2, "skipped", 0)},
        {"a sheet behind no chart", 2, joined(2), {"1SomeOtherSpreadsheet000", ""}, std::nullopt, false,
         imported(2, 2, 2, "shared", 0)},
        {"the exchange refused", 2, joined(2), {ids[0], ""}, SigninStandin::ExchangeFault::unavailable, false,
         imported(2, 2, 2, "shared", 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin.setExchangeFault(SigninStandin::ExchangeFault::none);
        std::vector<std::pair<int, std::string>> charts;
        for (int i = 0; i < c.spreadsheets; ++i) {
            charts.push_back({i + 1, ids[static_cast<std::size_t>(i)]});
        }
        const std::string id = "1DeckWithManySheets" + std::to_string(c.spreadsheets) + c.name[0] + "0000";
        addSlidesDeck(id, "Sheets", c.spreadsheets, charts);
        // Only the first spreadsheet can be read; its one chart is chart 1.
        sheets.addSpreadsheet(ids[0], spreadsheetJSON(1));
        sheets.setValues(ids[0], "Data", R"([["A", "B"], ["x", 1]])");
        session->messages.clear();
        GoogleDriveImport& m = makeFetching();
        pick(Purpose::deck, id);
        ASSERT_EQ(m.phase(), Phase::offeringSheets({c.spreadsheets, c.spreadsheets}));
        browser.opened.clear();
        m.shareSheets();
        ASSERT_EQ(browser.opened.size(), 1u);
        const QUrlQuery query(browser.opened[0]);
        EXPECT_EQ(query.hasQueryItem("files") ? query.queryItemValue("files").toStdString() : "-", c.preselected);
        if (c.fault) {
            standin.setExchangeFault(*c.fault);
        }
        standin.setPick(c.pick);
        events.clear();
        m.handleCallback(followPicker());
        settleFetch();
        EXPECT_EQ(m.phase(), Phase::idle());
        ASSERT_EQ(session->messages.size(), 1u);
        EXPECT_EQ(session->messages[0].text, "Make a deck from this presentation." + (c.chartFile ? withCharts : ""));
        EXPECT_EQ(session->messages[0].stored.size(), c.chartFile ? 2u : 1u);
        EXPECT_EQ(events, std::vector<std::string>{c.telemetry});
        EXPECT_TRUE(flowFolders().empty());
        for (const std::string& name : session->messages[0].stored) {
            session->workspace.deleteFile(name);
        }
    }
}

TEST_F(DriveFetchTest, UseThePicturesSendsTheOfferedDeckWithoutNumbers) {
    addSlidesDeck(deckID, "Q3 Review", 2, {{2, salesID}});
    GoogleDriveImport& m = makeFetching();
    pick(Purpose::deck, deckID);
    ASSERT_EQ(m.phase(), Phase::offeringSheets({1, 1}));
    m.shareSheets();
    const std::string state = m.pending()->state;
    events.clear();
    m.skipSheets();
    EXPECT_EQ(m.phase(), Phase::idle());
    EXPECT_EQ(events, std::vector<std::string>{imported(2, 2, 1, "skipped", 0)});
    ASSERT_EQ(session->messages.size(), 1u);
    EXPECT_TRUE(flowFolders().empty());
    // The browser's late answer is dropped.
    m.handleCallback({{"state", state}, {"code", "c"}, {"files", salesID}});
    EXPECT_EQ(session->messages.size(), 1u);
}

TEST_F(DriveFetchTest, ProgressNeverGoesBackAndShowsOnlyWhileFetching) {
    struct Report {
        std::int64_t done;
        std::int64_t total;
        std::string shown;  // the phase's text afterwards
    };
    GoogleDriveImport& m = makeFetching();
    m.phase.set(Phase::fetching("Getting your deck from Google Drive\u2026"));
    const Report reports[] = {
        {0, 10, "Getting its slides\u2026 0 of 10"},
        {5, 10, "Getting its slides\u2026 5 of 10"},
        {3, 10, "Getting its slides\u2026 5 of 10"},
        {5, 10, "Getting its slides\u2026 5 of 10"},
        {7, 0, "Getting its slides\u2026 5 of 10"},
        {10, 10, "Getting its slides\u2026 10 of 10"},
    };
    for (const Report& r : reports) {
        SCOPED_TRACE(std::to_string(r.done) + " of " + std::to_string(r.total));
        m.progress(r.done, r.total);
        EXPECT_EQ(m.phase(), Phase::fetching(r.shown));
    }
    m.phase.set(Phase::offeringSheets({1, 1}));
    m.progress(11, 12);
    EXPECT_EQ(m.phase(), Phase::offeringSheets({1, 1}));
}

TEST_F(DriveFetchTest, CancellingWhileThePicturesArriveReportsOnceAndWritesNothing) {
    addSlidesDeck(deckID, "Q3 Review", 10, {{2, salesID}});
    sheets.hold(Route::thumbnail);
    GoogleDriveImport& m = makeFetching();
    standin.setPick({deckID, ""});
    m.start(Purpose::deck, std::nullopt);
    m.handleCallback(followPicker());
    ASSERT_TRUE(platform::testing::spinUntil([&] { return sheets.waiting(Route::thumbnail) >= 4; }));
    platform::testing::settle();
    EXPECT_EQ(m.phase(), Phase::fetching("Getting its slides\u2026 0 of 10"));
    m.cancel();
    sheets.open(Route::thumbnail);
    platform::testing::spinUntil([&] { return !m.working(); }, std::chrono::milliseconds(500));
    platform::testing::settle();
    EXPECT_EQ(m.phase(), Phase::idle());
    EXPECT_EQ(events, (std::vector<std::string>{
                          "telemetry slides_import_started {}",
                          R"(telemetry slides_import_finished {"charts_read":0,"linked_charts":0,"originals":0,)"
                          R"("outcome":"cancelled","seconds":0,"sheets":"none","slides":0})"}));
    EXPECT_TRUE(flowFolders().empty());
    EXPECT_FALSE(fs::exists(originals.root() / agent::SlideOriginals::hash(pptxOf("Q3 Review"))));
    EXPECT_TRUE(session->messages.empty());
    EXPECT_TRUE(logLines.empty());
}

TEST_F(DriveFetchTest, ADeckWhoseSessionIsGoneEndsIdleWithoutAFolder) {
    addSlidesDeck(deckID, "Q3 Review", 2);
    GoogleDriveImport& m = makeFetching();
    standin.setPick({deckID, ""});
    m.start(Purpose::deck, std::nullopt);
    m.handleCallback(followPicker());
    session.reset();
    settleFetch();
    EXPECT_EQ(m.phase(), Phase::idle());
    EXPECT_TRUE(flowFolders().empty());
    EXPECT_EQ(events.size(), 1u);
}

// --- Attachments.

struct AttachCase {
    const char* name;
    std::vector<StandinFile> files;
    std::string phase;  // "" for idle
    std::vector<std::string> attached;
    std::string telemetry;
    std::vector<std::string> logs;
};

StandinFile textFile(const std::string& id, const std::string& name, std::string content) {
    return driveFile(id, name, "text/plain", std::move(content));
}

TEST_F(DriveFetchTest, PickedFilesArriveAsAttachmentsOrSayWhichCouldNot) {
    const std::string a = "1AttachmentA000000000000";
    const std::string b = "1AttachmentB000000000000";
    const std::string c = "1AttachmentC000000000000";
    const std::string tooLarge = "Big.pdf is too large to attach.";
    StandinFile big = driveFile(b, "Big.pdf", "application/pdf", std::string(agent::GoogleClient::sizeLimit + 1, '%'));
    StandinFile video = driveFile(c, "Clip.mp4", "video/mp4", "not read");
    const AttachCase cases[] = {
        {"three files, the second too large",
         {textFile(a, "Notes.txt", "first"), big, driveFile(c, "Report.pdf", "application/pdf", "%PDF-1.4")},
         "1 of 3 files could not be attached. " + tooLarge,
         {"Notes.txt", "Report.pdf"},
         R"(telemetry drive_attach_finished {"files":2,"kinds":"pdf,text","outcome":"attached","pictures":0,)"
         R"("reason":"too_large","seconds":0})",
         {"A Drive file was not attached: " + agent::GoogleAPIError::tooLarge("Big.pdf").description()}},
        {"one file that fails",
         {video},
         "dorediz can\u2019t read that file yet. Pick Slides, Docs, Sheets, a PDF or a picture.",
         {},
         R"(telemetry drive_attach_finished {"files":0,"kinds":"","outcome":"failed","pictures":0,)"
         R"("reason":"unsupported","seconds":0})",
         {"A Drive file was not attached: " + agent::GoogleAPIError::unsupported("video/mp4").description(),
          "Drive attach failed: " + agent::GoogleAPIError::unsupported("video/mp4").description()}},
        {"names Drive gives that are no safe file names",
         {textFile(a, "../../x", "up"), textFile(b, std::string(300, 'n'), "long")},
         "",
         {"-..-x.txt", std::string(80, 'n') + ".txt"},
         R"(telemetry drive_attach_finished {"files":2,"kinds":"text","outcome":"attached","pictures":0,"seconds":0})",
         {}},
    };
    for (const AttachCase& t : cases) {
        SCOPED_TRACE(t.name);
        std::string ids;
        for (const StandinFile& file : t.files) {
            google.addFile(file);
            ids += (ids.empty() ? "" : ",") + file.id;
        }
        events.clear();
        logLines.clear();
        GoogleDriveImport& m = makeFetching();
        std::vector<Phase> seen;
        Subscription watching = m.phase.subscribe([&](const Phase& p) { seen.push_back(p); });
        pick(Purpose::attach, ids);
        EXPECT_EQ(m.phase(), t.phase.empty() ? Phase::idle() : Phase::failed(t.phase));
        if (t.files.size() > 1) {
            EXPECT_NE(std::find(seen.begin(), seen.end(), Phase::fetching("Getting file 2 of " +
                                                                          std::to_string(t.files.size()) + "\u2026")),
                      seen.end());
        }
        std::vector<std::string> names;
        for (const fs::path& file : m.attached()) {
            names.push_back(file.filename().string());
            EXPECT_TRUE(fs::is_regular_file(file)) << file;
            EXPECT_EQ(file.parent_path().parent_path(), platform::AppTemp::location().lexically_normal());
        }
        EXPECT_EQ(names, t.attached);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1], t.telemetry);
        EXPECT_EQ(logLines, t.logs);
        // Attached files wait in their folder for the composer; a failed run leaves none.
        EXPECT_EQ(flowFolders().size(), t.attached.empty() ? 0u : 1u);
        std::set<std::string> settledIDs;
        if (!t.attached.empty()) {
            for (const StandinFile& file : t.files) {
                settledIDs.insert(file.id);
            }
        }
        EXPECT_EQ(m.settled(), settledIDs);
        std::error_code ignored;
        for (const fs::path& folder : flowFolders()) {
            fs::remove_all(folder, ignored);
        }
    }
}

TEST_F(DriveFetchTest, AnUnauthorizedAnswerStopsTheRunAndDeliversWhatArrived) {
    std::string ids;
    for (int i = 1; i <= 4; ++i) {
        StandinFile file = textFile("1FileNumber" + std::to_string(i) + "00000000000000", "F" + std::to_string(i) + ".txt",
                                    "file " + std::to_string(i));
        // The first one's body waits for a step, while the token expires.
        file.stepped = i == 1;
        google.addFile(file);
        ids += (i > 1 ? "," : "") + file.id;
    }
    GoogleDriveImport& m = makeFetching();
    const GoogleFileLink fourth{GoogleFileLink::Kind::drive, "1FileNumber400000000000000"};
    ASSERT_TRUE(m.offer(fourth));
    standin.setPick({ids, ""});
    m.start(Purpose::attach, std::nullopt);
    m.handleCallback(followPicker());
    ASSERT_TRUE(platform::testing::spinUntil([&] { return google.requestCount() >= 2; }));
    google.expireToken(standin.driveAccessToken());
    google.step();
    settleFetch();
    EXPECT_EQ(m.phase(), Phase::failed("3 of 4 files could not be attached. Google ended the session before the "
                                       "file arrived. Try again."));
    ASSERT_EQ(m.attached().size(), 1u);
    EXPECT_EQ(m.attached()[0].filename(), "F1.txt");
    EXPECT_EQ(readAll(m.attached()[0]), "file 1");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], R"(telemetry drive_attach_finished {"files":1,"kinds":"text","outcome":"attached",)"
                         R"("pictures":0,"reason":"unauthorized","seconds":0})");
    // No request after the refused one; every asked id is settled and the offer is gone.
    EXPECT_EQ(google.requestCount(), 3u);
    EXPECT_EQ(m.settled().size(), 4u);
    EXPECT_EQ(m.offered(), std::nullopt);
    EXPECT_TRUE(logLines.empty());
}

TEST_F(DriveFetchTest, DocsWhosePicturesShareNamesGetNamesOfTheirOwn) {
    auto docWith = [](const std::string& id, int pictures) {
        StandinFile doc = driveFile(id, "Notes", "application/vnd.google-apps.document", "");
        std::string markdown = "# Notes\n\n";
        std::string definitions;
        for (int i = 1; i <= pictures; ++i) {
            markdown += "![][image" + std::to_string(i) + "]\n\n";
            definitions += "[image" + std::to_string(i) + "]: <data:image/png;base64," +
                           text::encodeBase64(pictureOf(8, 8, Qt::red)) + ">\n\n";
        }
        doc.exports["text/markdown"] = markdown + definitions;
        return doc;
    };
    google.addFile(docWith("1FirstDocument00000000000", 12));
    google.addFile(docWith("1SecondDocument0000000000", 2));
    // Names already in the workspace, in another case.
    session->workspace.writeFile("NOTES.md", "earlier");
    session->workspace.writeFile("Notes-image1.png", "earlier");
    GoogleDriveImport& m = makeFetching();
    pick(Purpose::attach, "1FirstDocument00000000000,1SecondDocument0000000000");
    EXPECT_EQ(m.phase(), Phase::idle());
    std::vector<std::string> names;
    for (const fs::path& file : m.attached()) {
        names.push_back(file.filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Notes 2.md", "Notes 3.md"}));
    std::vector<std::string> pictures;
    for (int i = 1; i <= 12; ++i) {
        pictures.push_back("Notes 2-image" + std::to_string(i) + ".png");
    }
    pictures.insert(pictures.end(), {"Notes 3-image1.png", "Notes 3-image2.png"});
    EXPECT_EQ(session->pictureNames, pictures);
    for (const std::string& name : session->pictureNames) {
        EXPECT_TRUE(fs::is_regular_file(session->workspace.filesURL() / name)) << name;
    }
    EXPECT_EQ(readAll(session->workspace.filesURL() / "Notes-image1.png"), "earlier");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], R"(telemetry drive_attach_finished {"files":2,"kinds":"doc","outcome":"attached",)"
                         R"("pictures":14,"seconds":0})");
}

TEST_F(DriveFetchTest, AnAttachRunCancelledAfterSomeFilesDeliversNothing) {
    StandinFile first = textFile("1FirstFile000000000000000", "One.txt", "one");
    StandinFile second = textFile("1SecondFile00000000000000", "Two.txt", "two");
    second.stepped = true;
    google.addFile(first);
    google.addFile(second);
    GoogleDriveImport& m = makeFetching();
    standin.setPick({first.id + "," + second.id, ""});
    m.start(Purpose::attach, std::nullopt);
    m.handleCallback(followPicker());
    ASSERT_TRUE(platform::testing::spinUntil([&] { return google.requestCount() >= 4; }));
    platform::testing::settle();
    EXPECT_EQ(m.phase(), Phase::fetching("Getting file 2 of 2\u2026"));
    m.cancel();
    google.step();
    platform::testing::spinUntil([&] { return !m.working(); }, std::chrono::milliseconds(500));
    platform::testing::settle();
    EXPECT_EQ(m.phase(), Phase::idle());
    EXPECT_TRUE(m.attached().empty());
    EXPECT_TRUE(m.settled().empty());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[1].find("\"outcome\":\"cancelled\""), std::string::npos);
    EXPECT_TRUE(flowFolders().empty());
}

TEST_F(DriveFetchTest, AnAttachRunWhoseSessionGoesEndsWithoutAWord) {
    StandinFile first = textFile("1FirstFile000000000000000", "One.txt", "one");
    first.stepped = true;
    google.addFile(first);
    google.addFile(textFile("1SecondFile00000000000000", "Two.txt", "two"));
    GoogleDriveImport& m = makeFetching();
    standin.setPick({"1FirstFile000000000000000,1SecondFile00000000000000", ""});
    m.start(Purpose::attach, std::nullopt);
    m.handleCallback(followPicker());
    ASSERT_TRUE(platform::testing::spinUntil([&] { return google.requestCount() >= 2; }));
    session.reset();
    google.step();
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !m.working(); }));
    platform::testing::settle();
    EXPECT_TRUE(m.attached().empty());
    EXPECT_EQ(events, std::vector<std::string>{"telemetry drive_attach_started {}"});
    EXPECT_EQ(google.requestCount(), 2u);
    EXPECT_TRUE(flowFolders().empty());
}

TEST_F(DriveFetchTest, AnAttachedSlidesDeckKeepsItsOriginalsToo) {
    addSlidesDeck(deckID, "Q3 Review", 3);
    GoogleDriveImport& m = makeFetching();
    pick(Purpose::attach, deckID);
    EXPECT_EQ(m.phase(), Phase::idle());
    ASSERT_EQ(m.attached().size(), 1u);
    EXPECT_EQ(m.attached()[0].filename(), "Q3 Review.pptx");
    const fs::path stored = originals.root() / agent::SlideOriginals::hash(pptxOf("Q3 Review"));
    EXPECT_TRUE(fs::is_regular_file(stored / "3.png"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], R"(telemetry drive_attach_finished {"files":1,"kinds":"slides","outcome":"attached",)"
                         R"("pictures":0,"seconds":0})");
}

TEST_F(DriveFetchTest, AttachFoldersStayUntilTheNextStartRemovesThemButNothingThroughALink) {
    google.addFile(textFile("1KeptFile0000000000000000", "Kept.txt", "kept"));
    GoogleDriveImport& m = makeFetching();
    pick(Purpose::attach, "1KeptFile0000000000000000");
    ASSERT_EQ(m.attached().size(), 1u);
    m.discard();
    m.cancel();
    EXPECT_TRUE(fs::is_regular_file(m.attached()[0]));
    // A link planted under the same prefix to a folder of the user's.
    const fs::path outside = scratch.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "mine";
    fs::create_directory_symlink(outside, platform::AppTemp::location() / "dorediz-drive-planted");

    // What the app does when it starts.
    EXPECT_FALSE(platform::AppTemp::removeLeftovers());
    EXPECT_FALSE(fs::exists(m.attached()[0]));
    EXPECT_TRUE(flowFolders().empty());
    EXPECT_TRUE(fs::is_regular_file(outside / "keep.txt"));
}

TEST_F(DriveFetchTest, TemporaryFoldersArePrivateFreshAndRefusedWhereTheAppFolderIsNotOurs) {
    const fs::path first = GoogleDriveImport::temporaryDirectory();
    const fs::path second = GoogleDriveImport::temporaryDirectory();
    EXPECT_NE(first, second);
    EXPECT_EQ(first.parent_path(), platform::AppTemp::location().lexically_normal());
    EXPECT_EQ(first.filename().string().rfind("dorediz-drive-", 0), 0u);
    EXPECT_TRUE(platform::isUuidText(first.filename().string().substr(14)));
    EXPECT_EQ(fs::status(first).permissions() & fs::perms::all, fs::perms::owner_all);
    // The app's folder replaced by a link: nothing is made through it.
    std::error_code ignored;
    fs::remove_all(platform::AppTemp::location(), ignored);
    fs::create_directories(scratch.path() / "elsewhere");
    fs::create_directory_symlink(scratch.path() / "elsewhere", platform::AppTemp::location());
    EXPECT_THROW(GoogleDriveImport::temporaryDirectory(), std::system_error);
    EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
}

}  // namespace
}  // namespace dorediz::model::testing
