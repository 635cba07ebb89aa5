#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace dorediz::tools {

// The state of a stand-in cue library and its operations, as the sync engine speaks them:
// one change counter, a revision per part (a cue's record and HTML, its data, its stage; a
// deck; the look; the slide on camera; a file), tombstones so that an old "since" learns of a
// deletion, the author of every item, and an identity made with the state.
//
// Every change is written to the state file (fsync, rename, fsync of the folder) before
// run() returns, so an answer that went out is never lost to a kill. Thread-safe.
class CueLibrary {
  public:
    struct Options {
        std::filesystem::path stateFile;
        // How long a "changes" request with "wait" is held when nothing is newer.
        std::chrono::milliseconds hold{25000};
        // Whether held ("wait") answers carry deck changes. Without, decks come only with
        // full passes ("decks": true), which then carry every deck and every deck tombstone.
        bool waitDecks = true;
        // Larger files are refused with 413.
        std::int64_t fileLimit = 5 * 1024 * 1024;
        // Content holding this text is refused with 422 (a cue's name, summary or HTML, its
        // data, a deck's name, the look, a file name); a cue whose name holds it cannot be
        // deleted.
        std::string refuseMarker = "REFUSE";
    };

    // Who sent a request: the author recorded with what it writes.
    struct Author {
        std::string client;
        std::string via = "app";
    };

    struct Answer {
        int status = 200;
        nlohmann::json body = nlohmann::json::object();
    };

    // Loads the state file, or makes a new library (and writes it) when there is none.
    // Throws when the file exists but cannot be read.
    explicit CueLibrary(Options options);

    // One request body ("op" and its keys). A "changes" request with "wait" blocks here
    // until something newer than "since" exists, the library is reset, the hold passes or
    // stop() is called.
    Answer run(const nlohmann::json& request, const Author& author);

    // Empties the library under a new identity.
    std::string reset();
    // The whole state, for looking at.
    nlohmann::json dump() const;
    std::string identity() const;
    // How many "changes" requests are being held right now.
    int held() const;

    void setWaitDecks(bool waitDecks);
    void setHold(std::chrono::milliseconds hold);
    // Lets every held request answer now.
    void stop();

  private:
    Answer changes(std::unique_lock<std::mutex>& lock, const nlohmann::json& request);
    Answer put(const nlohmann::json& request, const nlohmann::json& author);
    Answer remove(const nlohmann::json& request, const nlohmann::json& author);
    Answer style(const nlohmann::json& request, const nlohmann::json& author);
    Answer putDeck(const nlohmann::json& request, const nlohmann::json& author);
    Answer deleteDeck(const nlohmann::json& request, const nlohmann::json& author);
    Answer slide(const nlohmann::json& request);
    Answer putFile(const nlohmann::json& request, const nlohmann::json& author);
    Answer deleteFile(const nlohmann::json& request, const nlohmann::json& author);
    Answer getFile(const nlohmann::json& request) const;

    // The library's versions of one cue's parts, in the item shapes of a changes answer.
    nlohmann::json currentCue(const std::string& id) const;
    bool refused(const nlohmann::json& value) const;
    // Takes the next change number and writes the state; called once per changing request.
    std::int64_t commit();
    void persist() const;
    static nlohmann::json emptyState(std::string identity);

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    nlohmann::json state_;
    bool stopping_ = false;
    int held_ = 0;
};

// Parts that the library and its tests share.
namespace cuelib {
// 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
// The item without the library's own bookkeeping ("changed").
nlohmann::json published(nlohmann::json item);
bool isValidID(std::string_view id);
}  // namespace cuelib

}  // namespace dorediz::tools
