#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Protocol/ConversationEntry.h"

namespace dorediz::agent {

// The agent's durable record of the chat: "conversation.jsonl" at the workspace root, one
// ConversationEntry per line, appended as entries are made and read line by line when the
// session starts. A value holding only the file's location; each call opens, writes and closes the
// file within itself and takes no lock, so every caller stays on the main thread. A symbolic
// link in the file's place is never followed: it reads as no entries and every write refuses
// it (nothing outside the folder is read or written); the folder itself may be a link.
//
// The file: UTF-8, every line one compact JSON object ending in a line feed, keys sorted
// ("at", "attachments", "cueID", "deckID", "id", "kind", "options", "source", "text", "turn",
// "undo", "undone"), the optional keys left out rather than null, "at" as a whole-second UTC
// date ("2025-03-04T09:15:07Z"), "/" written as "\/". Reading is lenient: a line that does not
// decode (ill-formed UTF-8 included) is passed over silently and the rest still read, and no
// rewrite drops such a line: it is kept beside the log first.
class ConversationLog {
  public:
    // An entry that cannot be written: ill-formed UTF-8 in a text (it would make the whole
    // file unreadable), or a line longer than maxLineBytes even with its text cut (it would
    // never read back).
    class EncodingError : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };

    // Longer lines are skipped unread (never held whole, so any file reads in bounded memory)
    // and kept like any line that does not decode; no line that long is written: the text of an
    // entry that would make one is cut, on a character, to fit, and ends with cutMarker.
    static constexpr std::size_t maxLineBytes = std::size_t{4} << 20;
    static constexpr std::string_view cutMarker = "\n[The rest was cut: too long to keep.]";
    // Lines nested deeper than this do not decode.
    static constexpr std::size_t maxDepth = 512;

    explicit ConversationLog(std::filesystem::path url) : url_(std::move(url)) {}

    const std::filesystem::path& url() const { return url_; }

    // Writes one line at the end of the file. A missing file is created by an atomic write;
    // an existing one is appended to in place, after a line feed when its last line was cut
    // short, so a torn write never swallows the new entry. Throws EncodingError (nothing
    // written) and std::filesystem::filesystem_error (an existing file that cannot be opened,
    // a link or anything but a regular file, is never replaced).
    void append(const ConversationEntry& entry) const;

    // Every entry that reads, in file order; a line that is not valid UTF-8 is skipped like
    // any line that does not decode. A missing or unreadable file, or a link, gives none.
    // Never throws for the file's content.
    std::vector<ConversationEntry> entries() const;

    // Sets `undone` on the first entry with this id, changing nothing else of its line (keys
    // a newer version wrote stay). Every other line stays as it was, byte for byte, those that
    // do not decode included (an entry of a newer format survives an undo). An unknown id
    // writes nothing. Throws like rewrite.
    void markUndone(std::string_view entryID) const;

    // Replaces the whole file by an atomic write; no entries leave an empty file. The lines
    // of the old file that do not read are first written, in their order and byte for byte,
    // to unreadURL(N) for the first N from 1 that is free, so clearing the chat never loses
    // what a newer version or a damaged disk left there. Throws EncodingError before the
    // file is touched, and std::filesystem::filesystem_error (the log unchanged when the
    // unread lines could not be gathered, as from a file that is a link or does not read to
    // its end, or could not be kept).
    void rewrite(const std::vector<ConversationEntry>& entries) const;
    // "conversation.jsonl.unread-N" beside the log.
    std::filesystem::path unreadURL(int number) const;

    // One entry as its line, without the line feed, its text cut when the line would be
    // longer than maxLineBytes. Throws EncodingError.
    static std::string line(const ConversationEntry& entry);
    // One line (without its line feed) as an entry; nothing when it does not decode. Lines
    // in the writer's own form take a quick path; every other line goes to the general JSON
    // reader, decodeGeneral.
    static std::optional<ConversationEntry> decode(std::string_view line);
    // The general reader alone (any JSON form of an entry); decode gives the same answer.
    static std::optional<ConversationEntry> decodeGeneral(std::string_view line);
    // The entries of a whole file's content, by the reading rules of entries().
    static std::vector<ConversationEntry> read(std::string_view content);

    friend bool operator==(const ConversationLog&, const ConversationLog&) = default;

  private:
    // The line, whatever its length.
    static std::string encoded(const ConversationEntry& entry);
    // A line that decodes, with true for its "undone" and every other byte as it was.
    static std::string markedUndone(std::string_view line);

    std::filesystem::path url_;
};

}  // namespace dorediz::agent
