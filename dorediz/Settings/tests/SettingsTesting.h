#pragma once

// The settings views over a real model on the manual clock, with stand-ins for the calendar
// connection and the call recorder that record what the views asked of them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <string>
#include <vector>

#include "dorediz/Model/RecordingsFolder.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Settings/SettingsSection.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Settings/SettingsText.h"
#include "dorediz/Views/TextBlock.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::settings::testing {

using model::AccountState;
using Phase = model::CalendarConnection::Phase;

// `processEvents` alone does not carry out `deleteLater` when no event loop is running, so
// deferred deletions are sent by hand. Handling one event can post another, hence five rounds.
// Work on other threads may take longer and needs a wait with a condition.
inline void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

struct TestCalendar final : model::CalendarConnection {
    std::vector<std::string>* log;
    platform::Clock* clock;
    TestCalendar(std::vector<std::string>* l, platform::Clock* c) : log(l), clock(c) {}
    // The revocation takes a minute of the test's clock, so a deletion can be seen under way.
    platform::Task<void> revokeForDeletion() override {
        // Logged before the first suspension, so a test sees the request while the revocation is
        // still pending. It then ends only once the test has moved its clock on by a minute.
        log->push_back("revoke");
        co_await platform::sleep(std::chrono::minutes(1), {}, *clock);
    }
    void connect(Place from) override {
        log->push_back(from == Place::settings ? "connect settings" : "connect elsewhere");
        // Stops at connecting; a test that needs a later phase sets it itself.
        phase.set(Phase::connecting());
    }
    void disconnect() override {
        log->push_back("disconnect");
        phase.set(Phase::idle());
    }
    void refresh(bool force) override { log->push_back(force ? "refresh forced" : "refresh"); }
};

// Counts a real folder as the recorder would; turning on is refused unless `allowed`.
struct TestRecorder final : model::CallRecorder {
    std::vector<std::string>* log;
    std::filesystem::path folder;
    bool allowed = true;
    TestRecorder(std::vector<std::string>* l, std::filesystem::path f) : log(l), folder(std::move(f)) {}
    platform::Task<Kept> kept() override {
        // Logged as the count starts, so the entry says nothing about whether it has ended.
        log->push_back("count");
        co_return co_await model::RecordingsFolder::kept(folder);
    }
    void turn(bool on) override {
        log->push_back(on ? "turn on" : "turn off");
        // Applies in both directions: with `allowed` false, a request to turn off is logged as
        // well and `isOn` stays true.
        if (allowed) {
            isOn.set(on);
        }
    }
    void discard() override {
        log->push_back("discard");
        // Ends the recording state only; files in `folder` stay where they are.
        isRecording.set(false);
    }
    void showInFolder() override { log->push_back("show folder"); }
    void accountChanged(const std::optional<std::string>&) override {}
    bool sessionClosed(const std::string&, const std::filesystem::path&) override { return false; }
    bool hasOpenRecord() const override { return false; }
    std::filesystem::path pageFolder() const override { return {}; }
    void canvas(const std::string&, const std::filesystem::path&, const std::map<std::string, std::string>&,
                double) override {}
    void note(const std::string&, const model::Properties&, double) override {}
};

struct CountingWindows final : model::Windows {
    int clears = 0;
    std::vector<model::WindowInfo> windows() const override { return {{"main"}}; }
    bool isRegularApp() const override { return true; }
    void becomeRegularApp() override {}
    void activateApp() override {}
    void bringForward(const model::WindowInfo&) override {}
    void clearUndo() override { ++clears; }
};

class SettingsFixture : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        // The base goes first because `root`, used below, comes from it. The accessibility
        // settings are shared by the process, so each test sets them anew and does not depend on
        // the one before.
        ModelFixture::SetUp();
        views::Accessibility::shared().setIncreaseContrast(false);
        views::Accessibility::shared().setReduceMotion(true);
        std::filesystem::create_directories(root / "recordings");
    }
    void TearDown() override {
        // Pending deletions and events run before the base fixture takes down what they may still
        // use.
        settle();
        ModelFixture::TearDown();
        views::Accessibility::shared().setIncreaseContrast(false);
    }

    model::AppModel& makeSettingsModel() {
        model::AppModel::Environment env = environment();
        auto calendarPart = std::make_unique<TestCalendar>(&asked, &clock);
        // The plain pointer is taken before the move, which leaves `calendarPart` empty. It does
        // not own the calendar and is good only as long as the model keeps it. The recorder below
        // is handled the same way.
        calendar = calendarPart.get();
        env.services.calendar = std::move(calendarPart);
        auto recorderPart = std::make_unique<TestRecorder>(&asked, root / "recordings");
        recorder = recorderPart.get();
        env.services.recorder = std::move(recorderPart);
        env.services.preview = std::make_unique<model::testing::RecordingPreview>(&previewLog);
        env.windows = &windows;
        return make(std::move(env));
    }

    // Puts the signed-in state straight into the model without asking a backend. Passing
    // `std::nullopt` gives an account without an email address.
    void signIn(model::AppModel& m, std::optional<std::string> email = "ada@example.com",
                account::AuthProvider provider = account::AuthProvider::google) {
        account::DoredizUser user;
        user.uid = "uid-ada";
        user.email = std::move(email);
        user.provider = provider;
        m.account.set(AccountState{AccountState::Kind::signedIn, user});
    }

    // Saves `widget` drawn at `width` for review and gives the picture.
    QImage picture(QWidget& widget, const QString& name, int width = 760) {
        // This resizes the widget itself, so later checks of its geometry see the size it has at
        // `width`. A failed save fails the test, but the image is still returned.
        views::Screenshot::fit(widget, width);
        const QImage image = views::Screenshot::render(widget, 2, views::Theme::window());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
        return image;
    }

    std::vector<std::string> asked;
    std::vector<std::string> previewLog;
    TestCalendar* calendar = nullptr;
    TestRecorder* recorder = nullptr;
    CountingWindows windows;
};

inline std::vector<std::string> titles(const std::vector<SettingsSection*>& sections) {
    std::vector<std::string> out;
    for (const SettingsSection* s : sections) {
        out.push_back(s->title().toStdString());
    }
    return out;
}

// Every text drawn by a label or text block under `widget`, in tree order.
inline std::vector<std::string> texts(const QWidget& widget) {
    std::vector<std::string> out;
    for (const QObject* child : widget.findChildren<QObject*>()) {
        const auto* w = qobject_cast<const QWidget*>(child);
        // `isVisibleTo` asks whether the child would show if `widget` were shown. Hidden children
        // are left out, yet a pane that was never shown still gives its texts.
        if (!w || !w->isVisibleTo(&widget)) {
            continue;
        }
        if (const auto* label = qobject_cast<const QLabel*>(child)) {
            out.push_back(label->text().toStdString());
        } else if (const auto* block = qobject_cast<const views::TextBlock*>(child)) {
            out.push_back(block->text().toStdString());
        } else if (const auto* button = qobject_cast<const QPushButton*>(child)) {
            // Brackets set a button apart from a label with the same words: a button "Connect" is
            // listed as "[Connect]".
            out.push_back("[" + button->text().toStdString() + "]");
        }
    }
    return out;
}

// Compares whole texts, so part of a label does not match, and a button is found only with its
// brackets.
inline bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace dorediz::settings::testing
