#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "dorediz/Listening/ListeningSession.h"
#include "dorediz/Model/Services.h"

namespace dorediz::model {

// The listening session as the model reaches it: the model's callbacks are handed on to the
// session at each start or when they are called, and its state is read through.
class ListeningService final : public ListeningSession {
  public:
    // `replaying`: every run reads that recorded file instead of capturing (development and
    // the end-to-end runs); none for the app.
    ListeningService(platform::Clock& clock, listening::ListeningParts parts,
                     std::optional<std::filesystem::path> replaying = std::nullopt);
    ~ListeningService() override;

    // The real parts for the app: session folders in "sessions" inside the control folder, call
    // records in "dorediz-calls" beside it, the keep setting in `defaults`.
    static listening::ListeningParts partsFor(const std::filesystem::path& controlFolder,
                                              platform::Defaults& defaults);

    std::shared_ptr<agent::TranscriptStore> transcript() const override;
    bool speakersSeparated() const override;
    bool speakersLabeled() const override;
    std::optional<ClockMark> clockMark() const override;
    bool localTranscriberAvailable() const override;
    void preloadLocalAssets() override;

    void start(bool micOnly) override;
    void stop() override;
    std::optional<TranscriptionEngine> sessionEngine() const override;
    std::optional<std::filesystem::path> runFolder() const override;
    void stopForQuit() override;
    void sweepLeftovers() override;

    listening::ListeningSession& session() { return *session_; }

  private:
    platform::Clock& clock_;
    std::optional<std::filesystem::path> replaying_;
    std::unique_ptr<listening::ListeningSession> session_;
    Subscription statusFeed_;
    Subscription reconnectingFeed_;
};

}  // namespace dorediz::model
