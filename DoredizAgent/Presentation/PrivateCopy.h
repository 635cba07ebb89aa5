#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace dorediz::agent {

// A file copied from one descriptor, opened and checked once, into a job folder of its own
// (0700, below the app's temporary folder) under the name it had: a helper that takes a path
// then reads the file as it was checked, whatever its name leads to later. The folder goes
// with the value. Blocking.
class PrivateCopy {
  public:
    // Of `path` below `root`, opened without following a link at any level.
    static std::optional<PrivateCopy> beneath(const std::filesystem::path& root,
                                              const std::filesystem::path& path);
    // Of a file the user picked, outside any workspace (a link to it is followed).
    static std::optional<PrivateCopy> of(const std::filesystem::path& path);
    // Of a regular file open for reading (the caller keeps it), named `name` in the job folder.
    static std::optional<PrivateCopy> of(int file, const std::string& name);

    const std::filesystem::path& path() const { return file_; }

    PrivateCopy(PrivateCopy&& other) noexcept;
    PrivateCopy& operator=(PrivateCopy&& other) noexcept;
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;
    ~PrivateCopy();

  private:
    PrivateCopy(std::filesystem::path folder, std::filesystem::path file)
        : folder_(std::move(folder)), file_(std::move(file)) {}
    void remove() noexcept;

    std::filesystem::path folder_;
    std::filesystem::path file_;
};

}  // namespace dorediz::agent
