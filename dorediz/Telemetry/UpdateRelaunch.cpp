/*
 * Reads and writes a single record in the defaults that tells the next launch how an update was
 * started. take() consumes the record and checks it against the running version, and atLaunch()
 * caches that result for the rest of the run. A shared Source says which defaults and version to
 * use, so useDefaults() has to come before the first atLaunch().
 */
#include "dorediz/Telemetry/UpdateRelaunch.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <mutex>

#include "platform/system/BuildVersion.h"
#include "platform/system/Defaults.h"

namespace dorediz {

namespace {

// The set flag separates a version deliberately given as empty from one never given; only the
// latter falls back to the project version.
struct Source {
    platform::Defaults* defaults = nullptr;
    std::optional<std::string> version;
    bool set = false;
};

Source& source() {
    static Source value;
    return value;
}

// Built on first use, so a run that supplies its own defaults does not construct these.
platform::Defaults& appDefaults() {
    static platform::Defaults defaults("com.revudizer.dorediz");
    return defaults;
}

platform::Defaults& defaultsOf(const Source& from) {
    return from.defaults != nullptr ? *from.defaults : appDefaults();
}

std::optional<std::string> versionOf(const Source& from) {
    return from.set ? from.version : std::optional<std::string>(std::string(platform::projectVersion()));
}

}  // namespace

bool UpdateRelaunch::relaunching = false;

// The pointer is kept but not owned, so the defaults must outlive later calls here. Null selects
// the app's own defaults, while the given version still applies.
void UpdateRelaunch::useDefaults(platform::Defaults* defaults, std::optional<std::string> runningVersion) {
    source() = Source{defaults, std::move(runningVersion), true};
}

std::optional<UpdateRelaunch> UpdateRelaunch::take(platform::Defaults& defaults,
                                                   const std::optional<std::string>& runningVersion) {
    const std::optional<nlohmann::json> record = defaults.getJson(key);
    if (!record) {
        return std::nullopt;
    }
    // Removed before the checks, so a malformed or outdated record is also gone after one read.
    defaults.remove(key);
    if (!record->is_object()) {
        return std::nullopt;
    }
    const auto how = record->find("how");
    if (how == record->end() || !how->is_string()) {
        return std::nullopt;
    }
    std::optional<std::string> from;
    if (const auto found = record->find("from"); found != record->end() && found->is_string()) {
        from = found->get<std::string>();
    }
    // An unchanged version means no update took effect: a record from "1.0.0" read by "1.0.0" is
    // dropped. A record without "from" is accepted whenever the running version is known.
    if (from == runningVersion) {
        return std::nullopt;
    }
    UpdateRelaunch result;
    result.how = how->get<std::string>();
    if (const auto window = record->find("window"); window != record->end() && window->is_boolean()) {
        result.window = window->get<bool>();
    }
    if (const auto front = record->find("frontmost");
        front != record->end() && (front->is_number_integer() || front->is_number_unsigned())) {
        // Unsigned values are compared as unsigned, so a huge one cannot wrap to a negative and
        // pass. A value such as 3000000000 does not fit and leaves frontmost empty, while the rest
        // of the record is kept.
        const bool fits = front->is_number_unsigned()
                              ? front->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int32_t>::max())
                              : front->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                    front->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
        if (fits) {
            result.frontmost = static_cast<std::int32_t>(front->get<std::int64_t>());
        }
    }
    return result;
}

const std::optional<UpdateRelaunch>& UpdateRelaunch::atLaunch() {
    static std::once_flag once;
    static std::optional<UpdateRelaunch> value;
    // Concurrent first callers wait for the one read; a second take() would find the record
    // already removed.
    std::call_once(once, [] {
        const Source& from = source();
        value = take(defaultsOf(from), versionOf(from));
    });
    return value;
}

void UpdateRelaunch::recordQuitUnlessRecorded(platform::Defaults& defaults,
                                              const std::optional<std::string>& runningVersion) {
    const std::string current = runningVersion.value_or("");
    if (const auto record = defaults.getJson(key); record && record->is_object()) {
        const auto from = record->find("from");
        // A record from this version stays whatever its "how" says, so its window and frontmost
        // details survive the quit. One left by another version is overwritten.
        if (from != record->end() && from->is_string() && from->get<std::string>() == current) {
            return;
        }
    }
    defaults.set(key, nlohmann::json{{"how", "quit"}, {"from", current}, {"window", false}});
}

void UpdateRelaunch::recordQuitUnlessRecorded() {
    const Source& from = source();
    recordQuitUnlessRecorded(defaultsOf(from), versionOf(from));
}

}  // namespace dorediz
