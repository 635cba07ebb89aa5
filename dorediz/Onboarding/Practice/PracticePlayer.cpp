/*
 * Plays one speech clip at a time over a silent looping clip, with each player's frames going to
 * its own video sink. play() starts the source, polls the media status until the length is known
 * and then hands over to watch(), whose two handlers set failedMidway_ if the clip breaks later. A
 * play() that finds its file and a stop() both raise loads_, so a load still sleeping sees the
 * change when it wakes and leaves the newer clip alone. speaking turns true only once a length is
 * known.
 */
#include "dorediz/Onboarding/Practice/PracticePlayer.h"

#include <QAudioOutput>
#include <QUrl>

#include <cmath>
#include <limits>

#include "DoredizAgent/Calls/PracticeScript.h"
#include "dorediz/Onboarding/Practice/MediaDevices.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Log.h"

namespace dorediz::practice {

namespace {

// With loadLimit at 5 s this gives up to about 500 looks at a load before it is given up.
constexpr platform::Clock::Duration loadPoll = std::chrono::milliseconds(10);
// Seconds before its length at which a clip's end counts as a failure to play it through.
constexpr double earlyEnd = 0.5;

QUrl fileURL(const std::filesystem::path& file) {
    return QUrl::fromLocalFile(QString::fromStdString(file.string()));
}

}  // namespace

PracticePlayer::Prepared::Prepared() {
    MediaDevices::prepare();
}

// The players, the audio output and the sinks are children of this object, so Qt deletes them with
// it and the destructor frees none of them.
PracticePlayer::PracticePlayer(std::filesystem::path folder, platform::Clock& clock,
                               std::function<void(const std::string&)> log)
    : folder_(std::move(folder)),
      clock_(clock),
      log_(std::move(log)),
      speech_(new QMediaPlayer(this)),
      idle_(new QMediaPlayer(this)),
      speechAudio_(new QAudioOutput(this)),
      speechSink_(new QVideoSink(this)),
      idleSink_(new QVideoSink(this)) {
    // Calling an empty std::function throws, so the default is put in once here and later calls
    // need no test.
    if (!log_) {
        log_ = [](const std::string& line) {
            static const platform::Log log("com.revudizer.dorediz", "practice");
            log.write(platform::LogLevel::info, line);
        };
    }
    speech_->setAudioOutput(speechAudio_);
    speech_->setVideoSink(speechSink_);
    // No audio output: the idle loop is silent.
    idle_->setVideoSink(idleSink_);
}

// The lifetime ends first: a play() still asleep then finds its guard false and returns before it
// reads a member.
PracticePlayer::~PracticePlayer() {
    lifetime_.end();
    QObject::disconnect(failureObserver_);
    QObject::disconnect(endObserver_);
}

// The error_code overload does not throw: a folder that is missing or cannot be read counts as no
// file.
std::optional<std::filesystem::path> PracticePlayer::url(const std::string& name, const std::string& extension) const {
    std::filesystem::path file = folder_ / (name + "." + extension);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return std::nullopt;
    }
    return file;
}

void PracticePlayer::prepare() {
    // A finished clip stays on its last frame: the surface keeps the last frame it was given.
    if (looping_) {
        return;
    }
    const std::optional<std::filesystem::path> loop = url(std::string(agent::PracticeScript::listeningClip), "mp4");
    // looping_ stays false here, so a later prepare() looks for the file again.
    if (!loop) {
        return;
    }
    idle_->setLoops(QMediaPlayer::Infinite);
    idle_->setSource(fileURL(*loop));
    idle_->play();
    looping_ = true;
}

platform::Task<std::optional<double>> PracticePlayer::play(std::string name) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    failedMidway_ = false;
    const std::optional<std::filesystem::path> file = url(name, "mp4");
    if (!file) {
        log_("PracticePlayer: " + name + ".mp4 is not bundled; playing its captions alone");
        speaking.set(false);
        co_return std::nullopt;
    }
    // Compared again after each sleep, the only point of the loop where another play() or stop()
    // can run.
    const std::uint64_t load = ++loads_;
    QObject::disconnect(failureObserver_);
    QObject::disconnect(endObserver_);
    const QUrl source = fileURL(*file);
    speech_->setSource(source);
    // Playing while the length loads: the pipeline prerolls once, not twice.
    speech_->play();
    const platform::Clock::TimePoint giveUp = clock_.uptime() + loadLimit;
    for (;;) {
        const QMediaPlayer::MediaStatus status = speech_->mediaStatus();
        // Looked at before the loading states, so a source that failed while its status still
        // reads as loading ends here and not after the full 5 s.
        if (speech_->error() != QMediaPlayer::NoError || status == QMediaPlayer::InvalidMedia) {
            speech_->stop();
            co_return std::nullopt;
        }
        if (status != QMediaPlayer::LoadingMedia && status != QMediaPlayer::NoMedia) {
            break;
        }
        if (clock_.uptime() >= giveUp) {
            speech_->stop();
            co_return std::nullopt;
        }
        auto wait = platform::sleepFor(loadPoll, {}, clock_);
        co_await std::move(wait);
        // The guard comes first, since loads_ cannot be read once the player is gone. A stale load
        // returns without stop(), because speech_ now belongs to whoever raised the number.
        if (!guard || load != loads_) {
            co_return std::nullopt;
        }
    }
    // duration() is in milliseconds: 4250 gives 4.25 s. A length of zero or less cannot time a
    // clip and counts as not playable.
    const double seconds = static_cast<double>(speech_->duration()) / 1000.0;
    if (!std::isfinite(seconds) || seconds <= 0) {
        speech_->stop();
        co_return std::nullopt;
    }
    watch(source, seconds);
    speaking.set(true);
    co_return seconds;
}

void PracticePlayer::watch(const QUrl& source, double seconds) {
    QObject::disconnect(failureObserver_);
    QObject::disconnect(endObserver_);
    // Only this clip's news counts: a late one of the clip before names another source.
    failureObserver_ = QObject::connect(speech_, &QMediaPlayer::errorOccurred, this,
                                        [this, source](QMediaPlayer::Error error, const QString&) {
                                            if (error != QMediaPlayer::NoError && speech_->source() == source) {
                                                failedMidway_ = true;
                                            }
                                        });
    // GStreamer ends a cut file early without an error: an end well before the length the
    // file claims is a clip that failed to play to its end.
    endObserver_ = QObject::connect(speech_, &QMediaPlayer::mediaStatusChanged, this,
                                    [this, source, seconds](QMediaPlayer::MediaStatus status) {
                                        // With a claimed length of 8 s an end at 7.6 s passes, as
                                        // it is not below 7.5; an end at 7.4 s counts as failed.
                                        if (status == QMediaPlayer::EndOfMedia && speech_->source() == source &&
                                            static_cast<double>(speech_->position()) / 1000.0 < seconds - earlyEnd) {
                                            failedMidway_ = true;
                                        }
                                    });
}

void PracticePlayer::stop() {
    speaking.set(false);
    QObject::disconnect(failureObserver_);
    QObject::disconnect(endObserver_);
    ++loads_;
    speech_->stop();
    // An empty source is what currentTime() and itemStatus() read as no clip, giving NaN and none.
    speech_->setSource(QUrl());
    idle_->stop();
    idle_->setSource(QUrl());
    looping_ = false;
}

// The source stays set, so currentTime() goes on giving the position of the frozen frame.
void PracticePlayer::pauseSpeech() {
    speaking.set(false);
    speech_->pause();
}

double PracticePlayer::currentTime() const {
    if (speech_->source().isEmpty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(speech_->position()) / 1000.0;
}

PracticePlayback::ItemStatus PracticePlayer::itemStatus() const {
    if (speech_->source().isEmpty()) {
        return ItemStatus::none;
    }
    if (speech_->error() != QMediaPlayer::NoError || speech_->mediaStatus() == QMediaPlayer::InvalidMedia) {
        return ItemStatus::failed;
    }
    // Also the answer for a clip that is loading, paused or at its end: it says only that a source
    // is set and has no error.
    return ItemStatus::playing;
}

}  // namespace dorediz::practice
