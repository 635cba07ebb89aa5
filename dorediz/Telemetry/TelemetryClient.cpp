/*
 * Runs the app's side of analytics: it works out the version texts, sets up the shared analytics
 * client, and passes events, identity changes and overlay crashes to it. The constructor only
 * prepares values and defaults; start() sets up the client, registers the common properties and
 * sets started_, and until then reports, crashes and flushes are dropped. The first launch date,
 * last version, internal flag and step visits are kept in env_.defaults, so they don't depend on
 * start(). Before exit, flushBeforeExit() waits for pending writes, then asks for sends until the
 * queue folder is empty or time runs out.
 */
#include "dorediz/Telemetry/TelemetryClient.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "dorediz/Telemetry/CrashRecorder.h"
#include "dorediz/Telemetry/DiagnosticsEnvironment.h"
#include "dorediz/Telemetry/InstalledCamera.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/BuildVersion.h"
#include "platform/system/Defaults.h"
#include "platform/system/Iso8601.h"

namespace dorediz::Telemetry {

namespace fs = std::filesystem;

namespace {

std::string orZero(const std::optional<std::string>& text) {
    return text && !text->empty() ? *text : std::string("0");
}

// The leading run of digits and dots, padded to three numbers: "12.5" gives "12.5.0".
std::optional<std::string> versionNumbers(std::string_view text) {
    std::vector<std::string> parts;
    std::string current;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            current += c;
        } else if (c == '.' && !current.empty()) {
            parts.push_back(current);
            current.clear();
        } else {
            break;
        }
    }
    if (!current.empty()) {
        parts.push_back(current);
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    while (parts.size() < 3) {
        parts.push_back("0");
    }
    return parts[0] + "." + parts[1] + "." + parts[2];
}

std::optional<std::string> osReleaseVersion(const fs::path& root) {
    const auto text = platform::AtomicFile::read(root / "etc/os-release", 64 * 1024);
    if (!text) {
        return std::nullopt;
    }
    std::string_view view(*text);
    while (!view.empty()) {
        const auto end = view.find('\n');
        std::string_view line = view.substr(0, end);
        view = end == std::string_view::npos ? std::string_view() : view.substr(end + 1);
        if (line.starts_with("VERSION_ID=")) {
            // Drops the 11 characters of the key, then one pair of matching quotes, so
            // VERSION_ID="12" ends as "12.0.0". The first such line decides, even when it holds no
            // number.
            line.remove_prefix(11);
            if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front()) {
                line = line.substr(1, line.size() - 2);
            }
            return versionNumbers(line);
        }
    }
    return std::nullopt;
}

}  // namespace

std::string TelemetryClient::readOsVersion(const fs::path& root) {
    // Debian keeps its point release only here; a derivative writes a code name instead.
    if (const auto debian = platform::AtomicFile::read(root / "etc/debian_version", 256)) {
        if (auto version = versionNumbers(*debian)) {
            return *version;
        }
    }
    return osReleaseVersion(root).value_or("0.0.0");
}

// clock_ is chosen from env_ because the parameter has already been moved from; this relies on
// env_ being declared before clock_. Empty functions get their defaults here, so start() can call
// them without a check.
TelemetryClient::TelemetryClient(Environment environment)
    : env_(std::move(environment)),
      clock_(env_.clock != nullptr ? *env_.clock : platform::Clock::system()) {
    appVersion_ = orZero(env_.appVersion ? env_.appVersion : std::string(platform::projectVersion()));
    appBuild_ = orZero(env_.appBuild ? env_.appBuild : platform::buildCommit());
    osVersion_ = readOsVersion(env_.root);
    if (!env_.openAtLogin) {
        env_.openAtLogin = [] { return false; };
    }
    if (!env_.relaunchRecord) {
        env_.relaunchRecord = [] { return UpdateRelaunch::atLaunch(); };
    }
    if (!env_.cameraVersion) {
        env_.cameraVersion = [] { return InstalledCamera::version(); };
    }
}

// Tears the shared client down only while it is still the one this object set up, so one set up
// since by someone else is left alone.
TelemetryClient::~TelemetryClient() {
    // The client lives as long as its owner; its timers run on the owner's clock.
    if (analytics_ != nullptr && AnalyticsClient::shared() == analytics_) {
        AnalyticsClient::tearDownShared();
    }
}

// The first call fixes the moment and later calls return it. start() asks at once, so that the
// time is no later than start-up.
platform::Clock::WallTime TelemetryClient::launchedAt() {
    if (!launchedAt_) {
        launchedAt_ = clock_.now();
    }
    return *launchedAt_;
}

// A stored text that can't be parsed is overwritten with the present time, so the date then counts
// from this run.
platform::Clock::WallTime TelemetryClient::firstLaunchAt() {
    if (const auto stored = env_.defaults->getString(firstLaunchKey)) {
        if (const auto date = platform::parseInternetDateTime(*stored)) {
            return *date;
        }
    }
    const auto now = clock_.now();
    env_.defaults->set(firstLaunchKey, platform::formatInternetDateTime(now));
    return now;
}

void TelemetryClient::start() {
    platform::Defaults& defaults = *env_.defaults;
    // 1-4.
    launchedAt();
    // Asked before firstLaunchAt(), which writes the key; the other way round, no launch would
    // count as the first. Likewise the last version is read before it is overwritten, or the
    // comparison at the end would never find an update.
    const bool firstLaunch = !defaults.contains(firstLaunchKey);
    firstLaunchAt();
    const std::optional<std::string> previousVersion = defaults.getString(lastVersionKey);
    defaults.set(lastVersionKey, appVersion_);

    // 5-8.
    AnalyticsConfig config = env_.analytics;
    // These fields are set over whatever env_.analytics holds, so a caller's values for them have
    // no effect. The clock is different: it is filled in only when the caller gave none.
    config.captureApplicationLifecycleEvents = false;
    config.captureScreenViews = false;
    config.preloadFeatureFlags = false;
    config.sendFeatureFlagEvents = false;
    config.personProfiles = "identified_only";
    const char* debug = std::getenv(debugVariable);
    config.debug = debug != nullptr && std::string_view(debug) == "1";
    config.errorTracking.autoCapture = true;
    config.errorTracking.inAppModules = {"dorediz", "DoredizAgent", "DoredizCore"};
    if (config.clock == nullptr) {
        config.clock = &clock_;
    }
    config_ = config;
    analytics_ = &AnalyticsClient::setUp(config);
    // Comes after the set-up because the queue folder is asked of the client.
    CrashRecorder::install(analytics_->queueFolder());

    // 9, 10.
    analytics_->registerSuperProperties({{"app_version", appVersion_},
                                         {"app_build", appBuild_},
                                         {"os_version", osVersion_},
                                         {"os_build", DiagnosticsEnvironment::osBuild()},
                                         {"install_class", DiagnosticsEnvironment::installClass()},
                                         {"channel", env_.channel},
                                         {"internal", sentInternal()}});
    // Set only once the client exists and its common properties are registered, since from here on
    // report() goes straight to analytics_. It must also come before the update report below,
    // which would otherwise be dropped.
    started_ = true;
    // A crash of the last run, recorded by the handler, goes out as its error now.
    CrashRecorder::sendRecorded(*analytics_, config.errorTracking.inAppModules);

    // 11.
    const Event launched{AppLaunched{firstLaunch, env_.openAtLogin()}};
    analytics_->capture(launched.name(), launched.properties().plainJson(), devicePersonProperties());

    // 12.
    if (previousVersion && *previousVersion != appVersion_) {
        // A first launch has no previous version and sends nothing here. Going from 1.4.0 to 1.5.0
        // sends both texts, with "manual" when there is no relaunch record; going back to an older
        // version counts as a change too.
        const std::optional<UpdateRelaunch> record = env_.relaunchRecord();
        report(Event{UpdateInstalled{*previousVersion, appVersion_, record ? record->how : std::string("manual"),
                                     env_.cameraVersion().value_or("")}});
    }
}

void TelemetryClient::report(const Event& event) {
    if (started_) {
        analytics_->capture(event.name(), event.properties().plainJson());
    }
}

void TelemetryClient::report(const std::string& name, const nlohmann::json& properties) {
    if (started_) {
        analytics_->capture(name, properties);
    }
}

bool TelemetryClient::sentInternal() const {
    // The debug channel counts as internal whatever is stored, so after setInternal(false) there
    // the property sent is still true.
    return env_.defaults->getBool(internalKey).value_or(false) || env_.channel == "debug";
}

void TelemetryClient::setInternal(bool internal) {
    env_.defaults->set(internalKey, internal);
    // Before start() only the stored flag changes, and start() then registers it.
    if (started_) {
        analytics_->registerSuperProperties({{"internal", sentInternal()}});
    }
}

void TelemetryClient::identify(const std::string& uid, const std::optional<std::string>& email, bool internal) {
    // Done before the check so that the flag is stored even when the person can't be sent yet.
    setInternal(internal);
    if (!started_) {
        return;
    }
    nlohmann::json person = devicePersonProperties();
    person["channel"] = "release";
    if (email) {
        person["email"] = *email;
    }
    analytics_->identify(uid, person);
}

void TelemetryClient::resetIdentity() {
    if (started_) {
        analytics_->reset();
    }
}

void TelemetryClient::flush() {
    if (started_) {
        analytics_->flush();
    }
}

nlohmann::json TelemetryClient::devicePersonProperties() const {
    return {{"os_version", osVersion_},
            {"os_build", DiagnosticsEnvironment::osBuild()},
            {"install_class", DiagnosticsEnvironment::installClass()},
            {"app_version", appVersion_},
            {"cef_version", DiagnosticsEnvironment::cefVersion()}};
}

namespace {

std::optional<std::string> textAt(const nlohmann::json& record, const char* key) {
    if (!record.is_object()) {
        return std::nullopt;
    }
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

bool isHostProcess(const std::string& name) {
    return name == "dorediz-overlay" || name == "dorediz-overlay-renderer";
}

}  // namespace

// Decides which helper crashes captureHostCrash() leaves out. A host process, or a record without
// a process name, returns false early, so a record that isn't an object never gets as far as the
// find() below.
bool TelemetryClient::isOrphanHelperCrash(const nlohmann::json& record) {
    const std::string name = textAt(record, "proc").value_or("dorediz-overlay");
    if (isHostProcess(name)) {
        return false;
    }
    if (textAt(record, "parent") == "exited") {
        return true;
    }
    // Chromium's immediate-crash trap in a process that had just started.
    const auto uptime = record.find("uptime_ms");
    // A "chromium" record with "SIGTRAP" at 40 ms is left out; at 100 ms, without a numeric uptime
    // or with another exc_type, it is reported.
    return (name == "chromium" || name == "chromium-headless-shell") && uptime != record.end() &&
           uptime->is_number() && uptime->get<double>() < 100 &&
           textAt(record, "exc_type") == "SIGTRAP";
}

void TelemetryClient::captureHostCrash(const nlohmann::json& record) {
    if (!started_ || isOrphanHelperCrash(record)) {
        return;
    }
    const std::string name = textAt(record, "proc").value_or("dorediz-overlay");
    const bool helper = !isHostProcess(name);
    // An exc_type of "SIGSEGV" and a signal of "11" in "chromium" give "chromium crashed: SIGSEGV
    // (11)".
    std::string description = name + " crashed: " + textAt(record, "exc_type").value_or("crash");
    if (const auto signal = textAt(record, "signal")) {
        description += " (" + *signal + ")";
    }
    // A list or a text can't take a named key and would throw on the next line, so such a record
    // is replaced by an empty object.
    nlohmann::json properties = record.is_object() ? record : nlohmann::json::object();
    properties["process"] = helper ? "helper" : "host";
    analytics_->captureError("dorediz.overlayHost", helper ? 2 : 1, description, properties);
}

std::optional<int> TelemetryClient::queuedEventFiles() const {
    if (analytics_ == nullptr) {
        return std::nullopt;
    }
    // The error code keeps a missing folder from throwing. None means the folder couldn't be
    // opened, while 0 means nothing is queued; flushBeforeExit() stops on either.
    std::error_code error;
    fs::directory_iterator it(analytics_->queueFolder(), error);
    if (error) {
        return std::nullopt;
    }
    int count = 0;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            return std::nullopt;
        }
        // Names that begin with a dot aren't counted as queued events.
        if (!it->path().filename().string().starts_with(".")) {
            ++count;
        }
    }
    return count;
}

platform::Task<void> TelemetryClient::flushBeforeExit(platform::Clock::Duration timeout) {
    if (!started_) {
        co_return;
    }
    // The loops test the guard first after each wait, because once it turns false the client is
    // gone and its members must not be touched. A timeout of zero skips both loops.
    const platform::Lifetime::Guard guard = lifetime_.guard();
    platform::Clock& clock = clock_;
    const auto deadline = clock.uptime() + timeout;
    // Events reported just before (the quit event among them) are still on their way to disk;
    // counting the queue before they land would send nothing until the next launch.
    const auto written = std::make_shared<platform::CancelSource>();
    // The callback holds its own share of the source, so it can still run after this coroutine has
    // ended at the deadline.
    analytics_->afterWrites([written] { written->cancel(); });
    while (guard && !written->isCancelled() && clock.uptime() < deadline) {
        co_await platform::sleepUntil(deadline, written->token(), clock);
    }
    // With 1 s left and a queue that doesn't empty, rounds begin at about 0, 250, 500 and 750 ms,
    // so flush() is asked for four times. The deadline caps the last wait.
    while (guard && clock.uptime() < deadline) {
        const std::optional<int> queued = queuedEventFiles();
        if (!queued || *queued < 1) {
            co_return;
        }
        // The send's end wakes the wait; a batch kept for later is asked for again 250 ms
        // after the last ask, and an emptied queue ends the flush at once.
        const auto next = std::min(deadline, clock.uptime() + std::chrono::milliseconds(250));
        const auto sent = std::make_shared<platform::CancelSource>();
        analytics_->flush();
        analytics_->afterSends([sent] { sent->cancel(); });
        while (guard && !sent->isCancelled() && clock.uptime() < next) {
            co_await platform::sleepUntil(next, sent->token(), clock);
        }
        while (guard && clock.uptime() < next && queuedEventFiles().value_or(0) > 0) {
            co_await platform::sleepUntil(next, {}, clock);
        }
    }
}

int TelemetryClient::nextStepVisit(const std::string& step) {
    nlohmann::json visits = env_.defaults->getJson(stepVisitsKey).value_or(nlohmann::json::object());
    // One value that isn't a whole number discards the counts of all steps: with {"a": 2, "b":
    // "x"} stored, the next visit to "a" is 1 again.
    bool valid = visits.is_object();
    if (valid) {
        for (const auto& [key, value] : visits.items()) {
            valid = valid && value.is_number_integer();
        }
    }
    if (!valid) {
        visits = nlohmann::json::object();
    }
    // A step not seen before reads as 0 and returns 1. The new count is stored before it is
    // returned, so the numbering carries on in the next run.
    const std::int64_t count = visits.value(step, std::int64_t(0)) + 1;
    visits[step] = count;
    env_.defaults->set(stepVisitsKey, visits);
    return static_cast<int>(count);
}

}  // namespace dorediz::Telemetry
