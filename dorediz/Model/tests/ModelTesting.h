#pragma once

// A model over a temporary control folder, virtual time and do-nothing services, with recording
// parts where a test wants to see what the model did.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dorediz/Account/AuthSessionStore.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Model/tests/OfflineEnvironment.h"
#include "platform/runtime/SecretStore.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::model::testing {

inline void drainEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

struct RecordingTelemetry final : Telemetry {
    std::vector<std::string>* log;
    explicit RecordingTelemetry(std::vector<std::string>* l) : log(l) {}
    bool started() const override { return true; }
    void send(const std::string& name, const Properties& properties) override {
        log->push_back("telemetry " + name + " " + properties.dump());
    }
    bool isOrphanHelperCrash(const Properties& map) const override {
        return map.value("orphan", false);
    }
    void captureHostCrash(const Properties& map) override {
        log->push_back("host crash " + map.dump());
    }
};

struct RecordingPreview final : PreviewEngine {
    std::vector<std::string>* log;
    explicit RecordingPreview(std::vector<std::string>* l) : log(l) {}
    void setOverlayEnabled(bool on) override { log->push_back(fmt::format("preview overlay {}", on)); }
    void setCameraLayout(core::CameraLayout layout) override {
        log->push_back(fmt::format("preview layout {}", layout == core::CameraLayout::strip ? "strip" : "full"));
    }
    void setBackground(const core::BackgroundSetting& b) override {
        log->push_back(fmt::format("preview background {}", core::rawValue(b.mode())));
    }
    void resetRestartCounters() override {}
    void begin(const std::string& id) override { log->push_back("preview begin " + id); }
    void pause(PreviewPauseReason reason) override {
        log->push_back(fmt::format("preview pause {}", static_cast<int>(reason)));
    }
};

// A next-call model of a test: nothing prepared, over the calendar and reminder parts it
// holds (do-nothing ones unless the test puts its own in).
struct TestNextCall : NextCall {
    std::unique_ptr<CalendarConnection> calendarPart = std::make_unique<CalendarConnection>();
    std::unique_ptr<CallReminder> reminderPart = std::make_unique<CallReminder>();
    CalendarConnection& calendar() override { return *calendarPart; }
    CallReminder& reminder() override { return *reminderPart; }
    bool preparing() const override { return false; }
};

struct ListedCameras final : CameraSource {
    std::vector<CameraInfo> list;
    bool fail = false;
    std::vector<CameraInfo> cameras() override {
        if (fail) {
            throw std::runtime_error("no device list");
        }
        return list;
    }
};

inline CameraInfo camera(std::string id, std::string name) {
    CameraInfo info;
    info.candidate.id = std::move(id);
    info.candidate.name = std::move(name);
    info.candidate.kind = core::CameraCandidate::Kind::external;
    return info;
}

class ModelFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("dorediz-model-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "control");
        defaults = std::make_unique<platform::Defaults>(std::string(AppModel::bundleID), root / "defaults");
    }
    void TearDown() override {
        model.reset();
        // A loop cancelled by the model's end finishes its sleep on a later turn, on this
        // test's clock: let it run before the clock goes.
        drainEvents();
        std::error_code ignored;
        std::filesystem::permissions(root / "control", std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root, ignored);
    }

    AppModel::Environment environment() {
        // The machine's capture nodes are no part of a model test.
        AppModel::Environment env = offlineEnvironment(clock, *defaults, secrets, root);
        env.cameraSource = &cameraSource;
        env.log = [this](const std::string& line) { logLines.push_back(line); };
        return env;
    }

    AppModel& make(AppModel::Environment env) {
        model = std::make_unique<AppModel>(std::move(env));
        return *model;
    }
    AppModel& make() { return make(environment()); }

    // A session in the keyring as a sign-in left it, valid for an hour: a model made next
    // restores it with restoreSession.
    void storeSession(const std::string& uid, const std::string& idToken) {
        account::AuthSession session;
        session.uid = uid;
        session.idToken = idToken;
        session.refreshToken = "refresh";
        session.expiresAt = clock.now() + std::chrono::hours(1);
        session.displayName = "Ada";
        account::AuthSessionStore store(secrets, account::AccountService::keyringAccount);
        platform::Task<bool> saved = store.save(session);
        platform::testing::eventually([&] {
            drainEvents();
            return saved.isReady();
        });
    }
    void restoreSession(AppModel& m) {
        auto restored = m.accountService().restoreSession();
        platform::testing::eventually([&] {
            drainEvents();
            return restored.isReady();
        });
    }
    // Signs `uid` in as a sign-in would leave it: the session stored and restored, the account
    // signed in.
    void signInSession(const std::string& uid, const std::string& idToken) {
        storeSession(uid, idToken);
        restoreSession(*model);
        account::DoredizUser user;
        user.uid = uid;
        model->account.set(AccountState{AccountState::Kind::signedIn, user});
    }

    std::filesystem::path configPath() const { return root / "control" / "config.json"; }
    std::optional<std::string> configBytes() const {
        std::ifstream in(configPath(), std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::filesystem::path root;
    platform::ManualClock clock;
    std::unique_ptr<platform::Defaults> defaults;
    platform::InMemorySecretStore secrets;
    ListedCameras cameraSource;
    std::vector<std::string> logLines;
    std::unique_ptr<AppModel> model;
};

}  // namespace dorediz::model::testing
