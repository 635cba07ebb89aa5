#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Sync/CueSyncError.h"
#include "DoredizAgent/Sync/CueSyncTransport.h"
#include "DoredizAgent/Sync/SyncChange.h"
#include "DoredizAgent/Sync/SyncLedger.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// A ledger file that was there but could not be used. It is kept under another name and the
// engine starts from a fresh ledger; told once through onError, before the first pass.
class SyncLedgerError : public std::runtime_error {
  public:
    SyncLedgerError(const std::string& message, std::filesystem::path keptAs)
        : std::runtime_error(message), keptAs_(std::move(keptAs)) {}
    // Where the unusable file now lies; empty when it could not be moved.
    const std::filesystem::path& keptAs() const noexcept { return keptAs_; }

  private:
    std::filesystem::path keptAs_;
};

// Keeps one agent workspace in step with the cue library: a long poll applies the library's
// changes, local edits are pushed a moment after they happen. It owns the sync ledger and
// lets one apply or push pass at a time touch the workspace and the ledger, and only while
// the app allows it (the guarded section).
//
// Main thread only: every field is read and written there, and passes suspend there while
// the network works. Tasks the engine starts hold it weakly (a Lifetime guard) and end at
// their next check once it is gone.
class CueSync {
  public:
    using Date = platform::Clock::WallTime;

    // The largest workspace file that is pushed (5 MiB), and fetched.
    static constexpr std::int64_t maxFileBytes = 5 * 1024 * 1024;
    // The longest "base64" of a fetched file: the encoding of maxFileBytes.
    static constexpr std::int64_t maxFetchBase64 = (maxFileBytes + 2) / 3 * 4;
    // How often a pass waiting for the guarded section looks again.
    static constexpr std::chrono::milliseconds guardPoll{200};

    // The retry state of one file's upload: not tried again before `until` while the file
    // keeps this size and modification time.
    struct FileBackoff {
        Date until{};
        double delay = 0;  // seconds
        std::int64_t size = 0;
        double modified = 0;  // seconds since 1970
        friend bool operator==(const FileBackoff&, const FileBackoff&) = default;
    };

    // Reads the ledger from "sync/ledger.json" under the workspace root. `clock` times the
    // guarded section's polling and is the default time source of `now`; it must outlive
    // the engine.
    CueSync(Workspace workspace, std::shared_ptr<const CueSyncTransport> transport,
            std::string client, platform::Clock& clock = platform::Clock::system());
    // Ends every task the engine started; they see it gone and stop.
    ~CueSync();
    CueSync(const CueSync&) = delete;
    CueSync& operator=(const CueSync&) = delete;

    // ---- Running (main thread)
    // Starts the long poll, beginning with a full pass; nothing when it already runs.
    void start();
    // Cancels the long poll, the pending push and a running push. A later start begins
    // with a full pass again.
    void stop();
    // The workspace changed here: one push follows debounceDelay after the last of a burst.
    // Ignored while stopped.
    void localChanged();

    // ---- Callbacks, set by the app once after creation
    // The author name sent as "who" for a local change of the subject; "user" by default.
    std::function<std::string(const SyncSubject&)> who;
    // Whether a pass may start now (false while the chat agent or the live follower works).
    std::function<bool()> canApply;
    // The notices of a pass that wrote remote content into the workspace.
    std::function<void(const std::vector<SyncChange>&)> onApplied;
    // Every reported error: CueSyncError, SyncLedgerError, SyncItemError, transport and
    // workspace errors (WorkspaceError, std::filesystem::filesystem_error).
    std::function<void(std::exception_ptr)> onError;
    // Quiet time after the last local change before a push.
    std::chrono::duration<double> debounceDelay{1.0};
    // The time the file back-off reads.
    std::function<Date()> now;

    const Workspace& workspace() const { return workspace_; }
    const std::string& client() const { return client_; }
    const SyncLedger& ledger() const { return ledger_; }
    const std::filesystem::path& ledgerURL() const { return ledgerURL_; }
    bool isRunning() const { return loop_.has_value(); }
    bool isBusy() const { return busy_; }

    // ---- Hashes of local content (lower-case hexadecimal SHA-256 unless said otherwise)
    static std::string digest(std::string_view bytes);
    // Compact JSON, keys sorted, "/" as is, UTF-8; empty when the value cannot be written.
    // Every content hash is made of this text, so it must never change.
    static std::string canonical(const JSONValue& value);
    // {"name", "summary", "source" (or null), "task" (or null when absent or empty), "html",
    // "scale" (only when present and not exactly 1)}.
    static JSONValue cuePart(const CueRecord& record, std::string_view html);
    static std::string cueHash(const CueRecord& record, std::string_view html);
    // "none" without a document.
    static std::string dataHash(const std::optional<JSONValue>& data);
    // Not a digest: "true|-20|300".
    static std::string stageHash(bool visible, std::int64_t x, std::int64_t y);
    static std::string deckHash(const Deck& deck);
    // The style text, one NUL, the theme text.
    static std::string lookHash(std::string_view styleMD, std::string_view themeCSS);
    // {"deck", "index", "shown", "hidden"}; "none" without a slide.
    static std::string slideHash(const std::optional<SlideOnCamera>& slide);

    // The cue's data document: "baseline.json" when it reads as JSON, else "data.json", else
    // none.
    std::optional<JSONValue> dataDocument(std::string_view cueID) const;
    // The cue hash, the data hash and the stage text joined with "|".
    std::string cueWholeHash(const CueRecord& record, std::string_view html) const;
    // Of "slide.json" as it is now.
    std::string slideHash() const;
    // Of "style.md" and "theme.css" as they are now ("base: glass\n" and empty when they
    // cannot be read).
    std::string lookHash() const;
    // Of a regular file's bytes, read in pieces; nothing when it is missing, not a regular
    // file (a folder, a link) or unreadable.
    static std::optional<std::string> fileDigest(const std::filesystem::path& root,
                                                 const std::filesystem::path& path);

    // Writes the ledger atomically; failures are ignored (the ledger in memory stays
    // authoritative and is written again at the next save).
    void saveLedger() noexcept;

    // Internet date-time to whole seconds in UTC ("2026-03-01T09:30:00Z"), the form of a
    // cue's and a deck's "createdAt" on the wire; reading refuses fractional seconds.
    static std::string isoText(Date date);
    static std::optional<Date> isoDate(std::string_view text);

  private:
    friend class CueSyncTestAccess;

    // Adds "client" and "brand" (replacing keys of those names) and sends the request.
    platform::Task<CueSyncTransport::Answer> send(JSONValue::Object request,
                                                  platform::CancelToken cancel = {});
    // The answer body of a 200; any other status throws CueSyncError::http with the body's
    // "message" text, or else the whole body as compact JSON ("null" when it was not JSON).
    platform::Task<JSONValue> request(JSONValue::Object request,
                                      platform::CancelToken cancel = {});
    // The message of a failing answer, as request() reports it.
    static std::string failureMessage(const JSONValue& body);

    // Runs `pass` once no other pass runs and canApply() answers true, polling every
    // guardPoll on the clock; the check and the claim happen without a suspension between,
    // so two waiters never both enter. `busy` is cleared however the pass ends. Cancelling
    // `cancel`, or the engine going away, ends the wait with platform::CancelledError.
    platform::Task<void> guarded(std::function<platform::Task<void>()> pass,
                                 platform::CancelToken cancel = {});

    // ---- Pushing local changes (main thread). The pass throws the first error that stops
    // it; the ledger is saved and the notices delivered however it ends.
    platform::Task<void> push(platform::CancelToken cancel = {});
    // The cues of the workspace by their folders: every folder holding a "cue.json" is a cue,
    // and the ones whose record reads, in the store's order. A record that does not read is
    // logged and reported once until it reads again. Nothing when "cues" cannot be listed.
    struct LocalCues {
        std::vector<std::string> ids;
        std::vector<CueRecord> readable;
    };
    std::optional<LocalCues> localCues();
    platform::Task<void> pushCue(CueRecord record, std::vector<SyncChange>& changes,
                                 platform::CancelToken cancel);
    // Deletions of cues the ledger knows and the workspace no longer has.
    platform::Task<void> pushCueDeletions(std::vector<std::string> localIDs,
                                          std::vector<SyncChange>& changes,
                                          platform::CancelToken cancel);
    // Takes the library's current version of a cue ({"cue", "data", "stage"}) over the
    // local one, with snapshots; nothing when `current` is absent or empty.
    void settle(const std::string& id, const JSONValue* current,
                std::vector<SyncChange>& changes) noexcept;
    platform::Task<void> pushStyle(std::vector<SyncChange>& changes, platform::CancelToken cancel);
    platform::Task<void> pushDecks(std::vector<SyncChange>& changes, platform::CancelToken cancel);
    platform::Task<void> pushDeck(Deck deck, std::vector<SyncChange>& changes,
                                  platform::CancelToken cancel);
    platform::Task<void> pushSlide(platform::CancelToken cancel);
    // Uploads and deletions of "files"; per-file failures are reported and backed off, only
    // cancellation throws.
    // A file whose library version changed since this client last read it, and whose local
    // bytes differ, is a conflict: the library's version is fetched over it, with a snapshot
    // and a notice.
    platform::Task<void> pushFiles(std::vector<SyncChange>& changes, platform::CancelToken cancel);

    // ---- The engine's tasks
    // Push, then every change since the ledger's counter, in the guarded section.
    platform::Task<void> sync(platform::CancelToken cancel = {});
    platform::Task<void> syncPass(platform::CancelToken cancel);
    platform::Task<void> applyInto(JSONValue answer, bool& again, platform::CancelToken cancel);
    // No pass runs and canApply() allows one.
    bool sectionFree() const;
    // Runs the long poll's steps until one has to wait (the back-off, a held-back answer, the
    // guarded section), then sets loopTimer_ to run again and ends: between runs nothing is
    // suspended, so the engine's going frees everything even where no event loop runs after.
    platform::Task<void> runLoop(platform::CancelToken cancel);
    // The debounce's time came: starts a push task once the section is free, looking again
    // every guardPoll on debounceTimer_.
    void pushWhenFree(platform::CancelToken cancel);
    platform::Task<void> runPush(std::string id, platform::CancelToken cancel);
    // A push after `delay` unless one is already due no later.
    void schedulePush(platform::Clock::Duration delay, bool restart);
    // A file on back-off wakes a push when its wait ends.
    void armFileWake();

    // ---- Applying the library's changes (main thread)
    // One "changes" answer, in this order: the library's identity, cues, data, stages (by
    // id), decks, the slide on camera, the look, files. `since` moves to the answer's "rev"
    // only when nothing was held back; the ledger is saved once; the notices go to onApplied
    // when something was written. True when something was held back or the ledger was reset
    // for another library: the engine pushes and asks again soon. Throws only
    // platform::CancelledError, when the engine went away during a file fetch.
    platform::Task<bool> apply(JSONValue answer, platform::CancelToken cancel = {});

    // The appliers answer false only when they hold the item back (a local edit wins, or the
    // workspace could not be written: "since" must not pass it); true when it was applied,
    // already known, ignored or refused with a report. `force` skips the revision and the
    // local-edit tests: the library's version is taken.
    // A cue item (record and HTML, or a deletion); `stage` is the same cue's entry of the
    // answer's stage map, which places a new cue.
    bool applyCue(const JSONValue& item, const JSONValue* stage, bool force,
                  std::vector<SyncChange>& changes);
    bool applyData(const JSONValue& item, bool force, std::vector<SyncChange>& changes);
    bool applyStage(const std::string& id, const JSONValue& stage, bool force,
                    std::vector<SyncChange>& changes);
    // Adds a notice, merged into an earlier one for the same cue or deck: a removal wins, a
    // shown or hidden notice takes the later kind, anything else keeps the first.
    static void note(SyncChange change, std::vector<SyncChange>& changes);
    bool applyDeck(const JSONValue& item, bool force, std::vector<SyncChange>& changes);
    bool applySlide(const JSONValue& slide);
    // Whether the library's look may replace the local one, and then applyStyle; false when a
    // local edit holds it back.
    bool admitStyle(const JSONValue& style, std::vector<SyncChange>& changes);
    // Writes the library's look (an old-fashioned theme migrated, one that still fails the
    // brand rules dropped); false only when the workspace could not be written.
    bool applyStyle(const JSONValue& style, std::vector<SyncChange>& changes);
    // Fetches one file item with "getFile" unless the local copy already has its bytes or was
    // edited here. A local file replaced or deleted is snapshotted first and noticed.
    platform::Task<bool> applyFile(JSONValue item, std::vector<SyncChange>& changes,
                                   platform::CancelToken cancel);
    // Fetches the library's bytes of a file and writes them over the local entry (snapshotted
    // first when there is one, with a notice); false when the fetch, the snapshot or the write
    // failed (reported unless cancelled).
    platform::Task<bool> takeLibraryFile(std::string name, std::int64_t rev, JSONValue author,
                                         std::vector<SyncChange>& changes,
                                         platform::CancelToken cancel);
    // The ledger entry of a file now in "files": its size and modification time as they are.
    void record(const std::string& name, std::int64_t rev, const std::string& sha);

    // The ledger at creation: missing is fresh; unusable is kept aside and fresh, with the
    // report left for the first pass.
    void readLedger();
    void reportLedgerProblem();
    void report(std::exception_ptr error) const;

    Workspace workspace_;
    std::shared_ptr<const CueSyncTransport> transport_;
    std::string client_;
    SyncLedger ledger_;
    std::filesystem::path ledgerURL_;
    // A pass is running. The only exclusion between passes: read and set on the main thread
    // without a suspension in between.
    bool busy_ = false;
    // The running pass wrote remote content into the workspace.
    bool wrote_ = false;
    // The long-poll task's cancellation; present exactly while the engine runs.
    std::optional<platform::CancelSource> loop_;
    // Where the long poll stands between its runs: the back-off after a failure, the wait
    // after a held-back answer, whether the full pass is done, the answer waiting for the
    // section, and whether a full pass still due ends the cycle (resetting the back-off).
    platform::MainTimer loopTimer_;
    platform::Clock::Duration loopDelay_{};
    platform::Clock::Duration heldDelay_{};
    bool synced_ = false;
    bool cycleEndsWithSync_ = false;
    struct Polled {
        JSONValue body;
        bool unseen = false;  // the counter moved past what the answer carried
    };
    std::optional<Polled> polled_;
    // The pending debounce of a local change.
    std::optional<platform::CancelSource> debounce_;
    platform::MainTimer debounceTimer_;
    // The push the debounce started, and its identity.
    std::optional<platform::CancelSource> activePush_;
    std::optional<std::string> activePushID_;
    // When the debounce task is due to push (uptime).
    platform::Clock::TimePoint debounceDue_{};
    std::map<std::string, FileBackoff> fileBackoff_;
    // Newer library versions of files that an apply held back for a local edit: the push
    // takes them instead of uploading over them.
    struct LibraryFile {
        std::int64_t rev = 0;
        std::string sha256;
        JSONValue author;
    };
    std::map<std::string, LibraryFile> libraryFiles_;
    // The digest of each file's last upload whose answer never came: a library version with
    // these bytes is this client's own.
    std::map<std::string, std::string> unconfirmedUploads_;
    // Cues whose record did not read in the last pass (told once), and whether "cues" could
    // not be listed.
    std::set<std::string> unreadableCues_;
    bool cuesUnlisted_ = false;
    // A held answer once carried decks: this library does not leave them out of held answers,
    // so a held answer that moved the counter needs no full pass after it.
    bool heldAnswersCarryDecks_ = false;
    // When each file's ledger entry was last recorded (seconds since 1970), this run only: a
    // modification time that close to it may hide a same-size edit in the same tick.
    std::map<std::string, double> fileRecordedAt_;
    // The cue and data hashes of each cue with the stamps (size, time, inode) of the four
    // files they were made of: a pass over unchanged cues reads none of them again. Only
    // stamps well older than their recording are trusted (coarse file-system times).
    struct CueStamp {
        std::array<std::array<std::int64_t, 4>, 4> files{};
        std::string cueHash;
        std::string dataHash;
    };
    std::map<std::string, CueStamp> cueStamps_;
    // The wait before retrying a debounced push that failed; one good push resets it.
    platform::Clock::Duration pushRetryDelay_ = std::chrono::seconds(1);
    std::exception_ptr ledgerProblem_;
    platform::Clock* clock_;

    // Last: tasks check it after every wait.
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::agent
