// The camera pane over a real model: the camera service's status and buttons for every
// health (a stand-in manager records what the buttons ask), the open-at-login switch over the
// real autostart entry, and the setup rows over the real onboarding model. Pictures of each
// health go to test-artifacts/camera-pane-*.png.

#include <QPushButton>

#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/OpenAtLogin.h"
#include "dorediz/Settings/BackgroundPicker.h"
#include "dorediz/Settings/CameraPane.h"
#include "dorediz/Settings/SettingsSwitch.h"
#include "dorediz/Settings/SettingsView.h"
#include "dorediz/Settings/tests/CameraTesting.h"

namespace dorediz::settings::testing {
namespace {

namespace fs = std::filesystem;
using model::ExtensionHealth;
using model::OnboardingStage;
using upkeep::InstallLocation;
using views::Theme;

struct RecordingManager final : model::ExtensionManager {
    std::vector<std::string>* log;
    std::string statusText = "Asking the service manager…";
    explicit RecordingManager(std::vector<std::string>* l) : log(l) {}
    bool hasRequestedActivationThisLaunch() const override { return false; }
    std::string status() const override { return statusText; }
    void submitProbe(ProbeIntent intent) override {
        log->push_back(intent == ProbeIntent::retry ? "probe retry" : "probe other");
    }
    void uninstall() override { log->push_back("uninstall"); }
};

struct CameraStepOnboarding final : model::Onboarding {
    std::vector<std::string>* log;
    explicit CameraStepOnboarding(std::vector<std::string>* l) : log(l) {}
    void tick(const std::string&, const std::string&) override {}
    std::optional<bool> listeningChoice() const override { return std::nullopt; }
    model::OnboardingStage stage() const override { return model::OnboardingStage::done; }
    void addCamera() override { log->push_back("add camera"); }
};

std::vector<std::string> buttonTitles(const std::vector<QPushButton*>& buttons) {
    std::vector<std::string> out;
    for (const QPushButton* b : buttons) {
        out.push_back(b->text().toStdString() + (b->isEnabled() ? "" : " (off)"));
    }
    return out;
}

class CameraPaneTest : public CameraFixture {
  protected:
    void TearDown() override {
        pane.reset();
        settle();
        tour = nullptr;
        CameraFixture::TearDown();
    }
    // The model with the recording manager, the real autostart switch and, unless `ownTour`
    // is false, the real onboarding model.
    model::AppModel& makePaneModel(bool ownTour = true) {
        fs::create_directories(root / programFolder);
        std::ofstream(root / programFolder / "dorediz") << "#!/bin/sh\n";
        model::AppModel& m = makeCameraModel(false, [&](model::AppModel::Environment& env) {
            auto made = std::make_unique<RecordingManager>(&asked);
            manager = made.get();
            env.services.extensionManager = std::move(made);
            env.services.openAtLogin = std::make_unique<onboarding::OpenAtLogin>(onboarding::OpenAtLogin::Environment{
                defaults.get(), root / "autostart", root / programFolder / "dorediz", [](const std::string&) {}});
            if (!ownTour) {
                env.services.onboarding = std::make_unique<CameraStepOnboarding>(&asked);
            }
        });
        if (ownTour) {
            auto made = std::make_unique<onboarding::OnboardingModel>(m, onboarding::OnboardingModel::Environment{});
            tour = made.get();
            m.adoptOnboarding(std::move(made));
        }
        return m;
    }
    CameraPane& makePane(InstallLocation location = InstallLocation::applications) {
        CameraPane::Environment env;
        env.location = [location] { return location; };
        env.files = &files;
        pane = std::make_unique<CameraPane>(*model, model->extensionManager(), model->openAtLogin(), env);
        views::Screenshot::fit(*pane, 760);
        pane->show();
        settle();
        return *pane;
    }

    std::string programFolder = "bin";
    RecordingManager* manager = nullptr;
    onboarding::OnboardingModel* tour = nullptr;
    std::unique_ptr<CameraPane> pane;
};

TEST_F(CameraPaneTest, EveryHealthHasItsLineDetailDotAndButtons) {
    const QColor grey = QColor::fromRgbF(0.61f, 0.61f, 0.65f), light = QColor::fromRgbF(0.76f, 0.76f, 0.80f);
    const std::string status = "Asking the service manager…";
    const std::string install = "Install it, for example under ~/.local. Quit dorediz. Open the installed dorediz \u2014 "
                                "everything you\u2019ve set up is saved.";
    struct Case {
        std::string name;
        ExtensionHealth health;
        InstallLocation location;
        std::string headline;
        std::string detail;
        QColor dot;
        std::vector<std::string> buttons;
        bool spinner;
    };
    const std::vector<Case> cases{
        {"checking", ExtensionHealth::checking, InstallLocation::applications, "Checking\u2026", status, grey,
         {"Check Again (off)"}, true},
        {"active", ExtensionHealth::active, InstallLocation::applications, "Installed",
         "Pick \u201cDorediz Camera\u201d in your call app\u2019s camera list.", Theme::brand(),
         {"Check Again", "Remove Dorediz Camera\u2026"}, false},
        {"installing", ExtensionHealth::installing, InstallLocation::applications, "Adding the camera\u2026", status,
         grey, {"Check Again (off)"}, true},
        {"needs-approval", ExtensionHealth::needsApproval, InstallLocation::applications, "Blocked for your account",
         "Run systemctl --user unmask dorediz-camera in a terminal, then Check Again.", light, {"Add Dorediz Camera", "Check Again"}, false},
        {"needs-reboot", ExtensionHealth::needsReboot, InstallLocation::applications, "Restart your computer to finish",
         "Added. Other apps see it after a restart.", light, {"Add Dorediz Camera", "Check Again"}, false},
        {"failed", ExtensionHealth::failed, InstallLocation::applications, "The camera couldn\u2019t be added", status,
         light, {"Add Dorediz Camera", "Check Again"}, false},
        {"not-installed", ExtensionHealth::notInApplications, InstallLocation::other, "dorediz isn\u2019t installed yet",
         install, light, {"Check Again"}, false},
        {"read-only", ExtensionHealth::notInApplications, InstallLocation::dmg, "dorediz runs from a read-only copy",
         "Copy dorediz off the read-only copy and install it, for example under ~/.local. Quit dorediz. Open the "
         "installed dorediz \u2014 everything you\u2019ve set up is saved.",
         light, {"Check Again"}, false},
    };
    for (bool contrast : {false, true}) {
        views::Accessibility::shared().setIncreaseContrast(contrast);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (contrast ? " contrast" : ""));
            pane.reset();
            makePaneModel();
            manager->health.set(c.health);
            makePane(c.location);
            EXPECT_EQ(pane->headline().toStdString(), c.headline);
            EXPECT_EQ(pane->detail().toStdString(), c.detail);
            const QColor dot = contrast && c.health != ExtensionHealth::active ? Theme::ink() : c.dot;
            EXPECT_EQ(pane->dotColor(), dot);
            EXPECT_EQ(buttonTitles(pane->cameraButtons()), c.buttons);
            EXPECT_EQ(pane->spinning(), c.spinner);
            const std::vector<std::string> shown = texts(*pane);
            EXPECT_TRUE(contains(shown, c.headline));
            if (!c.detail.empty()) {
                EXPECT_TRUE(contains(shown, c.detail));
            }
            picture(*pane, QString::fromStdString("camera-pane-" + c.name + (contrast ? "-contrast" : "")));
        }
    }
}

TEST_F(CameraPaneTest, TheStatusFollowsTheManagerAndTheButtonsAskIt) {
    makePaneModel(/*ownTour=*/false);
    manager->health.set(ExtensionHealth::active);
    makePane();
    pane->cameraButtons().at(0)->click();
    pane->cameraButtons().at(1)->click();
    EXPECT_EQ(asked, (std::vector<std::string>{"probe retry", "uninstall"}));
    asked.clear();
    manager->statusText = "Could not start the camera service.";
    manager->health.set(ExtensionHealth::failed);
    settle();
    EXPECT_EQ(pane->headline(), "The camera couldn\u2019t be added");
    EXPECT_TRUE(contains(texts(*pane), "Could not start the camera service."));
    pane->cameraButtons().at(0)->click();  // "Add Dorediz Camera": the tour's step at once
    pane->cameraButtons().at(1)->click();
    EXPECT_EQ(asked, (std::vector<std::string>{"add camera", "probe retry"}));
}

TEST_F(CameraPaneTest, TheLoginSwitchRegistersTheAutostartEntry) {
    makePaneModel();
    makePane();
    auto& login = dynamic_cast<onboarding::OpenAtLogin&>(model->openAtLogin());
    ASSERT_NE(pane->loginSwitch(), nullptr);
    EXPECT_FALSE(pane->loginSwitch()->isOn());
    Q_EMIT pane->loginSwitch()->flipped(true);
    settle();
    EXPECT_TRUE(fs::exists(login.entryPath()));
    EXPECT_TRUE(pane->loginSwitch()->isOn());
    Q_EMIT pane->loginSwitch()->flipped(false);
    settle();
    EXPECT_FALSE(fs::exists(login.entryPath()));
    EXPECT_FALSE(pane->loginSwitch()->isOn());
    // The approval note shows only while approval waits, never for a switch that is simply off.
    const std::string note = "Turned off in your desktop\u2019s startup applications.";
    EXPECT_FALSE(contains(texts(*pane), note));
    login.needsApproval.set(true);
    settle();
    EXPECT_TRUE(contains(texts(*pane), note));
}

TEST_F(CameraPaneTest, AProgramPathTheAutostartEntryCannotHoldIsNamedAndTheSwitchStaysOff) {
    const std::string note = "dorediz can\u2019t open at login from where it is installed: the path to it holds a "
                             "\u201c%\u201d or a line break. Move it to another folder.";
    programFolder = "100%";
    makePaneModel();
    makePane();
    auto& login = dynamic_cast<onboarding::OpenAtLogin&>(model->openAtLogin());
    EXPECT_TRUE(contains(texts(*pane), note));
    Q_EMIT pane->loginSwitch()->flipped(true);
    settle();
    EXPECT_FALSE(fs::exists(login.entryPath()));
    EXPECT_FALSE(pane->loginSwitch()->isOn());
    EXPECT_TRUE(contains(texts(*pane), note));
    const QImage image = views::Screenshot::render(*pane, 2, Qt::white);
    EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, "camera-pane-login-refused").isEmpty());
}

TEST_F(CameraPaneTest, TheSetupButtonsWaitForAnAccountAndTheFinishedTour) {
    struct Case {
        std::string name;
        bool signedIn;
        OnboardingStage stage;
        bool enabled;
    };
    const std::vector<Case> cases{
        {"signed out, tour done", false, OnboardingStage::done, false},
        {"signed in, tour under way", true, OnboardingStage::practice, false},
        {"signed in, next call", true, OnboardingStage::nextCall, false},
        {"signed in, tour done", true, OnboardingStage::done, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pane.reset();
        makePaneModel();
        if (c.signedIn) {
            signIn(*model);
        } else {
            model->account.set(AccountState{AccountState::Kind::signedOut, std::nullopt});
        }
        tour->currentStage.set(c.stage);
        makePane();
        EXPECT_EQ(pane->setupAgainButton()->isEnabled(), c.enabled);
        EXPECT_EQ(pane->practiceButton()->isEnabled(), c.enabled);
    }
    // Enabled, each asks the tour.
    pane->practiceButton()->click();
    EXPECT_EQ(tour->reopenedFor(), onboarding::OnboardingModel::Reopened::tour);
    EXPECT_NE(tour->currentStage(), OnboardingStage::done);
    tour->currentStage.set(OnboardingStage::done);
    settle();
    EXPECT_TRUE(pane->setupAgainButton()->isEnabled());
    pane->setupAgainButton()->click();
    EXPECT_EQ(tour->reopenedFor(), onboarding::OnboardingModel::Reopened::checklist);
}

TEST_F(CameraPaneTest, TheGettingStartedRowShowsOnlyWhileTheListIsHiddenAndGoesHome) {
    makePaneModel();
    signIn(*model);
    tour->currentStage.set(OnboardingStage::done);
    makePane();
    EXPECT_EQ(pane->showOnHomeButton(), nullptr);
    EXPECT_FALSE(contains(texts(*pane), "Show the getting-started list"));
    tour->gettingStartedHidden.set(true);
    settle();
    ASSERT_NE(pane->showOnHomeButton(), nullptr);
    EXPECT_TRUE(contains(texts(*pane), "Show the getting-started list"));
    model->show(model::AppPage::settings);
    pane->showOnHomeButton()->click();
    settle();
    EXPECT_FALSE(tour->gettingStartedHidden());
    EXPECT_EQ(model->page(), model::AppPage::home);
    EXPECT_EQ(pane->showOnHomeButton(), nullptr);
}

TEST_F(CameraPaneTest, TheSettingsPageShowsTheCameraPaneWithItsFourSections) {
    makePaneModel();
    model->setSettingsPane(SettingsPane::camera);
    SettingsView view(*model);
    view.resize(1180, 800);
    view.show();
    settle();
    auto* shown = dynamic_cast<CameraPane*>(view.paneView());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(titles(shown->sections()),
              (std::vector<std::string>{"Dorediz Camera", "Background", "Startup", "Setup"}));
    ASSERT_NE(shown->picker(), nullptr);
    EXPECT_FALSE(shown->picker()->error());
}

}  // namespace
}  // namespace dorediz::settings::testing
