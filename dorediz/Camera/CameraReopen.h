#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"
#include "platform/runtime/Lifetime.h"
#include "platform/system/Defaults.h"

namespace dorediz::camera {

// The running call apps to reopen after the camera service was replaced, earliest started
// first, with the page that restarts a browser. Main thread only.
class CameraReopen final : public model::CameraReopen {
  public:
    static constexpr const char* closedForKey = "extension.reopenClosedFor";

    struct App {
        std::string name;
        std::optional<std::string> restartPage;
        bool operator==(const App&) const = default;
    };

    CameraReopen(model::ExtensionManager& manager, platform::Defaults& defaults,
                 const model::RunningApps* apps);
    ~CameraReopen() override;
    CameraReopen(const CameraReopen&) = delete;
    CameraReopen& operator=(const CameraReopen&) = delete;

    model::Observable<std::vector<App>> afterUpdate;
    model::ExtensionManager& manager() const { return manager_; }

    // The user closed the notice: it stays closed for the current camera.
    void close();
    // Reads the manager, the defaults and the running applications again; also what an
    // application launch calls.
    void refresh();

    // By the consumer map's identities.
    static const std::map<std::string, std::string>& restartPages();
    static const std::set<std::string>& seeFirstCamera();

  private:
    struct ExitWatch;
    void watchExits(const std::vector<std::int32_t>& pids);

    model::ExtensionManager& manager_;
    platform::Defaults& defaults_;
    const model::RunningApps* apps_;
    std::vector<model::Subscription> subscriptions_;
    std::map<std::int32_t, std::unique_ptr<ExitWatch>> exits_;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::camera
