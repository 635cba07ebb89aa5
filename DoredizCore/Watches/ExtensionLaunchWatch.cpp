#include "DoredizCore/Watches/ExtensionLaunchWatch.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "DoredizCore/Control/JsonText.h"

namespace dorediz::core {

namespace {

using Result = ExtensionLaunchWatch::SwapSettlement::Result;

// An optional sign and at least one digit, nothing else, within 64 bits.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // from_chars takes a "-" but not a "+".
    const std::string_view parsed = !text.empty() && text[0] == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    if (error != std::errc() || end != parsed.data() + parsed.size()) {
        return std::nullopt;
    }
    return value;
}

int wholeSeconds(double seconds) {
    if (!(seconds > 0)) {
        return 0;
    }
    if (seconds >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(seconds);
}

}  // namespace

std::string_view ExtensionLaunchWatch::SwapSettlement::rawValue(Result result) {
    switch (result) {
        case Result::clean:
            return "clean";
        case Result::recovered:
            return "recovered";
        case Result::notRecovered:
            break;
    }
    return "not_recovered";
}

std::optional<Result> ExtensionLaunchWatch::SwapSettlement::resultFromRaw(std::string_view raw) {
    for (Result result : {Result::clean, Result::recovered, Result::notRecovered}) {
        if (raw == rawValue(result)) {
            return result;
        }
    }
    return std::nullopt;
}

nlohmann::json ExtensionLaunchWatch::Record::encoded() const {
    nlohmann::json out{{"build", build}, {"attempts", attempts}, {"gaveUp", gaveUp}};
    json_field::putIfPresent(out, "firstAttemptAt", firstAttemptAt);
    return out;
}

std::optional<ExtensionLaunchWatch::Record> ExtensionLaunchWatch::Record::decode(
    const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto build = json_field::text(value, "build");
    const auto attempts = value.find("attempts");
    const auto gaveUp = json_field::boolean(value, "gaveUp");
    if (!build || !gaveUp || attempts == value.end() || !attempts->is_number_integer()) {
        return std::nullopt;
    }
    const auto count = attempts->get<std::int64_t>();
    if (count < std::numeric_limits<int>::min() || count > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    Record record{*build, static_cast<int>(count), *gaveUp, std::nullopt};
    if (value.contains("firstAttemptAt")) {
        const auto at = json_field::number(value, "firstAttemptAt");
        if (!at || !std::isfinite(*at)) {
            return std::nullopt;
        }
        record.firstAttemptAt = *at;
    }
    return record;
}

std::optional<ExtensionLaunchWatch::Record> ExtensionLaunchWatch::Record::load(
    const platform::Defaults& defaults) {
    const auto stored = defaults.getJson(defaultsKey);
    return stored ? decode(*stored) : std::nullopt;
}

void ExtensionLaunchWatch::Record::store(platform::Defaults& defaults,
                                         const std::optional<Record>& record) {
    if (!record) {
        if (defaults.contains(defaultsKey)) {
            defaults.remove(defaultsKey);
        }
        return;
    }
    if (load(defaults) != record) {
        defaults.set(defaultsKey, record->encoded());
    }
}

ExtensionLaunchWatch::ExtensionLaunchWatch(const std::optional<Record>& restoring,
                                           const std::optional<std::string>& build) {
    if (restoring && build && restoring->build == *build) {
        totalKicks_ = restoring->attempts;
        firstKickAt_ = restoring->firstAttemptAt;
        gaveUp_ = restoring->gaveUp;
    }
}

std::optional<ExtensionLaunchWatch::Record> ExtensionLaunchWatch::record(
    const std::optional<std::string>& build) const {
    if (!build || (totalKicks_ <= 0 && !gaveUp_)) {
        return std::nullopt;
    }
    return Record{*build, totalKicks_, gaveUp_, firstKickAt_};
}

void ExtensionLaunchWatch::swapStarted(double now, std::optional<std::int32_t> oldPid) {
    swapAt_ = now;
    swapOldPid_ = oldPid;
    swapKicks_ = 0;
    settled_.reset();
    expectingSince_.reset();
    kicks_ = 0;
    episodeOver_ = false;
}

std::optional<ExtensionLaunchWatch::SwapSettlement> ExtensionLaunchWatch::takeSwapSettlement() {
    auto out = settled_;
    settled_.reset();
    return out;
}

bool ExtensionLaunchWatch::build(const std::optional<std::string>& running,
                                 const std::optional<std::string>& expected) {
    if (!expected) {
        return true;
    }
    if (!running) {
        return false;
    }
    if (*running == *expected) {
        return true;
    }
    const auto r = wholeNumber(*running);
    const auto e = wholeNumber(*expected);
    if (!r || !e) {
        return false;
    }
    constexpr std::int64_t limit = 1'000'000;
    return *r < limit && *e<limit&& * r> * e;
}

ExtensionLaunchWatch::Action ExtensionLaunchWatch::tick(
    bool extensionActive, const std::optional<std::string>& expectedVersion,
    const std::optional<ExtensionPresence>& presence, bool processGone, bool streaming,
    double now) {
    if (!extensionActive) {
        expectingSince_.reset();
        return Action::none();
    }

    bool running = false;
    if (!presence) {
        running = streaming;
    } else if (!processGone) {
        // A stream in progress is never interrupted for an out-of-date build.
        running = build(presence->version, expectedVersion) || streaming;
    }

    if (!running) {
        if (swapAt_ && now - *swapAt_ >= swapSettleLimit) {
            settled_ = SwapSettlement{Result::notRecovered, swapKicks_, now - *swapAt_};
            swapAt_.reset();
        }
        const double wait = swapAt_ ? swapGrace : grace;
        if (!expectingSince_) {
            expectingSince_ = now;
        }
        const double base = *expectingSince_ + wait;
        if (now < base || episodeOver_) {
            return Action::none();
        }
        if (kicks_ < static_cast<int>(kickDelays.size())) {
            if (now < base + kickDelays[static_cast<std::size_t>(kicks_)]) {
                return Action::none();
            }
            ++kicks_;
            ++totalKicks_;
            if (swapAt_) {
                ++swapKicks_;
            }
            if (!firstKickAt_) {
                firstKickAt_ = now;
            }
            return Action::kick(kicks_);
        }
        if (now < base + giveUpAfter) {
            return Action::none();
        }
        episodeOver_ = true;
        if (swapAt_) {
            settled_ = SwapSettlement{Result::notRecovered, swapKicks_, now - *swapAt_};
            swapAt_.reset();
        }
        if (!gaveUp_) {
            gaveUp_ = true;
            return Action::gaveUp(totalKicks_);
        }
        return Action::none();
    }

    if (swapAt_) {
        const bool oldProcess = presence && swapOldPid_ && *swapOldPid_ == presence->pid;
        if (!oldProcess) {
            settled_ = SwapSettlement{swapKicks_ > 0 ? Result::recovered : Result::clean,
                                      swapKicks_, std::max(0.0, now - *swapAt_)};
            swapAt_.reset();
        }
    }
    expectingSince_.reset();
    Action result = Action::none();
    if (totalKicks_ >= 1) {
        result =
            Action::recovered(totalKicks_, firstKickAt_ ? wholeSeconds(now - *firstKickAt_) : 0);
    }
    kicks_ = 0;
    totalKicks_ = 0;
    firstKickAt_.reset();
    gaveUp_ = false;
    episodeOver_ = false;
    return result;
}

}  // namespace dorediz::core
