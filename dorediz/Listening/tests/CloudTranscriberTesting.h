#pragma once

// The cloud transcriber against the speech stand-in: real sockets over TLS on loopback (the
// stand-in's authority trusted by this process only), every wait of the transcriber on a
// ManualClock, the callbacks recorded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dorediz/Account/tests/AccountTesting.h"
#include "dorediz/Listening/CloudTranscriber.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "platform/system/ManualClock.h"
#include "tools/speech-standin/SpeechStandin.h"

namespace dorediz::listening {

namespace testing {

using namespace std::chrono_literals;
using platform::testing::spinUntil;
using tools::SpeechStandin;
using Play = SpeechStandin::Play;
using Reply = SpeechStandin::Reply;

// Service messages as the stand-in plays them.
inline std::string museMessage(nlohmann::json fields) {
    return fields.dump();
}
inline Play sendAt(std::int64_t atMs, std::string text) {
    Play play;
    play.atMs = atMs;
    play.text = std::move(text);
    return play;
}
inline Play faultAt(std::int64_t atMs, Play::Kind kind) {
    Play play;
    play.atMs = atMs;
    play.kind = kind;
    return play;
}
// Runs a task without a value until it ends or `limit` passes.
inline auto launchVoid(platform::Task<void> task) {
    return platform::testing::launch(platform::testing::detail::asValue(std::move(task)));
}

// A whole turn at `atMs` of audio: start, a partial, the speaker, end and the completed text.
inline std::vector<Play> turnAt(std::int64_t atMs, const std::string& id, std::int64_t startMs,
                                std::int64_t endMs, const std::string& text, const std::string& speaker) {
    return {
        sendAt(atMs, museMessage({{"type", "speechStart"}, {"turnId", id}, {"audioProcessedMs", startMs}})),
        sendAt(atMs, museMessage({{"type", "transcript"}, {"transcript", text}, {"final", false}, {"audioProcessedMs", endMs}})),
        sendAt(atMs, museMessage({{"type", "speaker"}, {"label", speaker}, {"audioProcessedMs", endMs}})),
        sendAt(atMs, museMessage({{"type", "speechEnd"}, {"turnId", id}, {"audioProcessedMs", endMs}})),
        sendAt(atMs, museMessage({{"type", "speechComplete"}, {"turnId", id}, {"transcript", text}, {"audioProcessedMs", endMs}})),
    };
}

// `frames` of 16 kHz mono Int16, every sample `value`.
inline AudioBufferPtr pcm(std::size_t frames, std::int16_t value = 100, AudioFormat format = pcmFormat) {
    auto buffer = std::make_shared<AudioBuffer>(format, frames);
    buffer->setFrameLength(frames);
    if (format.sample == AudioFormat::Sample::int16) {
        std::fill(buffer->int16Samples().begin(), buffer->int16Samples().end(), value);
    }
    return buffer;
}

class CloudTranscriberTest : public ::testing::Test {
  protected:
    CloudTranscriberTest() {
        account::testing::trustAuthority(speech.caPEM());
        workspace = std::filesystem::temp_directory_path() /
                    ("dorediz-cloud-" + std::to_string(::getpid()) + "-" +
                     std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(workspace);
    }
    ~CloudTranscriberTest() override {
        if (HasFailure()) {
            for (const std::string& line : speech.events()) {
                std::cerr << "speech-standin: " << line << "\n";
            }
            for (const std::string& line : errors) {
                std::cerr << "error: " << line << "\n";
            }
        }
        transcriber.reset();
        platform::testing::settle();
        std::error_code ignored;
        std::filesystem::remove_all(workspace, ignored);
    }

    ListeningCredential credential() const {
        return {"muse-access", QUrl(QString::fromStdString(speech.url())), "muse-voice-transcribe-1.0"};
    }

    CloudTranscriber& make(core::MuseMode mode = core::MuseMode::diarization) {
        transcriber = std::make_unique<CloudTranscriber>(credential(), mode, clock, workspace);
        transcriber->onResult = [this](const LiveTranscriberResult& r) { results.push_back(r); };
        transcriber->onError = [this](const std::string& e) { errors.push_back(e); };
        transcriber->onTrouble = [this](const std::optional<std::string>& t) { troubles.push_back(t); };
        return *transcriber;
    }

    // Made and started; fails the test when the start fails.
    CloudTranscriber& started(core::MuseMode mode = core::MuseMode::diarization) {
        CloudTranscriber& t = make(mode);
        const auto outcome = platform::testing::finish(t.start());
        EXPECT_TRUE(outcome->value) << outcome->errorText();
        return t;
    }

    // Seconds until the clock's next timer.
    double nextWait() const {
        if (clock.pendingTimers() == 0) {
            return -1;
        }
        return std::chrono::duration<double>(clock.nextDeadline() - clock.uptime()).count();
    }

    bool hasError(const std::string& text) const {
        return std::find(errors.begin(), errors.end(), text) != errors.end();
    }
    bool waitForError(const std::string& text) {
        return spinUntil([&] { return hasError(text); });
    }
    std::size_t count(const std::string& text) const {
        return static_cast<std::size_t>(std::count(errors.begin(), errors.end(), text));
    }
    // The stand-in's record of connection `index`, once `done` holds for it.
    template <typename Done>
    std::optional<SpeechStandin::Connection> waitForConnection(std::size_t index, Done done) {
        std::optional<SpeechStandin::Connection> seen;
        spinUntil([&] {
            const auto all = speech.connections();
            if (all.size() > index && done(all[index])) {
                seen = all[index];
                return true;
            }
            return false;
        });
        return seen;
    }
    std::optional<SpeechStandin::Connection> waitForHandshake(std::size_t index) {
        return waitForConnection(index, [](const SpeechStandin::Connection& c) { return c.handshakeSeen; });
    }
    std::optional<SpeechStandin::Connection> waitForAudio(std::size_t index, std::size_t bytes) {
        return waitForConnection(index, [bytes](const SpeechStandin::Connection& c) { return c.audioBytes >= bytes; });
    }
    // Lets in-flight work land; for checks that something did not happen.
    void linger() {
        spinUntil([] { return false; }, 300ms);
    }

    SpeechStandin speech;
    platform::ManualClock clock;
    std::filesystem::path workspace;
    std::unique_ptr<CloudTranscriber> transcriber;
    std::vector<LiveTranscriberResult> results;
    std::vector<std::string> errors;
    std::vector<std::optional<std::string>> troubles;
};

}  // namespace testing
}  // namespace dorediz::listening
