// The camera access check against the real camera service over the synthetic camera, on a
// PipeWire daemon and WirePlumber of the test's own, with a camera portal on a private bus.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "DoredizCore/tests/CameraPortalTesting.h"
#include "camera-extension/tests/PipeWireRig.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/tests/OnboardingTesting.h"

namespace dorediz::onboarding {
namespace {

using camera::testing::ChildProcess;
using camera::testing::eventually;
using camera::testing::PipeWireRig;
using testing::OnboardingTest;
using Access = OnboardingModel::ExtensionAccess;

// Stands in for the platform's manager with fixed answers. It never changes its health by itself,
// so each test sets that by hand.
struct ActiveManager final : model::ExtensionManager {
    bool hasRequestedActivationThisLaunch() const override { return false; }
    std::string status() const override { return "test"; }
};

// Builds the surroundings from the outside in: bus, portal, PipeWire daemon, then the camera
// service and the model, which each test starts itself. TearDown takes them apart with the model
// first, so nothing still running loses what it talks to.
class CameraAccessRoadTest : public OnboardingTest {
  protected:
    void SetUp() override {
        OnboardingTest::SetUp();
        // GoogleTest still calls TearDown after a skip here, so TearDown has to cope with a rig
        // and a portal that were never made.
        if (!PipeWireRig::available()) {
            GTEST_SKIP() << "pipewire, wireplumber or pw-cli is not installed";
        }
        // The portal is given this address on the next line, so an empty one has to end the setup
        // first.
        ASSERT_FALSE(bus_.address().empty()) << "no dbus-daemon";
        portal_.emplace(bus_.address());
        portal_->start();
        std::filesystem::create_directories(root / "runtime");
        // Replaces the folder's mode with 0700, so no other user can enter it.
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
        rig_.emplace(root / "pw");
        ASSERT_TRUE(rig_->start()) << "the PipeWire daemon did not come up";
        ::setenv("PIPEWIRE_RUNTIME_DIR", rig_->folder().c_str(), 1);
        ::unsetenv("PIPEWIRE_REMOTE");
        // Put in place before a test launches the model. Each call makes a new manager, as the
        // environment takes ownership of it.
        adjustEnvironment = [](model::AppModel::Environment& env) {
            env.services.extensionManager = std::make_unique<ActiveManager>();
        };
    }
    void TearDown() override {
        // The model goes while the service and the daemon are still up.
        tour.reset();
        if (service_.running()) {
            service_.stop(SIGTERM);
        }
        // Empty when SetUp skipped before making the rig.
        if (rig_) {
            rig_->stop();
        }
        portal_.reset();
        OnboardingTest::TearDown();
    }

    // Starts the service and returns once its camera is visible in PipeWire. With withholdAnswers
    // the service leaves access requests unanswered, which forces the model onto its other path.
    void startCameraService(bool withholdAnswers) {
        // Starting from the rig's variables points the service at the private daemon. The bus
        // address added below does the same for the portal, keeping the desktop's own session out
        // of the test.
        auto env = rig_->env();
        env["DOREDIZ_CONTROL_FOLDER"] = (root / "control").string();
        env["DOREDIZ_RUNTIME_FOLDER"] = (root / "runtime").string();
        env["DOREDIZ_SYNTHETIC_CAMERAS"] = "synthetic:pattern";
        env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
        if (withholdAnswers) {
            env["DOREDIZ_CAMERA_WITHHOLD_ACCESS_ANSWERS"] = "1";
        }
        service_ = ChildProcess({DOREDIZ_CAMERA_EXECUTABLE}, env, root / "service.log");
        // A running process is not enough: the model can find the camera once its node is listed.
        // After ten seconds the service's output is printed with the failure.
        ASSERT_TRUE(eventually(
            [&] { return rig_->nodes(root).find("node.name = \"dorediz-camera\"") != std::string::npos; },
            std::chrono::seconds(10)))
            << service_.output();
    }

    // The service keeps real time: the model's clock follows it while the event loop runs.
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
        auto last = std::chrono::steady_clock::now();
        const auto end = last + limit;
        // The condition is tested before the time limit, so a result that arrives during the last
        // pass still counts.
        while (!done()) {
            const auto at = std::chrono::steady_clock::now();
            if (at > end) {
                return false;
            }
            // Moves the model's clock by the real time since the previous pass: a pass of 12 ms
            // advances it by 12 ms. Without this the model's timeouts would stand still.
            clock.advance(std::chrono::duration_cast<platform::Clock::Duration>(at - last));
            last = at;
            // Bounded to about 10 ms, so that a busy event queue cannot keep the loop from its
            // condition and limit.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    // Sets the model's wall clock to the real time after the launch, since the service it
    // exchanges requests with lives in real time.
    OnboardingModel& launchNow() {
        OnboardingModel& t = launch();
        clock.setNow(std::chrono::time_point_cast<platform::Clock::WallTime::duration>(std::chrono::system_clock::now()));
        return t;
    }

    // Joins result and path of the first access event, as in "granted extension"; nullopt means
    // none was sent.
    std::optional<std::string> accessEvent() const {
        for (const auto& [n, p] : telemetry->events) {
            if (n == "extension_camera_access") {
                return p.value("result", "") + " " + p.value("path", "");
            }
        }
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so the service goes before the rig, and the portal
    // before the bus it is on.
    core::portaltesting::PrivateBus bus_;
    std::optional<core::portaltesting::FakePortal> portal_;
    std::optional<PipeWireRig> rig_;
    ChildProcess service_;
};

TEST_F(CameraAccessRoadTest, TheCameraServiceAnswersTheRequestAndTheCheckIsGrantedOnItsPath) {
    startCameraService(false);
    OnboardingModel& t = launchNow();
    model->extensionManager().health.set(model::ExtensionHealth::active);
    ASSERT_TRUE(runUntil([&] { return t.extensionAccess().kind == Access::Kind::granted; }, std::chrono::seconds(20)))
        << "access " << static_cast<int>(t.extensionAccess().kind) << " " << t.extensionAccess().text << "\n"
        << service_.output();
    EXPECT_EQ(defaults->getBool("setup.extensionCameraGranted"), true);
    EXPECT_EQ(accessEvent(), "granted extension");
    // The request is gone from the config once it has been answered.
    EXPECT_FALSE(model->config().cameraAccessRequest.has_value());
}

TEST_F(CameraAccessRoadTest, WithTheAnswersWithheldTheDeviceIsOpenedAndItsFramesGrantAccess) {
    startCameraService(true);
    OnboardingModel& t = launchNow();
    model->extensionManager().health.set(model::ExtensionHealth::active);
    // Asking has to be seen before granted, which shows that the model really waited for an answer
    // before it turned to the device.
    ASSERT_TRUE(runUntil([&] { return t.extensionAccess().kind == Access::Kind::asking; }, std::chrono::seconds(20)))
        << "access " << static_cast<int>(t.extensionAccess().kind) << "\n" << service_.output();
    EXPECT_TRUE(model->activityFields().extensionAccessCheckRunning);
    ASSERT_TRUE(runUntil([&] { return t.extensionAccess().kind == Access::Kind::granted; }, std::chrono::seconds(20)))
        << "access " << static_cast<int>(t.extensionAccess().kind) << " " << t.extensionAccess().text << "\n"
        << service_.output();
    EXPECT_EQ(accessEvent(), "granted device");
    EXPECT_FALSE(model->activityFields().extensionAccessCheckRunning);
    // Access came from the frames of the opened device, so the portal must not have been asked.
    EXPECT_EQ(portal_->questions(), 0) << "the withheld request asked nobody";
}

}  // namespace
}  // namespace dorediz::onboarding
