#pragma once

// The app's own software updates for a per-user install: a JSON feed over HTTPS names the
// newest version, its archive's address, length, SHA-256 and an Ed25519 signature. A check
// downloads a newer archive into the updates cache, checks its length, digest, signature and
// entries, and announces it to the delegate, who may install it at once through the action it
// is handed. Installing unpacks the archive into the apps folder beside the running version,
// points `current` at it and relaunches the app from the new tree (unless the delegate
// postpones that). Nothing downloaded is unpacked or run before every check has passed.
//
// An app installed under /usr belongs to the package manager: no feed is given, the updater
// can never check and does nothing.
//
// Feed: {"items": [{"version": "2.0.0", "build": "200", "critical": false,
//                   "properties": {"dorediz:camera": "42"}, "url": "https://…/2.0.0.tar",
//                   "length": 123, "sha256": "<hex>", "signature": "<base64>"}, …]}
// Main thread.

#include <nlohmann/json.hpp>

#include <QUrl>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorediz/Model/Observable.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Clock.h"

class QNetworkAccessManager;

namespace dorediz::upkeep {

struct UpdateItem {
    std::string displayVersion;
    std::string build;
    bool critical = false;
    nlohmann::json properties = nlohmann::json::object();  // custom properties ("dorediz:camera")
    std::string url;
    std::uint64_t length = 0;
    std::string sha256;     // lowercase hex
    std::string signature;  // Base64 Ed25519 signature of the archive

    bool operator==(const UpdateItem&) const = default;

    // Largest feed read; a larger answer is no feed.
    static constexpr std::size_t maxFeedBytes = 1 << 20;
    static constexpr std::uint64_t maxArchiveBytes = 4ull << 30;
    // The feed's items, or why it is no feed. An item without a signature or digest, with a
    // bad length, a version unusable as a folder name or an address that is not https (or
    // http to this machine) is left out with its reason in `skipped`.
    static std::optional<std::vector<UpdateItem>> parseFeed(std::string_view text, std::string* error,
                                                            std::vector<std::string>* skipped = nullptr);
    // Dotted versions compared number by number ("1.10" after "1.9"); a part that is not a
    // number compares as text.
    static int compareVersions(std::string_view a, std::string_view b);
};

// The updater's error answer to a check question.
struct UpdateError {
    std::string domain;
    int code = 0;
    std::string description;
};

enum class UpdateCheck { userInitiated, scheduledBackground, informationOnly };

// What the updater asks the app, on the main thread.
class UpdaterDelegateProtocol {
  public:
    virtual ~UpdaterDelegateProtocol() = default;
    // None lets the check run.
    virtual std::optional<UpdateError> mayPerformCheck(UpdateCheck check) = 0;
    // A verified download that would install when the app quits; true when the app starts the
    // installation itself through `installNow`.
    virtual bool willInstallOnQuit(const UpdateItem& item, std::function<void()> installNow) = 0;
    virtual void willInstall(const UpdateItem& item) = 0;
    // True postpones the relaunch until `resume` is called.
    virtual bool shouldPostponeRelaunch(const UpdateItem& item, std::function<void()> resume) = 0;
};

class SoftwareUpdater {
  public:
    static constexpr std::chrono::seconds firstCheckAfter{60};
    static constexpr std::chrono::hours checkEvery{6};

    struct Environment {
        // The feed's address; none (or empty) for an install the package manager updates.
        QUrl feed;
        // The public key downloads must be signed with (PEM); default share/dorediz/update-key.pub.
        std::string publicKeyPEM;
        // Extra authorities trusted for the feed and archives (the tests' stand-in).
        std::string extraCaPEM;
        std::filesystem::path downloads;  // default $XDG_CACHE_HOME/dorediz/updates
        std::filesystem::path appsRoot;   // default $XDG_DATA_HOME/dorediz/app
        std::string runningVersion;       // default the project version
        platform::Clock* clock = nullptr;  // default the system clock
        // Ends the app and starts the new tree's program (bin/`program`); default only logs.
        std::function<void(const std::filesystem::path& executable)> relaunch;
        std::string program = "dorediz";
        std::function<void(const std::string&)> log;  // default the "updates" log
    };

    explicit SoftwareUpdater(Environment environment);
    ~SoftwareUpdater();
    SoftwareUpdater(const SoftwareUpdater&) = delete;
    SoftwareUpdater& operator=(const SoftwareUpdater&) = delete;

    // False while a check runs, and always without a feed.
    model::Observable<bool> canCheckForUpdates{false};

    void setDelegate(UpdaterDelegateProtocol* delegate) { delegate_ = delegate; }
    // Starts the schedule: a background check `firstCheckAfter` from now, then every `checkEvery`.
    void start();
    void checkForUpdatesInBackground();
    void checkForUpdates();  // user-initiated

    bool updatesThemselves() const { return !environment_.feed.isEmpty(); }
    const Environment& environment() const { return environment_; }
    // The installation in progress or done in this run.
    bool installing() const { return installing_; }

    // Where the feed setting and the key live for the running app: the backend's
    // "updateFeed" and share/dorediz/update-key.pub, unless the app runs from /usr.
    static Environment forThisInstall(std::string extraCaPEM = {});

  private:
    platform::Task<void> check(UpdateCheck kind);
    platform::Task<std::optional<std::string>> download(const UpdateItem& item, const std::filesystem::path& into);
    void installNow(const UpdateItem& item, const std::filesystem::path& archive);
    void finishCheck();
    void log(const std::string& line) const;
    void scheduleCheck(platform::Clock::Duration after);

    Environment environment_;
    platform::Clock& clock_;
    UpdaterDelegateProtocol* delegate_ = nullptr;
    std::unique_ptr<QNetworkAccessManager> network_;
    platform::MainTimer schedule_;
    bool checking_ = false;
    bool installing_ = false;
    // The verified download of this run, announced again at later checks instead of fetched.
    std::optional<std::pair<UpdateItem, std::filesystem::path>> downloaded_;
    platform::Lifetime lifetime_;
};

// The standard controller: owns its updater, started at once with the given delegate.
class StandardUpdaterController {
  public:
    StandardUpdaterController(SoftwareUpdater::Environment environment, UpdaterDelegateProtocol* delegate);
    SoftwareUpdater& updater() { return updater_; }
    // The menu command's action.
    void checkForUpdates() { updater_.checkForUpdates(); }

  private:
    SoftwareUpdater updater_;
};

}  // namespace dorediz::upkeep
