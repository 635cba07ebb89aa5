#pragma once

// A test fixture with a private PipeWire daemon and WirePlumber of its own (no sinks or
// sources until the test adds them), in a scratch folder named after `prefix`.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "dorediz/Listening/tests/AudioRig.h"

namespace dorediz::onboarding::testing {

class ProbeAudioRig : public ::testing::Test {
  protected:
    explicit ProbeAudioRig(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        if (!listening::testing::AudioRig::available()) {
            GTEST_SKIP() << "PipeWire, WirePlumber, pw-play or espeak-ng is not installed";
        }
        folder_ = std::filesystem::temp_directory_path() /
                  (prefix_ + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        rig_ = std::make_unique<listening::testing::AudioRig>(folder_);
        ASSERT_TRUE(rig_->start()) << "the private PipeWire daemon did not start";
    }
    void TearDown() override {
        rig_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string prefix_;
    std::filesystem::path folder_;
    std::unique_ptr<listening::testing::AudioRig> rig_;
};

}  // namespace dorediz::onboarding::testing
