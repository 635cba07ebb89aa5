#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Calls/TranscriptLine.h"
#include "platform/system/FileDescriptor.h"

namespace dorediz::agent {

// The record written for an echo mark.
struct EchoMark {
    std::string id;
    bool echo = true;
};

// The lines of one listening session, in memory and mirrored into its "transcript.jsonl".
// Shared by the listening session (the only writer) and every reader, on any thread.
//
// The file is append-only: one compact JSON object per line, keys sorted, "/" written as
// "\/". `append` writes the line, `revise` the whole revised line again under its id, and
// `markEcho` an {"echo":true,"id":…} mark the first time an id is marked. A reader takes the
// last line written under each id and leaves out every id with an echo mark.
//
// One lock guards the lines and the echo set; reads return copies. File writes happen after
// that lock is released, so two threads appending at once may land in the file in the other
// order. Write failures are dropped: memory stays the truth while the session runs.
class TranscriptStore {
  public:
    // With a file: creates it empty (replacing one already there, never following a link),
    // readable by the user only. Without one, or when it cannot be opened, memory only.
    explicit TranscriptStore(std::optional<std::filesystem::path> fileURL = std::nullopt);
    ~TranscriptStore();
    TranscriptStore(const TranscriptStore&) = delete;
    TranscriptStore& operator=(const TranscriptStore&) = delete;

    // A fresh UUID per store; never written to the file.
    const std::string& id() const { return id_; }
    const std::optional<std::filesystem::path>& fileURL() const { return fileURL_; }

    // Adds the line at the end (an id already there is not checked).
    void append(TranscriptLine line);
    // The first line with `id`: its text replaced by a present, non-empty `text`, its label by
    // any present `label` (even ""). The revised line is written again, changed or not. An
    // unknown id changes and writes nothing.
    void revise(const std::string& id, const std::optional<std::string>& text,
                const std::optional<std::string>& label);
    // Marks `id` as the far side's audio heard through the microphone. Only the first mark of
    // an id is written; ids no line has are marked too.
    void markEcho(const std::string& id);
    // Stops the file; memory keeps working. A close error is ignored.
    void close();

    // Lines in append order, echo-marked ones included.
    std::size_t count() const;
    std::vector<TranscriptLine> lines() const;
    std::set<std::string> echoIDs() const;
    // The lines from position `n` on (all when n <= 0, none when n >= count).
    std::vector<TranscriptLine> lines(long long after) const;
    // The lines that overlap [from, to] (an absent end is open), echoes left out, sorted by
    // start and then end, stable. A NaN time fails its comparison and drops the line.
    std::vector<TranscriptLine> lines(std::optional<double> from, std::optional<double> to) const;

    // "%d:%02d" minutes and seconds of the whole seconds, no hours; below zero and NaN are 0:00.
    static std::string clock(double seconds);
    // "[m:ss] speaker (label): text" per line, joined with "\n", in the order given.
    static std::string render(const std::vector<TranscriptLine>& lines);

    // The file's records as written, without the line feed; nothing when a time is not finite.
    static std::optional<std::string> encode(const TranscriptLine& line);
    static std::optional<std::string> encode(const EchoMark& mark);
    // One speech-line record read back: nothing when it is not JSON, a key has the wrong type
    // or the speaker is not one of the three.
    static std::optional<TranscriptLine> decode(std::string_view record);

  private:
    void write(const std::optional<std::string>& record);

    const std::string id_;
    const std::optional<std::filesystem::path> fileURL_;

    mutable std::mutex lock_;  // guards storage_ and echoes_
    std::vector<TranscriptLine> storage_;
    std::set<std::string> echoes_;

    std::mutex fileLock_;  // guards handle_: only its own writes and close, never storage_
    platform::FileDescriptor handle_;
};

}  // namespace dorediz::agent
