// The overlay report sent to the diagnostics route of the sign-in stand-in over TLS, on its
// own and from the application model, with ID tokens the stand-in issued.
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Support/OverlayDiagnostics.h"
#include "dorediz/Support/tests/FeedbackTesting.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "tools/signin-standin/DiagnosticsStandin.h"

namespace dorediz::support::testing {
namespace {

using tools::DiagnosticsStandin;
using Fault = DiagnosticsStandin::Fault;

// Facts of a machine that is no machine: nothing read from this one.
DiagnosticsBundle::Facts quietFacts(const std::filesystem::path& folder) {
    // The home, the context and the scan result are fixed, so a report built from these facts
    // depends on the given folder and not on the machine that runs the test.
    DiagnosticsBundle::Facts facts;
    facts.folder = folder;
    facts.home = "/home/ada";
    facts.context = Json::object();
    facts.security = {{}, "ok"};
    return facts;
}

class DiagnosticsUploadTest : public ::testing::Test {
  protected:
    DiagnosticsUploadTest() {
        serveFeedback(standin, feedback);
        standin.route(service.route());
        target.signInOrigin = QUrl(QString::fromStdString(standin.origin()));
        target.network = &network;
    }
    std::shared_ptr<platform::testing::Outcome<model::DiagnosticsReceipt>> send(const Json& bundle) {
        // Issues a new token for each upload and runs the event loop until the upload has ended,
        // so the caller gets a finished outcome holding either a receipt or an error.
        return platform::testing::finish(
            DiagnosticsUploader::upload(bundle, "manual", standin.issueIDToken("uid-ada"), target));
    }

    SigninStandin standin;
    FeedbackStandin feedback;
    DiagnosticsStandin service;
    QNetworkAccessManager network;
    DiagnosticsUploader::Target target;
};

TEST_F(DiagnosticsUploadTest, TheReportArrivesWholeWithTheCallersToken) {
    const Json bundle = {{"kind", "overlay"}, {"app", {{"cues", 2}}}, {"runs", Json::array()}};
    const auto out = send(bundle);
    ASSERT_FALSE(out->error) << out->errorText();
    const auto received = service.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].uid, "uid-ada");
    // Compared as text and not as parsed JSON: the bytes that arrive must be exactly those that
    // encoded() produced, key order included.
    EXPECT_EQ(received[0].body, DiagnosticsUploader::encoded(bundle, "manual").text);
    EXPECT_EQ(out->value->object, "diag/1");
    // The receipt's size must match the number of bytes the service received.
    EXPECT_EQ(out->value->bytes, static_cast<std::int64_t>(received[0].body.size()));
}

TEST_F(DiagnosticsUploadTest, TheServicesAnswersBecomeReceiptsOrFailures) {
    struct Case {
        const char* name;
        std::optional<Fault> fault;
        std::string token;  // empty: one the stand-in issued
        std::optional<std::string> object;
        std::optional<model::DiagnosticsFailure::Kind> failure;
        std::string detail;
    };
    // A case sets either the object expected in a receipt or the kind of failure. An answer that
    // arrives without a usable object still gives a receipt, with "unknown" in its place, whereas
    // an error status fails with the code as its detail.
    const Case cases[] = {
        {"refused", Fault::unauthorized, "", {}, model::DiagnosticsFailure::Kind::status, "401"},
        {"a token it never issued", {}, "forged", {}, model::DiagnosticsFailure::Kind::status, "401"},
        {"server error", Fault::serverError, "", {}, model::DiagnosticsFailure::Kind::status, "500"},
        {"not JSON", Fault::notJSON, "", "unknown", {}, ""},
        {"empty object", Fault::emptyObject, "", "unknown", {}, ""},
        {"dropped", Fault::drop, "", {}, model::DiagnosticsFailure::Kind::transport, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault) {
            // Armed just before the upload it is meant for; cases without a fault skip this and
            // rely on the token alone.
            service.fail(*c.fault);
        }
        const std::string token = c.token.empty() ? standin.issueIDToken("uid-ada") : c.token;
        const auto out = platform::testing::finish(
            DiagnosticsUploader::upload(Json{{"kind", "overlay"}}, "gave_up", token, target));
        if (c.object) {
            ASSERT_FALSE(out->error) << out->errorText();
            EXPECT_EQ(out->value->object, *c.object);
            continue;
        }
        const auto failure = out->errorAs<model::DiagnosticsFailure>();
        ASSERT_TRUE(failure.has_value()) << out->errorText();
        EXPECT_EQ(failure->kind(), *c.failure);
        if (!c.detail.empty()) {
            EXPECT_EQ(failure->detail(), c.detail);
        } else {
            // The text of a broken connection comes from the network layer and is not pinned down.
            // It only has to say something, and must not be the word for an answer that was not
            // HTTP.
            EXPECT_NE(failure->detail(), "not_http");
            EXPECT_FALSE(failure->detail().empty());
        }
    }
}

TEST_F(DiagnosticsUploadTest, AReportTooLargeAfterEveryTrimIsNeverSent) {
    // The 600,000 letters sit in the engine's part, where no trim step shortens them, so the size
    // check fails before a request is made.
    const Json bundle = {{"kind", "overlay"}, {"engine", {{"note", std::string(600000, 'e')}}}};
    const auto out = send(bundle);
    const auto failure = out->errorAs<model::DiagnosticsFailure>();
    ASSERT_TRUE(failure.has_value()) << out->errorText();
    EXPECT_EQ(failure->kind(), model::DiagnosticsFailure::Kind::tooLarge);
    EXPECT_TRUE(service.received().empty());
}

// From the model: its menu's upload, single flight, the signed-out case and the words.
class DiagnosticsInTheModelTest : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        serveFeedback(standin, feedback);
        standin.route(service.route());
        // The record lies under control, the folder that the facts given to the model point to, so
        // it should turn up in the uploaded bundle.
        std::filesystem::create_directories(root / "control" / "overlay-runs");
        std::ofstream(root / "control" / "overlay-runs" / "r1.json") << R"({"run_id": "r1", "exit": "signal"})";
    }
    model::AppModel& makeSigned(bool signedIn) {
        if (signedIn) {
            storeSession("uid-ada", standin.issueIDToken("uid-ada"));
        }
        model::AppModel::Environment env = environment();
        OverlayDiagnostics::Environment parts;
        parts.signInOrigin = QUrl(QString::fromStdString(standin.origin()));
        parts.network = &network;
        parts.clock = &clock;
        // Replaces the reading of the machine's own facts. The lambda reads the fixture's root
        // when it is called, so it must not run after the fixture is gone.
        parts.facts = [this] { return quietFacts(root / "control"); };
        env.services.diagnostics = std::make_unique<OverlayDiagnostics>(std::move(parts));
        env.services.telemetry = std::make_unique<model::testing::RecordingTelemetry>(&events);
        model::AppModel& m = make(std::move(env));
        if (signedIn) {
            restoreSession(m);
        }
        return m;
    }
    // Waits for the state to leave sending, whether by success or failure, and gives false if it
    // never does. It relies on requestDiagnostics having set the state by the time it returns;
    // otherwise the wait could end before the upload began.
    bool settled(model::AppModel& m) {
        return platform::testing::spinUntil(
            [&] { return m.diagnosticsState().kind != model::DiagnosticsState::Kind::sending; });
    }

    SigninStandin standin;
    FeedbackStandin feedback;
    DiagnosticsStandin service;
    QNetworkAccessManager network;
    std::vector<std::string> events;
};

TEST_F(DiagnosticsInTheModelTest, TheMenusUploadArrivesWholeAndIsReportedOnce) {
    model::AppModel& m = makeSigned(true);
    m.requestDiagnostics("manual");
    // The event loop has not run since the first call, so that upload is still on its way when
    // this one is made.
    m.requestDiagnostics("manual");
    ASSERT_TRUE(settled(m));
    EXPECT_EQ(m.diagnosticsState().kind, model::DiagnosticsState::Kind::sent);
    const auto received = service.received();
    ASSERT_EQ(received.size(), 1u) << "a second request while sending is ignored";
    const Json body = Json::parse(received[0].body);
    EXPECT_EQ(body["reason"], "manual");
    EXPECT_EQ(body["bundle"]["runs"], (Json{{{"run_id", "r1"}, {"exit", "signal"}}}));
    // Both snapshots are taken again after the upload, so this holds only while sending a report
    // changes nothing that they contain.
    EXPECT_EQ(body["bundle"]["app"], m.diagnosticsAppSnapshot());
    EXPECT_EQ(body["bundle"]["engine"], m.overlayEngine().diagnosticsSnapshot());
    ASSERT_FALSE(events.empty());
    // The event must be the last one recorded. Its keys are in sorted order, its size is that of
    // the body the service received, and the doubled braces are fmt's way of writing single ones.
    EXPECT_EQ(events.back(), fmt::format(R"(telemetry diagnostics_uploaded {{"bytes":{},"kind":"overlay","object":"diag/1","reason":"manual"}})",
                                         received[0].body.size()));
}

TEST_F(DiagnosticsInTheModelTest, ARefusalFailsInItsWord) {
    model::AppModel& m = makeSigned(true);
    service.fail(Fault::unauthorized);
    m.requestDiagnostics("camera_frozen");
    ASSERT_TRUE(settled(m));
    // The word joins the kind of the failure and its detail, status and 401.
    EXPECT_EQ(m.diagnosticsState(), (model::DiagnosticsState{model::DiagnosticsState::Kind::failed, "status_401"}));
}

TEST_F(DiagnosticsInTheModelTest, ASignedOutModelFailsBeforeAnythingIsSent) {
    model::AppModel& out = makeSigned(false);
    out.requestDiagnostics("manual");
    ASSERT_TRUE(settled(out));
    // A missing session has a word of its own, distinct from the 401 of a refused token, and the
    // empty list below shows that no request reached the service.
    EXPECT_EQ(out.diagnosticsState(), (model::DiagnosticsState{model::DiagnosticsState::Kind::failed, "signed_out"}));
    EXPECT_TRUE(service.received().empty());
}

}  // namespace
}  // namespace dorediz::support::testing
