#include "dorediz/Camera/CameraReopen.h"
#include "dorediz/Model/AreaServices.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>

#include "DoredizCore/Calls/ConsumerMap.h"
#include "dorediz/Camera/UsedCallApps.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/Iso8601.h"

namespace dorediz::camera {

using core::ConsumerMap;

// A pidfd becomes readable when its process ends, window or not.
struct CameraReopen::ExitWatch {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    ~ExitWatch() {
        notifier.reset();
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

const std::map<std::string, std::string>& CameraReopen::restartPages() {
    static const std::map<std::string, std::string> pages{
        {"com.google.Chrome", "chrome://restart"},
        {"com.google.Chrome.beta", "chrome://restart"},
        {"com.google.Chrome.canary", "chrome://restart"},
        {"org.chromium.Chromium", "chrome://restart"},
        {"com.microsoft.edgemac", "edge://restart"},
        {"com.brave.Browser", "brave://restart"},
        {"com.vivaldi.Vivaldi", "vivaldi://restart"},
        // Linux executables and Flatpak ids of the same browsers
        {"google-chrome", "chrome://restart"},
        {"chrome", "chrome://restart"},
        {"chromium", "chrome://restart"},
        {"com.microsoft.Edge", "edge://restart"},
        {"microsoft-edge", "edge://restart"},
        {"msedge", "edge://restart"},
        {"brave", "brave://restart"},
        {"brave-browser", "brave://restart"},
        {"vivaldi", "vivaldi://restart"},
        {"vivaldi-bin", "vivaldi://restart"},
    };
    return pages;
}

const std::set<std::string>& CameraReopen::seeFirstCamera() {
    static const std::set<std::string> apps{
        "us.zoom.xos", "com.microsoft.teams2", "com.microsoft.teams",
        // Linux
        "us.zoom.Zoom", "zoom", "com.github.IsmaelMartinez.teams_for_linux", "teams-for-linux",
    };
    return apps;
}

CameraReopen::CameraReopen(model::ExtensionManager& manager, platform::Defaults& defaults,
                           const model::RunningApps* apps)
    : manager_(manager), defaults_(defaults), apps_(apps) {
    const auto later = [this, guard = lifetime_.guard()](const auto&) {
        if (guard) {
            refresh();
        }
    };
    model::DeliveryOptions nextTurn;
    nextTurn.nextTurn = true;
    subscriptions_.push_back(manager_.cameraSince.subscribe(later, nextTurn));
    subscriptions_.push_back(manager_.cameraReplaced.subscribe(later, nextTurn));
    // Launches as well as quits: a quit without a window is also seen by its pidfd below.
    if (apps_) {
        subscriptions_.push_back(apps_->watchLaunches([this, guard = lifetime_.guard()] {
            if (guard) {
                refresh();
            }
        }));
    }
}

CameraReopen::~CameraReopen() = default;

void CameraReopen::refresh() {
    const std::optional<platform::Clock::WallTime> since = manager_.cameraSince();
    const std::optional<std::string> closedFor = defaults_.getString(closedForKey);
    const bool closed = since && closedFor && platform::parseInternetDateTime(*closedFor) &&
                        *closedFor == platform::formatInternetDateTime(*since);
    std::vector<App> list;
    std::vector<std::int32_t> watched;
    if (manager_.cameraReplaced() && since && !closed && apps_) {
        const std::vector<std::string> stored = UsedCallApps::stored(defaults_);
        const std::set<std::string> used(stored.begin(), stored.end());
        std::vector<model::RunningApp> running = apps_->all();
        std::set<std::int32_t> pidsOfUsed;
        std::vector<model::RunningApp> candidates;
        for (model::RunningApp& app : running) {
            if (app.bundleID.empty() || !app.launched || *app.launched >= *since) {
                continue;
            }
            const std::optional<std::string> known = ConsumerMap::callAppBundleID(app.bundleID);
            if (!known || !(used.count(app.bundleID) || used.count(*known))) {
                continue;
            }
            candidates.push_back(std::move(app));
        }
        // A call app's own helper processes (children with its identity) are not copies of it.
        std::map<std::int32_t, std::string> identities;
        for (const model::RunningApp& app : candidates) {
            identities[app.pid] = app.bundleID;
        }
        std::erase_if(candidates, [&](const model::RunningApp& app) {
            const auto parent = identities.find(app.parent);
            return parent != identities.end() && parent->second == app.bundleID;
        });
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const model::RunningApp& a, const model::RunningApp& b) { return *a.launched < *b.launched; });
        for (const model::RunningApp& app : candidates) {
            const std::string key = ConsumerMap::knownID(app.bundleID).value_or(app.bundleID);
            const auto page = restartPages().find(key);
            list.push_back(App{ConsumerMap::callAppName(app.bundleID).value_or(key),
                               page == restartPages().end() ? std::nullopt : std::optional<std::string>(page->second)});
            watched.push_back(app.pid);
        }
    }
    watchExits(watched);
    if (list != afterUpdate()) {
        afterUpdate.set(std::move(list));
    }
}

void CameraReopen::close() {
    if (const std::optional<platform::Clock::WallTime> since = manager_.cameraSince()) {
        defaults_.set(closedForKey, platform::formatInternetDateTime(*since));
    } else {
        defaults_.remove(closedForKey);
    }
    refresh();
}

void CameraReopen::watchExits(const std::vector<std::int32_t>& pids) {
    std::erase_if(exits_, [&](const auto& entry) {
        return std::find(pids.begin(), pids.end(), entry.first) == pids.end();
    });
    for (const std::int32_t pid : pids) {
        if (exits_.count(pid)) {
            continue;
        }
        auto watch = std::make_unique<ExitWatch>();
        watch->fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (watch->fd < 0) {
            continue;  // gone already, or not ours to watch: the next refresh sees it
        }
        watch->notifier = std::make_unique<QSocketNotifier>(watch->fd, QSocketNotifier::Read);
        QSocketNotifier* notifier = watch->notifier.get();
        QObject::connect(notifier, &QSocketNotifier::activated, [this, notifier, guard = lifetime_.guard()] {
            notifier->setEnabled(false);
            // Not from inside the notifier's own signal: the refresh may drop it.
            platform::MainThread::post([this, guard] {
                if (guard) {
                    refresh();
                }
            });
        });
        exits_.emplace(pid, std::move(watch));
    }
}

}  // namespace dorediz::camera

namespace dorediz::model {

std::unique_ptr<CameraReopen> makeCameraReopen(ExtensionManager& manager, platform::Defaults& defaults,
                                               const RunningApps* apps) {
    return std::make_unique<camera::CameraReopen>(manager, defaults, apps);
}

}  // namespace dorediz::model
