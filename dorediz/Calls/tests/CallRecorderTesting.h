#pragma once

// The recorder on the manual clock in a temporary folder: the calls folder, the page folder
// and a live overlay frame channel of its own, and a listening session whose state the test
// sets.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/CallRecord.h"
#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "dorediz/Calls/Recording/CallRecorder.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::calls::testing {

using namespace std::chrono_literals;
using agent::JSONValue;

struct TestListening final : model::ListeningSession {
    std::shared_ptr<agent::TranscriptStore> store;
    std::optional<std::filesystem::path> folder;
    std::optional<model::ClockMark> mark;
    std::optional<model::TranscriptionEngine> running;

    std::shared_ptr<agent::TranscriptStore> transcript() const override { return store; }
    bool speakersSeparated() const override { return false; }
    bool speakersLabeled() const override { return false; }
    std::optional<model::ClockMark> clockMark() const override { return mark; }
    bool localTranscriberAvailable() const override { return false; }
    void preloadLocalAssets() override {}
    std::optional<model::TranscriptionEngine> sessionEngine() const override { return running; }
    std::optional<std::filesystem::path> runFolder() const override { return folder; }
};

class RecorderTest : public ::testing::Test {
  protected:
    RecorderTest() : defaults_("com.revudizer.dorediz.tests", folder_ / "defaults") {
        channel_ = folder_ / "run" / "overlay.frame";
        page_ = folder_ / "page";
        root_ = folder_ / "dorediz-calls";
        std::filesystem::create_directories(page_);
        overlay_ = std::make_unique<core::OverlayFrameWriter>(channel_, 64, 36, 1000, clock_);
        std::vector<std::uint8_t> pixels(64 * 36 * 4, 0x80);
        overlay_->publish(pixels.data(), 64 * 4);
        CallRecorder::Environment environment;
        environment.defaults = &defaults_;
        environment.clock = &clock_;
        environment.root = root_;
        environment.page = page_;
        environment.overlayChannel = channel_;
        environment.showFolder = [this](const std::filesystem::path& folder) { shown_.push_back(folder); };
        recorder_ = std::make_unique<CallRecorder>(std::move(environment));
    }
    ~RecorderTest() override { recorder_.reset(); }

    // An internal account with recording on.
    void switchOn(const std::string& uid = "u1") {
        defaults_.set(CallRecorder::internalKey, true);
        recorder_->accountChanged(uid);
        recorder_->turn(true);
        ASSERT_TRUE(recorder_->isOn());
    }
    std::filesystem::path start(model::Properties entries = model::Properties::array()) {
        recorder_->callStarted(model::Properties{{"app", "zoom"}, {"appName", "Zoom"}}, entries);
        EXPECT_TRUE(recorder_->isRecording());
        return recorder_->recordFolder().value_or(std::filesystem::path{});
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            recorder_->flush();
            platform::testing::settle();
        }
    }
    void advance(platform::Clock::Duration by) {
        clock_.advance(by);
        overlay_->heartbeat(clock_.now());
        settle();
    }
    void tick(const model::CallRecorder::Camera& camera = {}, model::Properties entries = model::Properties::array()) {
        recorder_->tick(camera, listening_, entries);
    }
    void writePage(const std::string& cue) {
        std::ofstream(page_ / "cues.json") << R"({"version":1,"styleVersion":"s1","cues":[{"id":")" << cue
                                           << R"(","html":"<p>)" << cue << R"(</p>"}]})";
    }
    static std::vector<JSONValue> timeline(const std::filesystem::path& record) {
        return agent::CallRecord::jsonLines(record / "timeline.jsonl");
    }
    // The events of one type, in order.
    static std::vector<JSONValue> events(const std::filesystem::path& record, const std::string& type) {
        std::vector<JSONValue> out;
        for (JSONValue& event : timeline(record)) {
            if (const std::string* kind = event.stringMember("type"); kind && *kind == type) {
                out.push_back(std::move(event));
            }
        }
        return out;
    }
    static std::vector<std::string> types(const std::filesystem::path& record) {
        std::vector<std::string> out;
        for (const JSONValue& event : timeline(record)) {
            out.push_back(*event.stringMember("type"));
        }
        return out;
    }
    static JSONValue callJSON(const std::filesystem::path& record) {
        std::ifstream in(record / "call.json");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return JSONValue::tryParse(text).value_or(JSONValue());
    }
    static double number(const JSONValue& event, const char* key) {
        const JSONValue* member = event.member(key);
        return member && member->number() ? *member->number() : -1;
    }
    // The lease's "until", none without a lease.
    std::optional<double> leaseUntil() const {
        std::ifstream in(root_ / "request.json");
        if (!in) {
            return std::nullopt;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto lease = JSONValue::tryParse(text);
        return lease ? lease->member("until")->number() : std::nullopt;
    }
    static model::Properties entry(const std::string& id, const std::string& at, const std::string& text = "hello",
                                   const std::string& kind = "user") {
        return model::Properties{{"id", id}, {"at", at}, {"kind", kind}, {"text", text}, {"attachments", model::Properties::array()}};
    }

    platform::testing::TestFolder folder_;
    platform::ManualClock clock_;
    platform::Defaults defaults_;
    std::filesystem::path channel_;
    std::filesystem::path page_;
    std::filesystem::path root_;
    std::unique_ptr<core::OverlayFrameWriter> overlay_;
    TestListening listening_;
    std::vector<std::filesystem::path> shown_;
    std::unique_ptr<CallRecorder> recorder_;
};

}  // namespace dorediz::calls::testing
