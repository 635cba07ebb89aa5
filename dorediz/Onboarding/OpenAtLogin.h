#pragma once

// Opening at login over XDG autostart: the app's entry in the autostart folder, written and
// removed atomically, and the flags the settings switch shows.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "dorediz/Model/OnboardingFacts.h"
#include "dorediz/Model/Services.h"
#include "platform/system/Defaults.h"

namespace dorediz::onboarding {

using model::Observable;
using model::Subscription;

class OpenAtLogin final : public model::OpenAtLogin, public model::OpenAtLoginFacts {
  public:
    static constexpr const char* offeredKey = "openAtLogin.offered";
    static constexpr const char* entryName = "com.revudizer.dorediz.desktop";

    struct Environment {
        platform::Defaults* defaults = nullptr;  // required
        // Default $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
        std::filesystem::path autostartFolder;
        // The program the entry starts; default the "dorediz" beside this executable.
        std::filesystem::path program;
        // Where a refused change is logged; default the system log.
        std::function<void(const std::string&)> log;
    };

    explicit OpenAtLogin(Environment environment);

    // `enabled`, `needsApproval` and `programRefused` are the facts'.

    bool isOn() const override { return enabled(); }
    void turnOnOnce() override;
    void followActivation(Observable<int>& becameActive) override;
    void set(bool on) override;

    std::filesystem::path entryPath() const { return folder_ / entryName; }
    // The entry's text for `program`, its path quoted as the desktop entry format asks.
    static std::string entryText(const std::filesystem::path& program);
    // Why `program` cannot be started from an entry, or none when it can.
    static std::optional<std::string> programRefusal(const std::filesystem::path& program);

  private:
    void refresh();
    std::error_code registerEntry();
    std::error_code unregisterEntry();
    void log(const std::string& line) const;

    platform::Defaults& defaults_;
    std::filesystem::path folder_;
    std::filesystem::path program_;
    std::function<void(const std::string&)> log_;
    Subscription activeObserver_;
};

}  // namespace dorediz::onboarding
