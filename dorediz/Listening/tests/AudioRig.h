#pragma once

// A PipeWire daemon and WirePlumber of the test's own with a virtual microphone (a null-audio
// node of class Audio/Source/Virtual that pw-play feeds through a manual link) and a null sink,
// named as the defaults through the "default" metadata.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "camera-extension/tests/PipeWireRig.h"
#include "platform/audio/PipeWireConnection.h"

namespace dorediz::listening::testing {

using camera::testing::ChildProcess;
using camera::testing::eventually;
using camera::testing::PipeWireRig;
using camera::testing::runCommand;

class AudioRig {
  public:
    explicit AudioRig(std::filesystem::path folder)
        : folder_(std::move(folder)), rig_(folder_ / "pw") {
        std::filesystem::create_directories(folder_);
    }
    ~AudioRig() { rig_.stop(); }

    static bool available() {
        return PipeWireRig::available() &&
               std::system(
                   "command -v pw-play >/dev/null && command -v pw-link >/dev/null && "
                   "command -v pw-metadata >/dev/null && command -v espeak-ng "
                   ">/dev/null") == 0;
    }

    // Starts the daemons and points this process's PipeWire clients at them.
    bool start() {
        if (!rig_.start()) {
            return false;
        }
        ::setenv("PIPEWIRE_RUNTIME_DIR", rig_.folder().c_str(), 1);
        ::unsetenv("PIPEWIRE_REMOTE");
        if (watch_.start() != 0 ||
            !eventually([&] { return watch_.connect() == 0; }, std::chrono::seconds(10))) {
            return false;
        }
        // Ready once the session manager has published its "default" metadata.
        return eventually(
            [&] {
                watch_.roundTrip();
                int status = 0;
                watch_.defaultValue("default.audio.source", status);
                return status == 0;
            },
            std::chrono::seconds(10));
    }
    void stopDaemon() { rig_.stop(); }

    void addMicrophone(const std::string& name, const std::string& rate = "48000") {
        run({"pw-cli", "create-node", "adapter",
             "{ factory.name=support.null-audio-sink node.name=" + name +
                 " media.class=Audio/Source/Virtual audio.position=MONO object.linger=true "
                 "audio.rate=" +
                 rate + " }"});
        waitForNode(name);
    }
    void addSink(const std::string& name) {
        run({"pw-cli", "create-node", "adapter",
             "{ factory.name=support.null-audio-sink node.name=" + name +
                 " media.class=Audio/Sink audio.position=[FL FR] object.linger=true "
                 "audio.rate=48000 }"});
        waitForNode(name);
    }
    // Names `node` as the default source or sink and waits until the session manager took it.
    bool makeDefault(std::string_view key, const std::string& node) {
        const std::string suffix(key.substr(std::string_view("default.").size()));
        run({"pw-metadata", "-n", "default", "0", "default.configured." + suffix,
             "{\"name\":\"" + node + "\"}", "Spa:String:JSON"});
        return eventually(
            [&] {
                watch_.roundTrip();
                int status = 0;
                const auto value = watch_.defaultValue(key, status);
                return value && platform::audio::metadataNodeName(*value) == node;
            },
            std::chrono::seconds(10));
    }

    // Writes `value` under `key` of the "default" metadata as it stands, unchecked.
    void writeDefault(const std::string& key, const std::string& value) {
        run({"pw-metadata", "-n", "default", "0", key, value, "Spa:String:JSON"});
    }
    // The node the "default" metadata names under `key`, empty when none.
    std::string defaultNode(std::string_view key) {
        watch_.roundTrip();
        int status = 0;
        const auto value = watch_.defaultValue(key, status);
        return value ? platform::audio::metadataNodeName(*value).value_or("") : "";
    }
    // Destroys the node named `name`, as unplugging its device does.
    void removeNode(const std::string& name) {
        watch_.roundTrip();
        const auto node = watch_.nodeNamed(name);
        if (node) {
            run({"pw-cli", "destroy", std::to_string(node->id)});
            eventually([&] { return watch_.roundTrip() && !watch_.nodeNamed(name).has_value(); },
                       std::chrono::seconds(10));
        }
    }

    // Speech from espeak-ng as a WAV file; its length in seconds.
    double speak(const std::string& text, const std::string& voice,
                 const std::filesystem::path& wav) {
        run({"espeak-ng", "-v", voice, "-w", wav.string(), text});
        return static_cast<double>(std::filesystem::file_size(wav) - 44) / 2 / 22050;
    }
    // Plays `wav` into the virtual microphone; returns once it has played.
    void playIntoMicrophone(const std::filesystem::path& wav, const std::string& microphone) {
        const std::string feeder = "feeder-" + std::to_string(feeders_++);
        ChildProcess play(
            {"pw-play", "-P", "{ node.autoconnect=false node.name=" + feeder + " }", wav.string()},
            rig_.env(), folder_ / (feeder + ".out"));
        eventually([&] { return ports().find(feeder + ":output_MONO") != std::string::npos; },
                   std::chrono::seconds(10));
        run({"pw-link", feeder + ":output_MONO", microphone + ":input_MONO"});
        play.wait(std::chrono::seconds(30));
    }
    // Plays `wav` to the default sink, as a call application's far side would.
    void playToSpeakers(const std::filesystem::path& wav) {
        ChildProcess play({"pw-play", wav.string()}, rig_.env(), folder_ / "play.out");
        play.wait(std::chrono::seconds(30));
    }

    // node.name of every node the daemon holds.
    std::vector<std::string> nodeNames() {
        watch_.roundTrip();
        std::vector<std::string> names;
        for (const auto& node : watch_.nodes()) {
            names.push_back(node.name);
        }
        return names;
    }
    std::vector<std::string> listeningStreams() {
        std::vector<std::string> ours;
        for (const std::string& name : nodeNames()) {
            if (name.rfind("com.revudizer.dorediz.listen.", 0) == 0) {
                ours.push_back(name);
            }
        }
        return ours;
    }

  private:
    std::string run(const std::vector<std::string>& argv) {
        return runCommand(argv, rig_.env(), folder_);
    }
    std::string ports() { return run({"pw-link", "-o"}); }
    void waitForNode(const std::string& name) {
        eventually([&] { return watch_.roundTrip() && watch_.nodeNamed(name).has_value(); },
                   std::chrono::seconds(10));
    }

    std::filesystem::path folder_;
    PipeWireRig rig_;
    platform::audio::PipeWireConnection watch_{"rig-watch"};
    int feeders_ = 0;
};

}  // namespace dorediz::listening::testing
