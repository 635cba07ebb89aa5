#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// The sync engine's memory of what the cue library holds: per synced item the library's
// revision and the hash the local content had at that revision, the change counter the long
// poll sends, the library's identity and the content it refused. Stored as
// "sync/ledger.json"; only this client reads it. JSON keys equal the field names.
struct SyncLedger {
    // The layout written now. Ledgers of older layouts are read with their change counter
    // reset, so the next "changes" request starts from the beginning.
    static constexpr std::int64_t currentFormat = 3;

    struct Part {
        std::int64_t rev = 0;
        std::string hash;
        friend bool operator==(const Part&, const Part&) = default;
    };
    struct Cue {
        std::optional<Part> cue;    // record and HTML
        std::optional<Part> data;   // the data document
        std::optional<Part> stage;  // visibility and position
        std::optional<std::string> refused;  // whole hash of the content last refused
        friend bool operator==(const Cue&, const Cue&) = default;
    };
    struct DeckEntry {
        std::int64_t rev = 0;
        std::string hash;
        std::optional<std::string> refused;
        friend bool operator==(const DeckEntry&, const DeckEntry&) = default;
    };
    struct File {
        std::int64_t rev = 0;
        std::string sha256;      // lower-case hexadecimal of the bytes
        std::int64_t size = 0;   // bytes, as the file system gave it; 0 when it gave none
        double modified = 0;     // seconds since 1970 UTC; written so it reads back exactly
        friend bool operator==(const File&, const File&) = default;
    };

    std::int64_t format = currentFormat;
    std::optional<std::string> library;
    std::int64_t since = 0;
    std::map<std::string, Cue> cues;
    std::map<std::string, DeckEntry> decks;
    std::optional<Part> style;
    std::optional<std::string> styleRefused;
    std::map<std::string, File> files;
    std::optional<Part> slide;

    // The fresh ledger.
    SyncLedger() = default;
    // The fresh ledger of a library.
    explicit SyncLedger(std::string library) : library(std::move(library)) {}

    // Absent optional fields are left out; format, since, cues, decks and files always
    // written.
    JSONValue json() const;
    // Compact JSON text of json().
    std::string encoded() const;

    // Reading with the defaults of older layouts (no "format" is format 1, no "since" 0, no
    // map an empty one). Inside the maps every key of a part, deck entry and file is required
    // and must have its type; null counts as absent for optional fields. Unknown keys are
    // ignored. Nothing when the text or value does not decode. The counter is not reset here.
    static std::optional<SyncLedger> fromJSON(const JSONValue& value);
    static std::optional<SyncLedger> decode(std::string_view text);

    // Brings a decoded ledger to the current layout: below it, `since` goes back to 0.
    void upgrade();

    friend bool operator==(const SyncLedger&, const SyncLedger&) = default;
};

}  // namespace dorediz::agent
