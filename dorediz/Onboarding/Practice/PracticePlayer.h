#pragma once

// The practice call's clip player: one speech clip at a time with its sound, and underneath
// the partner's muted idle loop, both through Qt Multimedia (GStreamer). Frames go to two
// video sinks that the video surface paints. Main thread only.

#include <QMediaPlayer>
#include <QObject>
#include <QVideoSink>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "dorediz/Onboarding/Practice/PracticePlayback.h"
#include "platform/runtime/Lifetime.h"
#include "platform/system/Clock.h"

class QAudioOutput;

namespace dorediz::practice {

class PracticePlayer final : public QObject, public PracticePlayback {
    Q_OBJECT

  public:
    // Loading a clip gives up after this long without an answer from the media framework.
    static constexpr platform::Clock::Duration loadLimit = std::chrono::seconds(5);

    explicit PracticePlayer(std::filesystem::path folder, platform::Clock& clock = platform::Clock::system(),
                            std::function<void(const std::string&)> log = {});
    ~PracticePlayer() override;

    void prepare() override;
    platform::Task<std::optional<double>> play(std::string name) override;
    void stop() override;
    void pauseSpeech() override;
    double currentTime() const override;
    bool failedMidway() const override { return failedMidway_; }
    ItemStatus itemStatus() const override;

    // The clip file of that name and extension in the clip folder; none when it is missing.
    std::optional<std::filesystem::path> url(const std::string& name, const std::string& extension) const;

    QMediaPlayer& speech() { return *speech_; }
    QMediaPlayer& idle() { return *idle_; }
    QAudioOutput& speechAudio() { return *speechAudio_; }
    QVideoSink& speechSink() { return *speechSink_; }
    QVideoSink& idleSink() { return *idleSink_; }
    bool looping() const { return looping_; }

  private:
    void watch(const QUrl& source, double seconds);

    // First: GStreamer's device list is set before the players start Qt Multimedia.
    struct Prepared {
        Prepared();
    } prepared_;
    std::filesystem::path folder_;
    platform::Clock& clock_;
    std::function<void(const std::string&)> log_;
    QMediaPlayer* speech_;
    QMediaPlayer* idle_;
    QAudioOutput* speechAudio_;
    QVideoSink* speechSink_;
    QVideoSink* idleSink_;
    bool looping_ = false;
    bool failedMidway_ = false;
    QMetaObject::Connection failureObserver_;
    QMetaObject::Connection endObserver_;
    std::uint64_t loads_ = 0;  // a newer play() makes an older load's answer stale
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::practice
