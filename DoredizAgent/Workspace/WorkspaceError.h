#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace dorediz::agent {

// The one error of every workspace operation for a broken rule. The descriptions are
// written for the model, which reads them as the result of a failed tool call; the app
// shows them too. File-system failures are not WorkspaceErrors: they pass through as the
// platform's own errors (std::filesystem::filesystem_error).
class WorkspaceError : public std::exception {
  public:
    enum class Case {
        invalidID,
        cueNotFound,
        htmlTooLarge,
        dataTooLarge,
        fileNotFound,
        invalidFileName,
        editAmbiguous,
        badStyleBase,
        badThemeToken,
        wrongScope,
        typeUnderFloor,
        badScale,
        tooManyWords,
        remoteResource,
        invalidDeckID,
        deckNotFound,
        badDeck,
        cueInUse,
        onAnotherDeck,
        dataNotObject,
        liveNeedsData,
        editNotFound,
        snapshotExpired,
        tooComplexToCheck,
        styleTooLarge,
        styleNotText,
    };

    static WorkspaceError invalidID(std::string id);
    static WorkspaceError cueNotFound(std::string id);
    static WorkspaceError htmlTooLarge(std::int64_t bytes);
    static WorkspaceError dataTooLarge(std::int64_t bytes);
    static WorkspaceError fileNotFound(std::string name);
    static WorkspaceError invalidFileName(std::string name);
    static WorkspaceError editAmbiguous(std::int64_t occurrences);
    static WorkspaceError badStyleBase(std::string name);
    static WorkspaceError badThemeToken(std::string token, std::string problem);
    static WorkspaceError wrongScope(std::string found, std::string expected);
    static WorkspaceError typeUnderFloor(std::string description);
    static WorkspaceError badScale(double scale);
    static WorkspaceError tooManyWords(std::int64_t words);
    static WorkspaceError remoteResource(std::string excerpt);
    static WorkspaceError invalidDeckID(std::string id);
    static WorkspaceError deckNotFound(std::string id);
    static WorkspaceError badDeck(std::string message);
    static WorkspaceError cueInUse(std::string id, std::vector<std::string> decks);
    static WorkspaceError onAnotherDeck(std::vector<std::string> ids,
                                        std::vector<std::string> decks);
    static WorkspaceError dataNotObject();
    static WorkspaceError liveNeedsData();
    static WorkspaceError editNotFound();
    static WorkspaceError snapshotExpired();
    // The content's checks ran out of time (a pathological document).
    static WorkspaceError tooComplexToCheck();
    static WorkspaceError styleTooLarge(std::int64_t bytes);
    // NUL characters or bytes that are not UTF-8.
    static WorkspaceError styleNotText();

    Case kind() const noexcept { return case_; }

    // Payloads. `subject` is the id, name, token, found scope, description, excerpt or
    // message of the case; `detail` the theme problem or the expected scope; `names` the deck
    // names of cueInUse and onAnotherDeck; `ids` the cue ids of onAnotherDeck; `count` the byte,
    // word or occurrence count; `scale` the refused scale.
    const std::string& subject() const noexcept { return subject_; }
    const std::string& detail() const noexcept { return detail_; }
    const std::vector<std::string>& names() const noexcept { return names_; }
    const std::vector<std::string>& ids() const noexcept { return ids_; }
    std::int64_t count() const noexcept { return count_; }
    double scale() const noexcept { return scale_; }

    // The model-facing text; always present.
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // Same case and equal payloads.
    friend bool operator==(const WorkspaceError& a, const WorkspaceError& b) noexcept;

  private:
    explicit WorkspaceError(Case c) : case_(c) {}
    WorkspaceError& described();

    Case case_;
    std::string subject_;
    std::string detail_;
    std::vector<std::string> names_;
    std::vector<std::string> ids_;
    std::int64_t count_ = 0;
    double scale_ = 0;
    std::string description_;
};

}  // namespace dorediz::agent
