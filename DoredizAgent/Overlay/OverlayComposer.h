#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// Turns the workspace into the overlay page folder the renderer loads: a fixed HTML shell,
// three style sheets, the card list "cues.json" with its stamp "cues.version", and a copy of
// the user's files that the cards show (no other). Only what changed is written, and the compose
// version (kept in the workspace's "state.json") grows exactly when something the page shows
// changed, so the page can skip a reload otherwise. Every file is replaced atomically. Each
// workspace card carries a "print" of its HTML, by which the renderer may set it aside.
class OverlayComposer {
  public:
    // A card that is not a workspace cue (the camera-check test cards).
    struct Extra {
        std::string id;
        std::string html;
        std::int64_t x = 0;
        std::int64_t y = 0;
        friend bool operator==(const Extra&, const Extra&) = default;
    };

    // The preset style sheet of a look's base name, or nothing when the look has none.
    using PresetCSS = std::function<std::optional<std::string>(std::string_view base)>;

    // One way a workspace file is written after "files/" in a card's HTML.
    struct FileRewriteEntry {
        std::string name;  // the workspace file
        std::string key;   // the name itself or one of its encoded forms
        std::string version;
        bool isImage = false;
        friend bool operator==(const FileRewriteEntry&, const FileRewriteEntry&) = default;
    };

    // Content versions of files, remembered by path until the size or modification time
    // changes. A file younger than 2 seconds is hashed again on every call, because a
    // rewrite within the file system's time stamp granularity would otherwise go unseen.
    class FileVersions {
      public:
        explicit FileVersions(const platform::Clock& clock = platform::Clock::system())
            : clock_(&clock) {}
        // Nothing when the file cannot be examined or read whole. A link in the file's
        // place is not followed.
        std::optional<std::string> version(const std::filesystem::path& file);
        // The same for a file below `root`, opened beneath it (no link below the root is
        // followed).
        std::optional<std::string> version(const std::filesystem::path& root,
                                           const std::filesystem::path& file);
        // The same for a file already open for reading, examined and read through the
        // descriptor (from its start); `file` names it for the memory.
        std::optional<std::string> version(int fd, const std::filesystem::path& file);

      private:
        struct Stamp {
            std::int64_t size = 0;
            std::int64_t modifiedNanos = 0;  // since 1970
            friend bool operator==(const Stamp&, const Stamp&) = default;
        };
        struct Known {
            Stamp stamp;
            std::string version;
        };
        static std::optional<Stamp> stamp(int fd);

        const platform::Clock* clock_;
        std::mutex lock_;  // guards known_ only; never held while a file is read
        std::map<std::string, Known> known_;
    };

    static constexpr int shellVersion = 1;
    static constexpr int deckPollMS = 100;
    // The most the copies of the user's files in the page folder may take.
    static constexpr std::uint64_t mirrorLimitBytes = std::uint64_t{256} << 20;

    OverlayComposer(Workspace workspace, std::filesystem::path directory, std::string baseCSS,
                    PresetCSS presetCSS);

    // The page folder the renderer loads from: the folder of the overlay frame channel.
    static std::filesystem::path defaultDirectory();
    // "presets/base.css" of a resource folder ("" when missing) and a PresetCSS reading
    // "presets/" + base + ".css" there, for the known bases only.
    static std::string baseCSSFrom(const std::filesystem::path& agentResources);
    static PresetCSS presetsFrom(const std::filesystem::path& agentResources);

    const Workspace& workspace() const { return workspace_; }
    // The most the copies in "files/" may take (mirrorLimitBytes unless set).
    void setMirrorLimit(std::uint64_t bytes) { mirrorLimit_ = bytes; }
    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path pageURL() const { return directory_ / "overlay.html"; }
    std::filesystem::path manifestURL() const { return directory_ / "cues.json"; }
    std::filesystem::path versionURL() const { return directory_ / "cues.version"; }
    std::filesystem::path filesURL() const { return directory_ / "files"; }
    // Written by the renderer: the cards it leaves off the page because they kept ending
    // its render process, each by the "print" its card had then.
    std::filesystem::path setAsideURL() const { return directory_ / "cues-aside.json"; }

    // The cues the page leaves off now: those of the card list whose print the renderer set
    // aside. A cue changed since then has another print and is shown again.
    std::set<std::string> setAside() const;

    // Brings the page folder up to date and returns the compose version "cues.json" and
    // "cues.version" now carry. `upcoming`: the cues of the next slide while a deck is open;
    // `only`: show exactly these cards instead of the workspace's; `call`: a call
    // application holds the camera. A failure is thrown; what was written before it stays.
    std::int64_t compose(const std::optional<std::vector<std::string>>& upcoming,
                         const std::optional<std::vector<Extra>>& only, bool call) const;
    // The manifest for a version, from the workspace as it is now; writes nothing.
    JSONValue manifest(std::int64_t version,
                       const std::optional<std::vector<std::string>>& upcoming,
                       const std::optional<std::vector<Extra>>& only, bool call) const;
    // The 14-line page shell.
    static std::string shell();

    // First 6 bytes of SHA-256 in lower-case hexadecimal (12 digits).
    static std::string fileVersion(std::string_view bytes);
    // 32-bit djb2 over the UTF-8 bytes, in base 36.
    static std::string hash(std::string_view text);
    // The process-wide version cache.
    static FileVersions& fileVersions();

    // ---- Address stamping (used by compose; public for the tests that pin its rules)
    // The name with spaces as "%20", then fully percent-encoded; each only when different.
    static std::vector<std::string> encodedFileNames(std::string_view name);
    // Entries for the workspace files the texts refer to, longest key first.
    std::vector<FileRewriteEntry> fileRewriteEntries(const std::vector<std::string>& texts) const;
    static bool isValidLeftBoundary(std::string_view text, std::size_t at);
    static bool isValidRightBoundary(std::string_view text, std::size_t at);
    // Every "files/<key>" address with valid boundaries gets "?v=<version>".
    static std::string bustFileURLs(std::string_view text,
                                    const std::vector<FileRewriteEntry>& entries);
    // The picture addresses the cues' HTML uses, first found first.
    std::vector<std::string> pictures(const std::vector<std::string>& ofCues,
                                      const std::vector<FileRewriteEntry>& entries) const;

  private:
    // Writes the text unless the file already holds exactly it; tells whether it wrote.
    static bool writeIfChanged(std::string_view text, const std::filesystem::path& to);
    // Makes "files/" a copy of exactly the workspace files in `shown`; tells whether
    // anything changed. Throws when they come to more than mirrorLimitBytes.
    bool mirrorFiles(const std::vector<FileRewriteEntry>& shown) const;
    // The manifest, and the entries for the workspace files its cards (now and on the next
    // slide) refer to, which are the files the page's mirror holds.
    struct Page {
        JSONValue manifest;
        std::vector<FileRewriteEntry> entries;
    };
    Page page(const std::string& base, const std::string& theme, std::int64_t version,
              const std::optional<std::vector<std::string>>& upcoming,
              const std::optional<std::vector<Extra>>& only, bool call) const;
    // The manifest's bytes at another version.
    static std::string manifestBytes(const JSONValue& page, std::int64_t version);

    Workspace workspace_;
    std::filesystem::path directory_;
    std::string baseCSS_;
    PresetCSS presetCSS_;
    std::uint64_t mirrorLimit_ = mirrorLimitBytes;
};

}  // namespace dorediz::agent
