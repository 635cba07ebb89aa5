#pragma once

// The reminder on the manual clock with a panel control and a URL opener that record what the
// reminder asked of them, and its telemetry collected as (step, ready) pairs.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Calls/CallReminder.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::calls::testing {

using namespace std::chrono_literals;
using Date = UpcomingCall::Date;

// 2026-01-01 at the given time of day, UTC.
inline Date at(int hours, int minutes, int seconds = 0) {
    return Date{platform::ManualClock::defaultStart} + std::chrono::hours(hours) + std::chrono::minutes(minutes) +
           std::chrono::seconds(seconds);
}

inline UpcomingCall callAt(std::string id, Date start, std::optional<std::string> link = std::nullopt) {
    UpcomingCall call;
    call.id = id;
    call.title = "Call " + id;
    call.start = start;
    call.end = start + 30min;
    call.link = std::move(link);
    return call;
}

struct RecordingPanel final : CallReminderPanel {
    std::vector<std::string>* log;
    std::optional<model::PanelCorner> screen{model::PanelCorner{1280, 770}};
    std::optional<model::PanelCorner> docked;
    bool shown = false;
    bool* gone = nullptr;  // set when the panel goes with its reminder
    explicit RecordingPanel(std::vector<std::string>* l) : log(l) {}
    ~RecordingPanel() override {
        if (gone) {
            *gone = true;
        }
    }

    bool visible() const override { return shown; }
    std::optional<model::PanelCorner> screenTopRight() const override { return screen; }
    std::optional<model::PanelCorner> dock() const override { return docked; }
    void setDock(model::PanelCorner corner) override {
        docked = corner;
        log->push_back(fmt::format("dock {},{}", corner.x, corner.y));
    }
    void settle() override { log->push_back("settle"); }
    void present(CallReminder&) override {
        shown = true;
        log->push_back("present");
    }
    void dismiss() override {
        if (shown) {
            log->push_back("dismiss");
        }
        shown = false;
    }
};

struct RecordingOpener final : account::UrlOpener {
    std::vector<std::string> opened;
    bool open(const QUrl& url) override {
        opened.push_back(url.toString().toStdString());
        return true;
    }
};

struct Report {
    std::string step;
    std::optional<bool> ready;
    bool operator==(const Report&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << r.step << (r.ready ? (*r.ready ? " ready" : " not ready") : "");
}

class ReminderTest : public ::testing::Test {
  protected:
    void SetUp() override { defaults = std::make_unique<platform::Defaults>("com.revudizer.dorediz", folder.path()); }

    // A reminder over `calls`, made afresh.
    CallReminder& make() {
        reminder.reset();
        CallReminder::Environment environment;
        environment.defaults = defaults.get();
        environment.clock = &clock;
        auto recording = std::make_unique<RecordingPanel>(&log);
        panel = recording.get();
        environment.panel = std::move(recording);
        environment.opener = &opener;
        reminder = std::make_unique<CallReminder>(std::move(environment));
        reminder->calls = [this] { return calls; };
        reminder->ready = [this](const UpcomingCall& call) -> std::optional<std::string> {
            if (call.id == readyFor) {
                return std::string("Agenda");
            }
            return std::nullopt;
        };
        reminder->onCheck = [this] { ++checks; };
        reminder->onJoin = [this](const UpcomingCall& call) { log.push_back("joined " + call.id); };
        reminder->onOpen = [this](const UpcomingCall& call) { log.push_back("opened " + call.id); };
        reminder->report = [this](const Telemetry::Event& event) {
            ASSERT_EQ(event.name(), "next_call_reminder");
            const auto& e = std::get<Telemetry::NextCallReminder>(event.cases());
            reports.push_back({e.step, e.ready});
        };
        return *reminder;
    }

    std::vector<std::string> dueIDs() const {
        std::vector<std::string> ids;
        for (const UpcomingCall& call : reminder->due()) {
            ids.push_back(call.id);
        }
        return ids;
    }

    // Moves virtual time to `when` (forward only), firing the checks that fall due.
    void advanceTo(Date when) { clock.advance(when - clock.now()); }

    platform::testing::TestFolder folder;
    std::unique_ptr<platform::Defaults> defaults;
    platform::ManualClock clock{at(9, 50)};
    std::vector<UpcomingCall> calls;
    std::string readyFor;
    std::vector<std::string> log;
    std::vector<Report> reports;
    int checks = 0;
    RecordingOpener opener;
    RecordingPanel* panel = nullptr;
    std::unique_ptr<CallReminder> reminder;
};

}  // namespace dorediz::calls::testing
