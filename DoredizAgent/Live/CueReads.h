#pragma once

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::agent {

// The follower looks at every cue record for each transcript line. These reads give what the
// workspace's own readers give, but decode a file again only when it is another file or
// changed since it was last read (device, inode, size, modification and change times). A file
// changed just before it was read is read again next time too: a second change within the
// file system's timestamp granularity could leave all of those the same.
class CueReads {
  public:
    explicit CueReads(Workspace workspace) : workspace_(std::move(workspace)) {}

    std::optional<CueRecord> cue(const std::string& id);
    std::optional<JSONValue> cueData(const std::string& id);
    // Every readable record, in the workspace's order; with `keep`, only those it keeps.
    std::vector<CueRecord> cues(const std::function<bool(const CueRecord&)>& keep = {});
    // What this process has just written to the cue: remembered at once under the stamps the
    // write saw, with no settling, since nothing else can have changed it unseen in between.
    // A file whose status the write could not tell is read again next time.
    void wrote(const std::string& id, const Workspace::StoredProgress& stored);
    void clear();

    // How recent a change keeps a file from being remembered.
    static constexpr long long settleNanoseconds = 100'000'000;

    struct Stamp {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        long long size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& other) const;
    };

  private:
    template <class T>
    struct Entry {
        Stamp stamp;
        std::optional<T> value;
    };
    template <class T>
    static void remember(std::map<std::string, Entry<T>>& entries, const std::string& id,
                         const struct stat& file, const std::optional<T>& value);
    template <class T, class Read>
    std::optional<T> through(std::map<std::string, Entry<T>>& entries, const std::string& id,
                             const std::filesystem::path& path, Read read);

    Workspace workspace_;
    std::map<std::string, Entry<CueRecord>> records_;
    std::map<std::string, Entry<JSONValue>> data_;
};

}  // namespace dorediz::agent
