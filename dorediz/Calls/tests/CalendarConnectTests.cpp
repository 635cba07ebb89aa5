/*
 * Drives a CalendarConnect through the connect round trip and the reads after it, with a backend
 * and a Google that answer from scripts. A connect opens a page address that carries a state; the
 * test turns that address into the browser's answer and passes it to handleCallback, which takes
 * it if the state belongs to the open request. The code is then traded for a token and the week is
 * read, and the phase ends at connected, failed or idle. That work finishes on the event loop, so
 * tests spin until a condition holds before they check its results. Time moves by hand, which lets
 * token lifetimes and read spacing be checked to the second.
 */
#include <QUrlQuery>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "dorediz/Calls/tests/CalendarTesting.h"
#include "platform/system/Uuid.h"

namespace dorediz::calls::testing {
namespace {

// Compared with whole log lines, so it has to match the app's message letter for letter.
constexpr const char* dropped = "Dropped a calendar callback whose state matched no request this app opened";

// Counts exact matches, not lines that merely contain the text. The log is not cleared between
// steps of a test, so expected counts are running totals: 1, 2, then 3 as three callbacks are
// dropped.
std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Order and duplicates are kept, so a comparison with a list of ids also checks how the calls are
// sorted.
std::vector<std::string> ids(const std::vector<agent::UpcomingCall>& calls) {
    std::vector<std::string> out;
    for (const auto& call : calls) {
        out.push_back(call.id);
    }
    return out;
}

// The page address carries the state and the challenge, in that order and nothing else.
TEST_F(CalendarTest, TheConnectPageCarriesAFreshStateAndTheVerifiersChallenge) {
    auto connect = makeConnect();
    connect->connect(Place::settings);
    // A connect while one is already open is not ignored: it opens a second page with its own
    // state and challenge.
    connect->connect(Place::settings);
    ASSERT_EQ(opener.opened.size(), 2u);
    std::set<std::string> seenStates, seenChallenges;
    for (const QUrl& page : opener.opened) {
        EXPECT_EQ(page.path().toStdString(), "/api/calendarConnect");
        const auto items = QUrlQuery(page).queryItems(QUrl::FullyDecoded);
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0].first, "state");
        EXPECT_TRUE(platform::isUuidText(items[0].second.toStdString()));
        EXPECT_EQ(items[1].first, "challenge");
        const std::string challenge = items[1].second.toStdString();
        // 32 bytes in base64url without padding take 43 characters: 256 bits at 6 bits each is
        // 42.7, rounded up.
        EXPECT_EQ(challenge.size(), 43u);
        // The URL alphabet has '-' and '_' where plain base64 has '+' and '/', and '=' is missing
        // from it, so a padded challenge is refused here too.
        EXPECT_EQ(challenge.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        seenStates.insert(items[0].second.toStdString());
        seenChallenges.insert(challenge);
    }
    // Sets fold equal values, so a state or challenge used for both pages would leave a size of 1.
    EXPECT_EQ(seenStates.size(), 2u);
    EXPECT_EQ(seenChallenges.size(), 2u);
    EXPECT_EQ(connect->phase().kind, Kind::connecting);
}

TEST_F(CalendarTest, AConnectReadsTheWeekKeepsTheGrantInTheKeyringOnlyAndReportsTheCount) {
    events.add(meeting("soon", 1h));
    events.add(meeting("thursday", 72h));
    // Thirty days ahead lies outside the week that is read, so this meeting must be absent from
    // the calls and from the reported count of 2.
    events.add(meeting("next-month", 24h * 30));
    auto connect = makeConnect();
    std::vector<Kind> phases;
    // The current phase arrives on subscribing, which is why the expected list starts with idle.
    // Repeats are dropped, so the list holds changes of kind and not how often the phase was set.
    auto watch = connect->phase.subscribe([&](const CalendarConnect::Phase& p) { phases.push_back(p.kind); },
                                          {.dropDuplicates = true});
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(connectThroughTheBrowser(*connect, Place::home));
    const auto took = std::chrono::steady_clock::now() - started;
    std::printf("calendar round trip from connect to connected: %.1f ms\n",
                std::chrono::duration<double, std::milli>(took).count());

    EXPECT_EQ(phases, (std::vector<Kind>{Kind::idle, Kind::connecting, Kind::loading, Kind::connected}));
    EXPECT_EQ(ids(connect->calls()), (std::vector<std::string>{"soon", "thursday"}));
    // One report for one read: no prepared calls are set up here, so no second report with
    // looked-up calls follows.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(ids(seen[0].calls), (std::vector<std::string>{"soon", "thursday"}));
    EXPECT_TRUE(seen[0].gone.empty());
    const auto reports = named("calendar_connect");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].properties,
              (model::Properties{{"outcome", "connected"}, {"calls", 2}, {"from", "home"}}));

    // The keyring may be written after the phase turns to connected, so this waits for the grant.
    // The file search below then runs when storing is over and would find a copy left on disk.
    ASSERT_TRUE(spinUntil([] { return !keyringGrant().empty(); }));
    const std::vector<std::string> secrets = standin.calendar().issuedSecrets();
    EXPECT_NE(std::find(secrets.begin(), secrets.end(), keyringGrant()), secrets.end());
    EXPECT_FALSE(connect->store().heldForThisRunOnly());
    EXPECT_EQ(account::testing::filesHolding(account::testing::scratchRoot(), secrets),
              std::vector<std::string>{});
}

// The desktop's road: xdg-open runs the test browser (the x-scheme-handler/https entry), which
// loads the page and keeps the address its 302 names, as a browser hands it to the desktop;
// that address then goes where the app's URL handler sends it.
TEST_F(CalendarTest, AFullConnectGoesThroughXdgOpenAndTheBrowserBackToTheAppsAddress) {
    // Without these tools, or without a display, the desktop's part cannot run, so the test is
    // skipped and does not count as failed.
    for (const char* tool : {"/usr/bin/xdg-open", "/usr/bin/xdg-mime"}) {
        if (!std::filesystem::exists(tool)) {
            GTEST_SKIP() << "no " << tool;
        }
    }
    if (!std::getenv("DISPLAY")) {
        GTEST_SKIP() << "xdg-open needs a display to hand https to the default handler";
    }
    const char* data = std::getenv("XDG_DATA_HOME");
    // The desktop entry is written under this folder, so a run without it fails here, before
    // anything is written.
    ASSERT_TRUE(data && *data);
    // xdg-open's own path for a desktop it does not know, which honours the default handlers.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "BROWSER"}) {
        ::unsetenv(name);
    }
    const std::filesystem::path applications = std::filesystem::path(data) / "applications";
    std::filesystem::create_directories(applications);
    const std::filesystem::path ca = folder / "ca.pem";
    const std::filesystem::path saved = folder / "callback";
    // Both streams are temporaries that close at the end of their statement, so the certificate
    // and the desktop entry are complete on disk before xdg-mime and the browser read them.
    std::ofstream(ca) << standin.caPEM();
    std::ofstream(applications / "dorediz-calendar-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << SIGNIN_BROWSER
        << " --ca " << ca.string() << " --via save:" << saved.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    // Has to follow the writing of the entry it names, and come before connect, which hands the
    // https page to whatever handler is registered then.
    ASSERT_TRUE(platform::ChildProcess::run({"/usr/bin/xdg-mime", "default", "dorediz-calendar-browser.desktop",
                                             "x-scheme-handler/https"})
                    .exitedCleanly());

    events.add(meeting("soon", 1h));
    events.add(meeting("friday", 96h));
    account::ProgramUrlOpener browser("xdg-open");
    auto connect = makeConnect(&browser);
    const auto started = std::chrono::steady_clock::now();
    connect->connect(Place::home);
    std::string address;
    ASSERT_TRUE(spinUntil(
        [&] {
            // The file is opened anew on each poll. Until the browser has saved something the read
            // fails and leaves the address empty, which keeps the wait going for up to 30 seconds.
            std::ifstream in(saved);
            std::getline(in, address);
            return !address.empty();
        },
        std::chrono::seconds(30)));
    const auto parts = model::OpenURL::split(address);
    // Scheme and host are checked because the test stands where the app's URL handler would be and
    // passes on just the query items.
    ASSERT_TRUE(parts && parts->scheme == "dorediz" && parts->host == std::string("calendar"));
    connect->handleCallback(parts->queryItems);
    ASSERT_TRUE(spinUntil([&] { return connect->phase().kind == Kind::connected; }));
    std::printf("calendar round trip through xdg-open and the browser, connect to connected: %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    EXPECT_EQ(ids(connect->calls()), (std::vector<std::string>{"soon", "friday"}));
    EXPECT_EQ(named("calendar_connect").at(0).properties,
              (model::Properties{{"outcome", "connected"}, {"calls", 2}, {"from", "home"}}));
    ASSERT_TRUE(spinUntil([] { return !keyringGrant().empty(); }));
    std::filesystem::remove(saved);  // it holds a used code only, but is not the app's
    EXPECT_EQ(account::testing::filesHolding(account::testing::scratchRoot(), {keyringGrant()}),
              std::vector<std::string>{});
}

TEST_F(CalendarTest, ACallbackAfterARestartOrFromAnEarlierConnectIsDroppedAndOnlyTheNewerIsTaken) {
    events.add(meeting("soon", 1h));
    {
        // The earlier run opened a page and ended.
        auto before = makeConnect();
        // The state lives in this object and ends with it at the closing brace, while the opener's
        // list of pages outlives it. The page can still be answered afterwards, but the next
        // object has no request that matches.
        before->connect(Place::home);
    }
    const auto late = answerOf(opener.opened.back());
    auto connect = makeConnect();
    connect->handleCallback(late);
    // A dropped callback leaves one log line and no change of phase: still idle, not failed.
    EXPECT_EQ(count(logLines, dropped), 1u);
    EXPECT_EQ(connect->phase().kind, Kind::idle);

    connect->connect(Place::step);
    const QUrl first = opener.opened.back();
    // The second connect replaces the state of the first. Three pages are now open in total, one
    // from the earlier run and two from this one, and just the last can be answered.
    connect->connect(Place::home);
    ASSERT_EQ(opener.opened.size(), 3u);
    EXPECT_NE(first, opener.opened.back());
    connect->handleCallback(answerOf(first));
    EXPECT_EQ(count(logLines, dropped), 2u);
    EXPECT_EQ(connect->phase().kind, Kind::connecting);  // the newer round trip stays open

    const auto newer = answerOf(opener.opened.back());
    connect->handleCallback(newer);
    ASSERT_TRUE(spinUntil([&] { return connect->phase().kind == Kind::connected; }));
    // The place comes from the request that was answered, home, and not from the step request it
    // replaced.
    EXPECT_EQ(named("calendar_connect").at(0).properties.at("from"), "home");
    // The same answer again: the round trip it belonged to is over.
    connect->handleCallback(newer);
    EXPECT_EQ(count(logLines, dropped), 3u);
    // Four callbacks came in and three were dropped, so one exchange reached the backend: the
    // state is checked before any request is sent.
    EXPECT_EQ(standin.calendar().count("token"), 1u);
}

TEST_F(CalendarTest, TheBrowsersAnswerDecidesBetweenCancelledFailedAndLoading) {
    struct Case {
        const char* name;
        tools::CalendarGrantStandin::Consent consent;
        Kind phase;
        std::string message;
        // Empty means that no event may be reported at all, as for an answer that has neither an
        // error nor a code.
        std::optional<model::Properties> report;
    };
    const std::vector<Case> cases = {
        {"refused", tools::CalendarGrantStandin::Consent::denied, Kind::idle, "",
         model::Properties{{"outcome", "cancelled"}, {"calls", 0}, {"from", "next_call"}}},
        {"another error", tools::CalendarGrantStandin::Consent::failed, Kind::failed,
         CalendarConnect::googleDidNotFinish,
         model::Properties{{"outcome", "failed"}, {"calls", 0}, {"from", "next_call"},
                           {"reason", "google_server_error"}}},
        {"no code", tools::CalendarGrantStandin::Consent::noCode, Kind::failed,
         CalendarConnect::googleDidNotFinish, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Events of the case before would otherwise be counted in this one, since the list is
        // shared by the whole test.
        telemetry.clear();
        standin.calendar().setConsent(c.consent);
        auto connect = makeConnect();
        connect->connect(Place::step);
        connect->handleCallback(answerOf(opener.opened.back()));
        // Checked without spinning: an answer without a code is decided inside handleCallback. The
        // comparison covers the message too, so a refusal has to leave it empty.
        EXPECT_EQ(connect->phase(), (CalendarConnect::Phase{c.phase, c.message}));
        const auto reports = named("calendar_connect");
        if (c.report) {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].properties, *c.report);
        } else {
            EXPECT_TRUE(reports.empty());
        }
    }
    // None of the three answers brought a code to trade, so no exchange may have been asked for.
    EXPECT_EQ(standin.calendar().count("token"), 0u);
}

TEST_F(CalendarTest, ConnectDoesNothingWhileLoadingRereadsWhenFailedWithAGrantAndOpensAPageWhenConnected) {
    events.add(meeting("soon", 1h));
    auto connect = makeConnect();
    connect->connect(Place::home);
    connect->handleCallback(answerOf(opener.opened.back()));
    // handleCallback sets loading before it returns, so the connect below surely meets a read in
    // progress.
    ASSERT_EQ(connect->phase().kind, Kind::loading);
    connect->connect(Place::home);
    EXPECT_EQ(opener.opened.size(), 1u);
    ASSERT_TRUE(spinUntil([&] { return connect->phase().kind == Kind::connected; }));

    // Connected: a new round trip.
    connect->connect(Place::settings);
    EXPECT_EQ(opener.opened.size(), 2u);
    EXPECT_EQ(connect->phase().kind, Kind::connecting);
    connect->handleCallback(answerOf(opener.opened.back()));
    ASSERT_TRUE(spinUntil([&] { return connect->phase().kind == Kind::connected; }));

    // After a restart whose first read fails, connect rereads with the stored grant.
    auto restarted = makeConnect();
    // The new object finds the stored grant while it is made and starts out as loading; without a
    // grant it would be idle.
    ASSERT_EQ(restarted->phase().kind, Kind::loading);
    // One scripted answer serves the first trade of the grant. The next trade gets the backend's
    // usual answer, which is how the later connect succeeds.
    standin.calendar().script("refresh", {{500, R"({"error":"backend_down"})"}});
    restarted->refresh(true);
    ASSERT_TRUE(spinUntil([&] { return restarted->phase().kind != Kind::loading; }));
    EXPECT_EQ(restarted->phase(), CalendarConnect::Phase::failed(CalendarConnect::couldNotRead));
    restarted->connect(Place::settings);
    // Still the two pages from before: with a grant in the store, a failed connect reads again and
    // does not send the user to the browser.
    EXPECT_EQ(opener.opened.size(), 2u);
    ASSERT_TRUE(spinUntil([&] { return restarted->phase().kind == Kind::connected; }));
    EXPECT_EQ(ids(restarted->calls()), std::vector<std::string>{"soon"});
}

TEST_F(CalendarTest, ATokenAnswerWithoutAGrantConnectsUntilTheTokensEndThenEndsAsLost) {
    events.add(meeting("soon", 1h));
    // With no grant in the answer, the access token is all the app has, and nothing can renew it.
    standin.calendar().setGrantInTokenAnswers(false);
    auto connect = makeConnect();
    ASSERT_TRUE(connectThroughTheBrowser(*connect));
    EXPECT_FALSE(connect->store().read());
    // The token is used for 3540 s. At 3539 s a read still succeeds with it; the 2 s added below
    // make 3541 s, past its end.
    clock.advance(3539s);
    connect->refresh(true);
    ASSERT_TRUE(spinUntil([&] { return !connect->reading(); }));
    EXPECT_EQ(connect->phase().kind, Kind::connected);
    EXPECT_FALSE(connect->lost());

    clock.advance(2s);
    connect->refresh(true);
    ASSERT_TRUE(spinUntil([&] { return !connect->reading(); }));
    // No token and no grant to get one with: the connection counts as lost, the phase returns to
    // idle and the calls are cleared.
    EXPECT_TRUE(connect->lost());
    EXPECT_EQ(connect->phase().kind, Kind::idle);
    EXPECT_TRUE(connect->calls().empty());
    // Without a grant there is nothing to send, so the backend is never asked for a new token.
    EXPECT_EQ(standin.calendar().count("refresh"), 0u);
    // A background read reports nothing.
    EXPECT_EQ(named("calendar_connect").size(), 1u);
}

// "expiresIn" sets how long the token is used: 60 s less than it says, 3540 s when absent,
// none when it is not a lifetime of up to a year.
TEST_F(CalendarTest, TheAccessTokenIsKeptSixtySecondsShortOfItsLifetime) {
    struct Case {
        const char* name;
        std::optional<nlohmann::json> expiresIn;
        // How long after the connect the token must still be in use; 0 s means that the very next
        // read has to renew it.
        std::chrono::seconds usable;
    };
    const std::vector<Case> cases = {
        {"3600", nlohmann::json(3600), 3540s},
        {"absent", std::nullopt, 3540s},
        {"not a number", nlohmann::json("3600"), 3540s},
        {"30", nlohmann::json(30), 0s},
        {"a year", nlohmann::json(365 * 24 * 3600), 365 * 24h - 60s},
        // Not a lifetime: over at once.
        {"over a year", nlohmann::json(365 * 24 * 3600 + 1), 0s},
        {"negative", nlohmann::json(-3600), 0s},
        {"huge", nlohmann::json(1e300), 0s},
        {"beyond a 64-bit count", nlohmann::json(std::numeric_limits<std::uint64_t>::max()), 0s},
    };
    events.add(meeting("soon", 100h));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin.calendar().setExpiresIn(c.expiresIn);
        auto connect = makeConnect();
        ASSERT_TRUE(connectThroughTheBrowser(*connect));
        // One backend serves all the cases and its count only grows, so each case compares with
        // the count at its own start.
        const std::size_t refreshes = standin.calendar().count("refresh");
        if (c.usable > 0s) {
            // One second before the end the read must not renew the token; one second later it
            // must. For an answer of 3600 that is 3539 s and 3540 s after the connect.
            clock.advance(c.usable - 1s);
            // The argument true asks for a read at once. Without it the second read, one second
            // after this one, would fall within the five minutes in which a refresh does not read.
            connect->refresh(true);
            ASSERT_TRUE(spinUntil([&] { return !connect->reading(); }));
            EXPECT_EQ(standin.calendar().count("refresh"), refreshes);
            clock.advance(1s);
        }
        connect->refresh(true);
        ASSERT_TRUE(spinUntil([&] { return !connect->reading(); }));
        EXPECT_EQ(standin.calendar().count("refresh"), refreshes + 1);
        EXPECT_EQ(connect->phase().kind, Kind::connected);
        // Clears the stored grant, so the next case starts from idle and not from a read with the
        // grant of this one.
        connect->signedOut();
    }
}

TEST_F(CalendarTest, TheOfferIsAskedUntilItIsTrueAndAnAnswerThatIsNotJSONLeavesItFalse) {
    // The first two checks get these answers and the third gets the backend's own. A text "yes"
    // does not count as true: the value has to be a JSON boolean.
    standin.calendar().script("status", {{200, "<html>not json</html>"}, {200, R"({"offered":"yes"})"}});
    auto connect = makeConnect();
    auto check = [&] {
        connect->refresh(false);
        return spinUntil([&] { return !connect->checkingOffer(); });
    };
    ASSERT_TRUE(check());
    EXPECT_FALSE(connect->offered());
    ASSERT_TRUE(check());
    EXPECT_FALSE(connect->offered());
    EXPECT_FALSE(connect->canBeAsked());
    ASSERT_TRUE(check());
    EXPECT_TRUE(connect->offered());
    EXPECT_TRUE(connect->canBeAsked());
    ASSERT_TRUE(check());
    ASSERT_TRUE(check());
    // Five checks but three requests: once the offer is true, the last two send nothing.
    EXPECT_EQ(standin.calendar().count("status"), 3u);
    // Asked again only after a sign-out.
    connect->signedOut();
    EXPECT_FALSE(connect->offered());
    ASSERT_TRUE(check());
    EXPECT_EQ(standin.calendar().count("status"), 4u);
}

TEST_F(CalendarTest, ReadsThatFailAfterASuccessKeepTheCallsWhileTheBackgroundSpacingGrows) {
    // Far enough ahead to outlast the test: the six waits below add up to 42,120 s, about 11.7
    // hours, so the call cannot drop out because it ended.
    events.add(meeting("soon", 100h));
    auto connect = makeConnect();
    ASSERT_TRUE(connectThroughTheBrowser(*connect));
    const std::size_t reportsBefore = telemetry.size();
    // Every later calendar request fails at Google.
    std::vector<tools::StandinAnswer> failures(12, tools::StandinAnswer::googleError(500, "Backend Error", {"backendError"}));
    // Twelve failures for six reads, so that a good answer does not slip in even if a read uses up
    // two of them.
    google.script(failures);
    // Each wait is 30 s short of 15, 30, 60, 120 and 240 minutes. It doubles with each failure and
    // stays at the last value, which is why 14370 stands twice. The first applies after the
    // successful read, with no failures yet.
    const std::vector<std::chrono::seconds> spacing = {870s, 1770s, 3570s, 7170s, 14370s, 14370s};
    for (std::size_t i = 0; i < spacing.size(); ++i) {
        SCOPED_TRACE(spacing[i].count());
        const int before = connect->failures();
        // Stops one second early, where the unattended refresh must do nothing, and then adds that
        // second. The clock stands still while the read runs, so the next wait counts from the
        // failed read.
        clock.advance(spacing[i] - 1s);
        connect->refreshUnattended();
        EXPECT_FALSE(connect->reading());
        clock.advance(1s);
        connect->refreshUnattended();
        EXPECT_TRUE(connect->reading());
        ASSERT_TRUE(spinUntil([&] { return !connect->reading(); }));
        EXPECT_EQ(connect->failures(), before + 1);
        // A failed background read leaves the phase at connected and the old calls in place; the
        // failure shows in the counter and the log alone.
        EXPECT_EQ(connect->phase().kind, Kind::connected);
        EXPECT_EQ(ids(connect->calls()), std::vector<std::string>{"soon"});
    }
    // Background failures are logged but not reported, however many there are.
    EXPECT_EQ(telemetry.size(), reportsBefore);
    EXPECT_NE(std::find_if(logLines.begin(), logLines.end(),
                           [](const std::string& l) { return l.rfind("Calendar failed: ", 0) == 0; }),
              logLines.end());
}

TEST_F(CalendarTest, ARefreshWithinFiveMinutesOnlyDropsEndedCallsAndChecksTheOffer) {
    // An offer that is already true is not asked about again, so it has to be false here for the
    // status check to be seen.
    standin.calendar().setOffered(false);
    events.add(meeting("ending", 1min, 2min));
    events.add(meeting("later", 2h));
    auto connect = makeConnect();
    ASSERT_TRUE(connectThroughTheBrowser(*connect));
    ASSERT_EQ(ids(connect->calls()), (std::vector<std::string>{"ending", "later"}));
    const std::size_t googleRequests = google.requestCount();
    const std::size_t statusChecks = standin.calendar().count("status");
    // One second short of five minutes: too early for a read, but late enough for the first call
    // to be over.
    clock.advance(299s);
    connect->refresh(false);
    EXPECT_FALSE(connect->reading());
    EXPECT_EQ(ids(connect->calls()), std::vector<std::string>{"later"});
    ASSERT_TRUE(spinUntil([&] { return standin.calendar().count("status") == statusChecks + 1; }));
    EXPECT_EQ(google.requestCount(), googleRequests);

    clock.advance(1s);
    // At 300 s after the last read this one goes through, so the refresh at 299 s did not start
    // the five minutes anew.
    connect->refresh(false);
    EXPECT_TRUE(connect->reading());
    ASSERT_TRUE(spinUntil([&] { return !connect->reading(); }));
    EXPECT_GT(google.requestCount(), googleRequests);
}

TEST_F(CalendarTest, SignInHandsOverAGrantOrReportsDeclinedAndStillRereadsAStoredGrant) {
    events.add(meeting("soon", 1h));
    {
        auto connect = makeConnect();
        EXPECT_EQ(connect->phase().kind, Kind::idle);
        // A grant from the sign-in leads straight to a read, with no page opened and no callback.
        connect->signedIn(standin.calendar().issueGrant("uid-ada"));
        ASSERT_TRUE(spinUntil([&] { return connect->phase().kind == Kind::connected; }));
        EXPECT_EQ(named("calendar_connect").at(0).properties,
                  (model::Properties{{"outcome", "connected"}, {"calls", 1}, {"from", "sign_in"}}));
        // The object made after this block gets the grant from the keyring, so it must have
        // arrived there before the block ends.
        ASSERT_TRUE(spinUntil([] { return !keyringGrant().empty(); }));
    }
    telemetry.clear();
    auto restarted = makeConnect();
    EXPECT_EQ(restarted->phase().kind, Kind::loading);
    // This word in place of a grant is reported as cancelled at once, and it does not overwrite
    // the grant already stored.
    restarted->signedIn(std::string("declined"));
    EXPECT_EQ(named("calendar_connect").at(0).properties,
              (model::Properties{{"outcome", "cancelled"}, {"calls", 0}, {"from", "sign_in"}}));
    ASSERT_TRUE(spinUntil([&] { return restarted->phase().kind == Kind::connected; }));
    // The cancelled report stays the only event: the read with the stored grant finishes without
    // one of its own.
    EXPECT_EQ(telemetry.size(), 1u);
    EXPECT_EQ(ids(restarted->calls()), std::vector<std::string>{"soon"});
}

TEST_F(CalendarTest, DisconnectForgetsAndRevokesAStoredGrantAndPostsNothingWithout) {
    auto connect = makeConnect();
    connect->disconnect();
    // Lets pending work run first, so that a request sent by mistake would have arrived before the
    // count is checked.
    platform::testing::settle();
    EXPECT_EQ(standin.calendar().count("revoke"), 0u);

    events.add(meeting("soon", 1h));
    ASSERT_TRUE(connectThroughTheBrowser(*connect));
    ASSERT_TRUE(spinUntil([] { return !keyringGrant().empty(); }));
    // Copied before the disconnect, which empties the keyring; it is needed below to try the
    // revoked grant again.
    const std::string grant = keyringGrant();
    connect->disconnect();
    // The phase and the calls are reset before disconnect returns, without waiting for the backend
    // to answer the revoke.
    EXPECT_EQ(connect->phase().kind, Kind::idle);
    EXPECT_TRUE(connect->calls().empty());
    ASSERT_TRUE(spinUntil([&] { return standin.calendar().count("revoke") == 1; }));
    ASSERT_TRUE(spinUntil([] { return keyringGrant().empty(); }));
    // The backend refuses the revoked grant from then on.
    connect->signedIn(grant);
    ASSERT_TRUE(spinUntil([&] { return connect->lost(); }));
    // A grant the backend no longer knows ends as lost, and this attempt is reported with its own
    // reason because it came from a sign-in.
    EXPECT_EQ(named("calendar_connect").back().properties.at("reason"), "grant_gone");
}

TEST_F(CalendarTest, AccountDeletionRevokesTheGrantAndLeavesItStoredUntilSignOut) {
    events.add(meeting("soon", 1h));
    auto connect = makeConnect();
    ASSERT_TRUE(connectThroughTheBrowser(*connect));
    ASSERT_TRUE(spinUntil([] { return !keyringGrant().empty(); }));
    const auto revoked = account::testing::finish(connect->revokeForDeletion());
    ASSERT_TRUE(spinUntil([&] { return revoked->done; }));
    EXPECT_EQ(standin.calendar().count("revoke"), 1u);
    // Revoking for a deletion does not touch the keyring. The grant is removed by the sign-out
    // below.
    EXPECT_FALSE(keyringGrant().empty());
    connect->reminderClosed.set(true);
    connect->signedOut();
    EXPECT_FALSE(connect->reminderClosed());
    // The sign-out stores false and does not remove the key, so the saved value agrees with the
    // one in memory.
    EXPECT_EQ(defaults->getBool(CalendarConnect::reminderClosedKey), std::optional<bool>(false));
    ASSERT_TRUE(spinUntil([] { return keyringGrant().empty(); }));
}

// Prepared material for calls the week's read did not bring: each looked up by itself.
TEST_F(CalendarTest, PreparedCallsMissingFromTheWeekAreLookedUpAndGoneOnesReported) {
    events.add(meeting("soon", 1h));
    // Nine days ahead is outside the week, so only the lookup by id can find it.
    tools::StandinEvent moved = meeting("moved", 24h * 9);
    events.add(moved);
    tools::StandinEvent cancelled = meeting("cancelled", 48h);
    cancelled.status = "cancelled";
    events.add(cancelled);
    for (const char* id : {"moved", "cancelled", "unknown"}) {
        agent::PreparedCall entry;
        entry.itemID = std::string("deck-") + id;
        // The record says tomorrow for each of the three, whatever the calendar says now. For the
        // moved one that is eight days off.
        entry.call = agent::UpcomingCall{id, "Meeting", clock.now() + 24h, clock.now() + 25h, {}, std::nullopt};
        prepared.push_back(entry);
    }
    auto connect = makeConnect();
    ASSERT_TRUE(connectThroughTheBrowser(*connect));
    // The first report is the week's read, the second the lookups. They arrive apart, so the
    // week's calls do not wait for the lookups.
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(ids(seen[0].calls), std::vector<std::string>{"soon"});
    EXPECT_EQ(ids(seen[1].calls), std::vector<std::string>{"moved"});
    // The cancelled event counts as gone. The unknown one is in neither list: an event Google does
    // not find is not taken as proof that the call was called off.
    EXPECT_EQ(seen[1].gone, std::set<std::string>{"cancelled"});
    EXPECT_FALSE(connect->reading());
}

// Google refuses the kept access token before its time: the next read takes a new one through
// the grant and reads on, with nothing logged; a new token Google refuses too is Google's
// sign-out.
TEST_F(CalendarTest, AKeptTokenGoogleRefusesIsReplacedThroughTheGrantOnce) {
    events.add(meeting("soon", 100h));
    auto connect = makeConnect();
    ASSERT_TRUE(connectThroughTheBrowser(*connect));
    // Ends the secrets issued up to this moment. A token issued afterwards is not among them and
    // works, which lets the read recover.
    const auto expireAll = [&] {
        for (const std::string& secret : standin.calendar().issuedSecrets()) {
            google.expireToken(secret);
        }
    };
    // Twenty minutes is well within the 3540 s the token is used for, so the app still sends it
    // and learns from Google's refusal that it is over.
    clock.advance(20min);
    expireAll();
    connect->refresh(true);
    ASSERT_TRUE(spinUntil([&] { return !connect->reading(); }));
    EXPECT_EQ(standin.calendar().count("refresh"), 1u);
    EXPECT_EQ(connect->phase().kind, Kind::connected);
    EXPECT_EQ(connect->failures(), 0);
    EXPECT_EQ(logLines, std::vector<std::string>{});

    // A new token is asked for once per read, not again and again.
    clock.advance(20min);
    expireAll();
    // The first refusal meets the kept token, the second the new one. The read then gives up, so
    // the count of renewals rises by one, from 1 to 2.
    google.script({tools::StandinAnswer::googleError(401, "no", {"authError"}),
                   tools::StandinAnswer::googleError(401, "no", {"authError"})});
    connect->refresh(true);
    ASSERT_TRUE(spinUntil([&] { return !connect->reading(); }));
    EXPECT_EQ(standin.calendar().count("refresh"), 2u);
    EXPECT_EQ(logLines, std::vector<std::string>{"Calendar failed: Google signed dorediz out. Connect Google again."});
    EXPECT_EQ(ids(connect->calls()), std::vector<std::string>{"soon"});
    // Google's refusal does not cost the grant or the calls; just the backend's word that the
    // grant is gone does that.
    EXPECT_TRUE(connect->store().read());
}

TEST_F(CalendarTest, ARefusedRefreshKeepsTheGrantAndTheCalls) {
    events.add(meeting("soon", 100h));
    auto connect = makeConnect();
    ASSERT_TRUE(connectThroughTheBrowser(*connect));
    ASSERT_TRUE(spinUntil([] { return !keyringGrant().empty(); }));
    standin.calendar().script("refresh", {{403, R"({"error":"not_allowed"})"}});
    // One second past the token's 3540 s, so the read has to trade the grant and meets the
    // scripted 403.
    clock.advance(3541s);
    connect->refresh(true);
    ASSERT_TRUE(spinUntil([&] { return !connect->reading(); }));
    // A 403 from the backend sets the phase to idle, where other failed background reads leave it
    // connected. The grant and the calls stay, and the connection does not count as lost.
    EXPECT_EQ(connect->phase().kind, Kind::idle);
    EXPECT_EQ(ids(connect->calls()), std::vector<std::string>{"soon"});
    EXPECT_TRUE(connect->store().read());
    EXPECT_FALSE(keyringGrant().empty());
    EXPECT_FALSE(connect->lost());
}

// Failures of the first read after a round trip: the phase and the reason word.
TEST_F(CalendarTest, AFailedFirstReadShowsTheMessageAndReportsItsReason) {
    struct Case {
        const char* name;
        // Empty leaves the exchange to the backend's usual answer, so that the failure comes from
        // Google's side.
        std::optional<tools::CalendarGrantStandin::Answer> token;
        bool googleFails;
        Kind phase;
        // Built from the HTTP status and the answer's error word, or "no_token" when it has none:
        // a 500 with the error "boom" gives "exchange_500_boom". The 2 MB answer gives status 0,
        // as if no answer had come.
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"token without accessToken", tools::CalendarGrantStandin::Answer{200, R"({"grant":"g"})"}, false,
         Kind::failed, "exchange_200_no_token"},
        {"token refused with its error", tools::CalendarGrantStandin::Answer{500, R"({"error":"boom"})"}, false,
         Kind::failed, "exchange_500_boom"},
        {"token answer not JSON", tools::CalendarGrantStandin::Answer{502, "Bad Gateway"}, false,
         Kind::failed, "exchange_502_no_token"},
        {"token answer of 2 MB", tools::CalendarGrantStandin::Answer{200, std::string(2 << 20, ' ')}, false,
         Kind::failed, "exchange_0_no_token"},
        {"token forbidden", tools::CalendarGrantStandin::Answer{403, R"({"error":"not_offered"})"}, false,
         Kind::idle, "exchange_403_not_offered"},
        {"Google fails", std::nullopt, true, Kind::failed, "google_http_500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        telemetry.clear();
        if (c.token) {
            standin.calendar().script("token", {*c.token});
        }
        if (c.googleFails) {
            google.script({tools::StandinAnswer::googleError(500, "Backend Error", {"backendError"})});
        }
        auto connect = makeConnect();
        connect->connect(Place::settings);
        connect->handleCallback(answerOf(opener.opened.back()));
        // Waits for the end of loading and not for failed, because the forbidden case ends at
        // idle.
        ASSERT_TRUE(spinUntil([&] { return connect->phase().kind != Kind::loading; }));
        EXPECT_EQ(connect->phase().kind, c.phase);
        if (c.phase == Kind::failed) {
            EXPECT_EQ(connect->phase().message, CalendarConnect::couldNotRead);
        }
        const auto reports = named("calendar_connect");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].properties,
                  (model::Properties{{"outcome", "failed"}, {"calls", 0}, {"from", "settings"}, {"reason", c.reason}}));
        // Each case makes a new object, so its counter starts at zero and one failed read brings
        // it to 1.
        EXPECT_EQ(connect->failures(), 1);
        // The exchange may have brought a grant, as in the case where Google fails. Left in the
        // store, it would make the next case start with a read.
        connect->signedOut();
    }
}

TEST_F(CalendarTest, ALockedKeyringKeepsTheGrantForThisRunOnlyAndInNoFile) {
    events.add(meeting("soon", 1h));
    // Locked before the connect, so the first attempt to store the grant is the one that fails.
    ASSERT_TRUE(lockKeyring());
    auto connect = makeConnect();
    ASSERT_TRUE(connectThroughTheBrowser(*connect));
    ASSERT_TRUE(spinUntil([&] { return connect->store().heldForThisRunOnly(); }));
    EXPECT_EQ(count(logLines, "Keychain add failed with status 2"), 1u);
    EXPECT_TRUE(connect->store().read());
    // The grant serves this run: a later read trades it for a new token.
    clock.advance(3541s);
    connect->refresh(true);
    ASSERT_TRUE(spinUntil([&] { return !connect->reading(); }));
    EXPECT_EQ(connect->phase().kind, Kind::connected);
    // The trade succeeds with the grant held in memory, since the keyring never took it.
    EXPECT_EQ(standin.calendar().count("refresh"), 1u);
    EXPECT_EQ(account::testing::filesHolding(account::testing::scratchRoot(),
                                             standin.calendar().issuedSecrets()),
              std::vector<std::string>{});
    // The next run finds none.
    connect.reset();
    auto restarted = makeConnect();
    EXPECT_FALSE(restarted->store().read());
    EXPECT_EQ(restarted->phase().kind, Kind::idle);
}

// The code exchange is the read's work: a sign-out meanwhile cancels it, so the grant it
// brings is never stored for the next person.
TEST_F(CalendarTest, ASignOutDuringTheCodeExchangeLeavesNoGrantBehind) {
    events.add(meeting("soon", 1h));
    auto connect = makeConnect();
    connect->connect(Place::home);
    connect->handleCallback(answerOf(opener.opened.back()));
    // The exchange already counts as reading, though no calendar request has been made yet. That
    // is what lets the sign-out cancel it.
    ASSERT_TRUE(connect->reading());
    connect->signedOut();
    EXPECT_FALSE(connect->reading());
    // The exchange is abandoned before or after its request went out; an answer is dropped.
    spinUntil([] { return false; }, std::chrono::milliseconds(300));
    // Zero or one are both right, as the request may or may not have left before the sign-out.
    EXPECT_LE(standin.calendar().count("token"), 1u);
    EXPECT_EQ(connect->phase().kind, Kind::idle);
    EXPECT_FALSE(connect->store().read());
    EXPECT_TRUE(keyringGrant().empty());
    // A cancelled exchange is neither a success nor a failure, so nothing is reported.
    EXPECT_TRUE(named("calendar_connect").empty());
}

TEST_F(CalendarTest, PlacesReadTheirRawValuesBackAndNothingElse) {
    for (Place place : {Place::signIn, Place::step, Place::home, Place::settings}) {
        SCOPED_TRACE(std::string(CalendarConnect::rawValue(place)));
        EXPECT_EQ(CalendarConnect::place(CalendarConnect::rawValue(place)), place);
    }
    // The raw value differs from the name in code and is what the reports carry as "from", so it
    // is pinned here as text.
    EXPECT_EQ(CalendarConnect::rawValue(Place::step), "next_call");
    // Matching is exact: a capital letter, a hyphen or a trailing space is enough for no place to
    // be found.
    for (const char* other : {"", "Home", "sign-in", "next_call "}) {
        EXPECT_FALSE(CalendarConnect::place(other));
    }
}

}  // namespace
}  // namespace dorediz::calls::testing
