#include "dorediz/Model/ListeningService.h"

#include "DoredizCore/Control/DoredizControlFolder.h"
#include "dorediz/Listening/LiveTranscriber.h"

namespace dorediz::model {

listening::ListeningParts ListeningService::partsFor(const std::filesystem::path& controlFolder,
                                                    platform::Defaults& defaults) {
    listening::ListeningParts parts;
    parts.sessionsFolder = controlFolder / "sessions";
    parts.callRecords = controlFolder.parent_path() / core::DoredizControlFolder::callsFolderName;
    parts.defaults = &defaults;
    return parts;
}

ListeningService::ListeningService(platform::Clock& clock, listening::ListeningParts parts,
                                   std::optional<std::filesystem::path> replaying)
    : clock_(clock),
      replaying_(std::move(replaying)),
      session_(std::make_unique<listening::ListeningSession>(clock, std::move(parts))) {
    // The model fills its callbacks after construction: each is looked up when it is called.
    session_->onLine = [this](const agent::TranscriptLine& line) {
        if (onLine) {
            onLine(line);
        }
    };
    session_->onStart = [this] {
        if (onStart) {
            onStart();
        }
    };
    session_->onStarted = [this](const StartTimes& times) {
        if (onStarted) {
            onStarted(times);
        }
    };
    session_->isRecorded = [this] { return isRecorded && isRecorded(); };
    session_->onClosed = [this](const std::string& transcript, const std::filesystem::path& folder) {
        return onClosed && onClosed(transcript, folder);
    };
    statusFeed_ = session_->status.subscribe([this](const Status& value) { status.set(value); });
    reconnectingFeed_ = session_->transcriptionReconnecting.subscribe(
        [this](const bool& down) { transcriptionReconnecting.set(down); });
}

ListeningService::~ListeningService() {
    reconnectingFeed_.reset();
    statusFeed_.reset();
}

std::shared_ptr<agent::TranscriptStore> ListeningService::transcript() const {
    return session_->transcript();
}

bool ListeningService::speakersSeparated() const {
    return session_->speakersSeparated();
}

bool ListeningService::speakersLabeled() const {
    return session_->speakersLabeled();
}

std::optional<ClockMark> ListeningService::clockMark() const {
    const auto& mark = session_->clockMark();
    if (!mark) {
        return std::nullopt;
    }
    // The session marks wall time; the model counts on the uptime clock.
    const auto since = clock_.now() - mark->at;
    return ClockMark{mark->seconds,
                     clock_.uptime() - std::chrono::duration_cast<platform::Clock::Duration>(since)};
}

bool ListeningService::localTranscriberAvailable() const {
    return listening::LiveTranscriber::available();
}

void ListeningService::preloadLocalAssets() {
    listening::LiveTranscriber::preloadAssets();
}

void ListeningService::start(bool micOnly) {
    // The engine and the credential are the model's choice at the moment of the start; a
    // credential function left empty means the cloud engine has nothing to ask.
    session_->engine = engine;
    session_->cloudCredential = cloudCredential;
    session_->start(replaying_, micOnly);
}

void ListeningService::stop() {
    session_->stop();
}

std::optional<TranscriptionEngine> ListeningService::sessionEngine() const {
    return session_->sessionEngine();
}

std::optional<std::filesystem::path> ListeningService::runFolder() const {
    return session_->runFolder();
}

void ListeningService::stopForQuit() {
    session_->stopForQuit();
}

void ListeningService::sweepLeftovers() {
    session_->sweepLeftovers();
}

}  // namespace dorediz::model
