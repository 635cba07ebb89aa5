/*
 * Reaches into a ListeningSession's run state so tests can feed it results and refresh its status
 * with no audio source or transcribers running. begin fills in what a run needs and end clears the
 * session id; the other functions open the results file, set the audio clock, or expose the
 * evidence and notes. Two free helpers read written files back.
 */
#pragma once

#include <fcntl.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dorediz/Listening/ListeningSession.h"
#include "platform/system/ManualClock.h"
#include "platform/system/Uuid.h"

namespace dorediz::listening {

// Sets up the run state a start would leave, without a source or transcribers.
struct ListeningSessionTesting {
    struct Run {
        bool separated = false;
        bool micOnly = false;
        std::optional<TranscriptionEngine> engine = TranscriptionEngine::cloud;
    };

    static void begin(ListeningSession& session, const Run& run,
                      std::shared_ptr<agent::TranscriptStore> store) {
        session.sessionID_ = platform::makeUuid();
        session.micOnly_ = run.micOnly;
        session.speakersSeparated.set(run.separated);
        session.sessionEngine.set(run.engine);
        session.transcript_ = std::move(store);
    }
    static void end(ListeningSession& session) { session.sessionID_.reset(); }
    // Returns false when the open fails. O_CREAT makes only the file, so its directory must exist
    // already.
    static bool openResults(ListeningSession& session, const std::filesystem::path& file) {
        session.results_ = std::make_shared<platform::FileDescriptor>(
            ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        return session.results_->valid();
    }
    // Pairs an audio position with the clock's present reading; 5.0 marked now is 6.5 after 1.5 s.
    static void markClock(ListeningSession& session, double seconds) {
        session.clockMark_ = ListeningSession::ClockMark{seconds, session.clock_.now()};
    }
    static core::ListeningEvidence& evidence(ListeningSession& session) {
        return session.evidence_;
    }
    static void refreshStatus(ListeningSession& session) { session.refreshStatus(); }
    static void note(ListeningSession& session, const std::string& text) { session.note(text); }
    static bool ticking(const ListeningSession& session) { return session.tickTask_.has_value(); }
};

// A file that can't be opened reads as empty text.
inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A closing newline adds no empty element: "a\nb\n" gives two lines.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace dorediz::listening
