// The calls pane as a real widget offscreen over a real model, the real call recorder and
// reminder on the manual clock; the picture goes to test-artifacts/calls-pane.png.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>

#include <fstream>

#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Calls/CallReminder.h"
#include "dorediz/Calls/Recording/CallRecorder.h"
#include "dorediz/Calls/Views/CallReminderSettings.h"
#include "dorediz/Calls/Views/CallsPane.h"
#include "dorediz/Listening/LiveTranscriber.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Settings/RecordingSettings.h"
#include "dorediz/Settings/SettingsNote.h"
#include "dorediz/Settings/SettingsRow.h"
#include "dorediz/Settings/SettingsSection.h"
#include "dorediz/Settings/SettingsSwitch.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {
namespace {

using listening::TranscriptionEngine;
namespace fs = std::filesystem;

const char* const cloudText =
    "Your camera stays on this computer. The agent runs on dorediz’s servers and sees your messages, cues, "
    "style.md and the files you drop in. While you listen, your microphone and the call’s audio stream to Meta "
    "for transcription, and the transcript goes to the agent so cues follow the call.";
const char* const localText =
    "Your camera and audio stay on this computer. The agent runs on dorediz’s servers and sees your messages, "
    "cues, style.md and the files you drop in. While you listen, the transcript goes to the agent so cues follow "
    "the call.";

// The local backend's words: the agent answers by rule here, and the speech stand-in listens here.
const char* const localAgent =
    " The local agent answers by simple rules here and sees your messages, cues, style.md and the files you drop in.";
const char* const makerAgent =
    " The agent runs on dorediz’s servers and sees your messages, cues, style.md and the files you drop in.";
const char* const transcriptOnly = " While you listen, the transcript goes to the agent so cues follow the call.";
const char* const speechHere =
    " While you listen, the call is transcribed on this computer, and the transcript goes to the agent so cues follow "
    "the call.";
const char* const speechAtMeta =
    " While you listen, your microphone and the call’s audio stream to Meta for transcription, and the transcript "
    "goes to the agent so cues follow the call.";

TEST(WhatLeavesText, FollowsTheEngineAndWhetherCallsAreRecorded) {
    using Services = WhatLeaves::Services;
    const Services maker{};
    const Services local{true, true};
    const std::string both = "Your camera and audio stay on this computer.";
    const std::string camera = "Your camera stays on this computer.";
    struct Case {
        TranscriptionEngine engine;
        bool recorded;
        Services services;
        std::string text;
    };
    const Case cases[] = {
        {TranscriptionEngine::cloud, false, maker, std::string(cloudText) + " No audio is kept."},
        {TranscriptionEngine::local, false, maker, localText},
        {TranscriptionEngine::cloud, true, maker, std::string(cloudText) + " Recorded calls stay on this computer."},
        {TranscriptionEngine::local, true, maker, std::string(localText) + " Recorded calls stay on this computer."},
        {TranscriptionEngine::cloud, false, local, both + localAgent + speechHere + " No audio is kept."},
        {TranscriptionEngine::local, false, local, both + localAgent + transcriptOnly},
        {TranscriptionEngine::cloud, true, local,
         both + localAgent + speechHere + " Recorded calls stay on this computer."},
        {TranscriptionEngine::local, true, local,
         both + localAgent + transcriptOnly + " Recorded calls stay on this computer."},
        // A table that moves only one of the two here.
        {TranscriptionEngine::cloud, false, Services{true, false},
         camera + localAgent + speechAtMeta + " No audio is kept."},
        {TranscriptionEngine::cloud, false, Services{false, true},
         both + makerAgent + speechHere + " No audio is kept."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WhatLeaves::text(c.engine, c.recorded, c.services), QString::fromStdString(c.text));
    }
    EXPECT_EQ(std::string(cloudText), camera + makerAgent + speechAtMeta);
    EXPECT_EQ(std::string(localText), both + makerAgent + transcriptOnly);
}

// A backend table with the sign-in origin (whose credential names the speech service) and
// the agent's address given.
account::DoredizBackend backendTable(const std::string& signIn, const std::string& agent) {
    const std::string json = R"({"signInOrigin": ")" + signIn + R"(", "agentTurnURL": ")" + agent + R"(",
      "productSite": "https://site.example", "mcpOrigin": "https://mcp.example",
      "assistantWebApp": "https://assistant.example", "grokWebApp": "https://grok.example",
      "analyticsHost": "https://analytics.example", "identityToolkitOrigin": "https://idt.example",
      "secureTokenOrigin": "https://st.example", "identityAPIKey": "test-key"})";
    std::string error;
    std::optional<account::DoredizBackend> table = account::DoredizBackend::parse(json, &error);
    EXPECT_TRUE(table) << error;
    return table.value_or(account::DoredizBackend{});
}

class CallsPaneTest : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        views::Accessibility::shared().setIncreaseContrast(false);
        previousModels_ = listening::LiveTranscriber::modelFolder();
    }
    void TearDown() override {
        pane_.reset();
        listening::LiveTranscriber::setModelFolder(previousModels_);
        ModelFixture::TearDown();
    }

    // The on-device transcriber runs with the speech models the package installs; an empty
    // folder has none.
    void onDevice(bool available) {
        if (available) {
            listening::LiveTranscriber::setModelFolder(previousModels_);
            if (!listening::LiveTranscriber::available()) {
                GTEST_SKIP() << "no on-device speech models in " << previousModels_;
            }
            return;
        }
        fs::create_directories(root / "speech");
        listening::LiveTranscriber::setModelFolder(root / "speech");
    }

    model::AppModel& build() {
        model::AppModel::Environment env = environment();
        env.accountEnvironment.backend = backend_;
        CallRecorder::Environment recording;
        recording.defaults = defaults.get();
        recording.clock = &clock;
        recording.root = root / "dorediz-calls";
        recording.page = root / "page";
        recording.overlayChannel = root / "run" / "overlay.frame";
        auto made = std::make_unique<CallRecorder>(std::move(recording));
        recorder_ = made.get();
        env.services.recorder = std::move(made);
        CallReminder::Environment reminding;
        reminding.defaults = defaults.get();
        reminding.clock = &clock;
        env.services.reminder = std::make_unique<CallReminder>(std::move(reminding));
        model::AppModel& m = make(std::move(env));
        pane_ = std::make_unique<CallsPane>(m);
        views::Screenshot::fit(*pane_, 760);
        return m;
    }
    void recordingOn() {
        defaults->set(CallRecorder::internalKey, true);
        recorder_->accountChanged("u1");
        recorder_->turn(true);
        ASSERT_TRUE(recorder_->isOn());
    }
    static int rows(settings::SettingsSection& section) { return int(section.findChildren<settings::SettingsRow*>().size()); }

    fs::path previousModels_;
    const account::DoredizBackend* backend_ = nullptr;
    CallRecorder* recorder_ = nullptr;
    std::unique_ptr<CallsPane> pane_;
};

TEST_F(CallsPaneTest, TheTranscriptionRowShowsOnlyWhereAnOnDeviceTranscriberCanRun) {
    for (const bool available : {false, true}) {
        SCOPED_TRACE(available);
        pane_.reset();
        model.reset();
        onDevice(available);
        if (IsSkipped()) {
            return;
        }
        build();
        EXPECT_EQ(rows(*pane_->listening()), available ? 2 : 1);
        EXPECT_EQ(pane_->engines() != nullptr, available);
        if (available) {
            EXPECT_EQ(pane_->engines()->buttons().front()->parentWidget()->width(), CallsPane::pickerWidth);
            EXPECT_EQ(pane_->engineButton(TranscriptionEngine::cloud)->text(), "Cloud");
            EXPECT_EQ(pane_->engineButton(TranscriptionEngine::local)->text(), "On this computer");
        }
    }
}

TEST_F(CallsPaneTest, WhatLeavesFollowsTheEnginePickedAndTheRecorderLive) {
    onDevice(true);
    if (IsSkipped()) {
        return;
    }
    model::AppModel& m = build();
    const WhatLeaves& leaves = *pane_->whatLeaves();
    EXPECT_EQ(leaves.section()->title(), "What leaves this computer");
    EXPECT_EQ(leaves.note(), WhatLeaves::text(TranscriptionEngine::cloud, false));
    pane_->engineButton(TranscriptionEngine::local)->click();
    EXPECT_EQ(m.transcriptionEngine(), TranscriptionEngine::local);
    EXPECT_EQ(defaults->getString("listen.transcription"), "local");
    EXPECT_EQ(leaves.note(), WhatLeaves::text(TranscriptionEngine::local, false));
    recordingOn();
    EXPECT_EQ(leaves.note(), WhatLeaves::text(TranscriptionEngine::local, true));
    recorder_->turn(false);
    pane_->engineButton(TranscriptionEngine::cloud)->click();
    EXPECT_EQ(leaves.note(), WhatLeaves::text(TranscriptionEngine::cloud, false));
}

TEST_F(CallsPaneTest, TheSwitchesAndTheButtonReachTheModel) {
    onDevice(false);
    model::AppModel& m = build();
    ASSERT_TRUE(pane_->reminders());
    EXPECT_EQ(pane_->recording()->shown(), false) << "not an internal account";
    EXPECT_TRUE(pane_->listenSwitch()->isOn());
    Q_EMIT pane_->listenSwitch()->flipped(false);
    EXPECT_FALSE(m.listenDuringCalls());
    EXPECT_EQ(defaults->getBool("listen.duringCalls"), false);
    EXPECT_FALSE(pane_->listenSwitch()->isOn());
    Q_EMIT pane_->previewSwitch()->flipped(false);
    EXPECT_FALSE(m.previewEnabled());
    EXPECT_FALSE(pane_->previewSwitch()->isOn());
    pane_->showWidgetButton()->click();
    EXPECT_TRUE(m.widgetShowing());
    EXPECT_FALSE(m.widgetFolded());
}

TEST_F(CallsPaneTest, KeyPlatesAreMonospacedOnTheWell) {
    std::unique_ptr<QWidget> plate(CallsPane::shortcut("Ctrl+Alt+O"));
    auto* label = qobject_cast<QLabel*>(plate.get());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Ctrl+Alt+O");
    EXPECT_EQ(label->height(), 22);
    EXPECT_EQ(label->font().pixelSize(), 12);
    EXPECT_EQ(label->font().family(), views::Fonts::monospaced(12).family());
    label->adjustSize();
    const QImage image = views::Screenshot::render(*label, 1, views::Theme::window());
    EXPECT_EQ(views::Screenshot::at(image, 2, 11).rgb(), views::Theme::well().rgb());
}

TEST_F(CallsPaneTest, ThePaneForAnInternalAccountThatRecordsDrawsEverySection) {
    onDevice(true);
    if (IsSkipped()) {
        return;
    }
    defaults->set(CallRecorder::internalKey, true);
    build();
    recordingOn();
    model::testing::drainEvents();
    views::Screenshot::fit(*pane_, 760);
    QStringList titles;
    for (settings::SettingsSection* section : pane_->findChildren<settings::SettingsSection*>()) {
        titles << section->title();
    }
    EXPECT_EQ(titles, (QStringList{"Listening", "Recording (internal)", "Reminders", "Preview", "Widget",
                                   "What leaves this computer"}));
    // The note written again when recording came on is the one on screen.
    QStringList notes;
    for (settings::SettingsNote* note : pane_->whatLeaves()->findChildren<settings::SettingsNote*>()) {
        if (note->isVisibleTo(pane_.get())) {
            notes << note->text();
        }
    }
    EXPECT_EQ(notes, QStringList{WhatLeaves::text(TranscriptionEngine::cloud, true)});
    const QImage image = views::Screenshot::render(*pane_, 2, views::Theme::window());
    EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, "calls-pane").isEmpty());
}

TEST_F(CallsPaneTest, WhatLeavesSaysWhatIsTrueOfTheBackendTheAppTalksTo) {
    struct Case {
        const char* name;
        std::string signIn;
        std::string agent;
        std::string text;
    };
    // The first is the table scripts/local-backend writes, the last the maker's.
    const Case cases[] = {
        {"local", "http://127.0.0.1:40111", "http://127.0.0.1:40112",
         std::string("Your camera and audio stay on this computer.") + localAgent + speechHere + " No audio is kept."},
        {"maker", "https://signin.dorediz.example", "https://agent.dorediz.example",
         std::string(cloudText) + " No audio is kept."},
    };
    onDevice(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pane_.reset();
        model.reset();
        const account::DoredizBackend table = backendTable(c.signIn, c.agent);
        backend_ = &table;
        build();
        EXPECT_EQ(pane_->whatLeaves()->note(), QString::fromStdString(c.text));
        model::testing::drainEvents();
        views::Screenshot::fit(*pane_, 760);
        const QImage image = views::Screenshot::render(*pane_, 2, views::Theme::window());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, QString("calls-pane-%1-backend").arg(c.name))
                         .isEmpty());
        pane_.reset();
        model.reset();
        backend_ = nullptr;
    }
}

}  // namespace
}  // namespace dorediz::calls
