#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Presentation/PDFPageRender.h"
#include "platform/runtime/BlockingPool.h"
#include "platform/runtime/Task.h"
#include "platform/system/FileDescriptor.h"

namespace dorediz::agent {

// Draws single slides of a PowerPoint deck: LibreOffice converts the whole deck to a PDF once
// (headless, a private profile, killed after 30 s, hidden slides included) from a copy, in a
// private job folder, of the file as it was opened at the first look, and each slide is
// then one page drawn by PDFPageRenderer, fitted into 1280 x 1280. The last conversion is kept
// in memory only and reused for every slide of the same unchanged file (path, size,
// modification time); callers asking for the
// same file at once share one conversion. A failed conversion is remembered by the file's
// content, so a deck LibreOffice cannot convert (or that makes it hang until its limit) costs
// one try, not one per slide, also under another name; a changed file is tried again.
// Blocking and thread-safe: use renderAsync from the main thread.
class PPTXSlideRenderer {
  public:
    static constexpr double pageSide = 1280;

    struct Options {
        std::filesystem::path soffice;     // empty: DOREDIZ_SOFFICE, else soffice on PATH
        std::filesystem::path workFolder;  // empty: the caches folder's "slides"
        std::chrono::milliseconds conversionLimit{30'000};
    };

    PPTXSlideRenderer();
    explicit PPTXSlideRenderer(Options options);
    ~PPTXSlideRenderer();
    PPTXSlideRenderer(const PPTXSlideRenderer&) = delete;
    PPTXSlideRenderer& operator=(const PPTXSlideRenderer&) = delete;

    static PPTXSlideRenderer& shared();

    // Slides count from 1. A hidden slide a LibreOffice without the hidden-slide export left
    // out answers none.
    std::optional<PDFPageRender> render(const std::filesystem::path& file, std::int64_t slide);
    platform::Task<std::optional<PDFPageRender>> renderAsync(std::filesystem::path file,
                                                             std::int64_t slide);

    // How many conversions have been started, for tests.
    std::size_t conversions() const;

    // Failed conversions remembered, the oldest forgotten first.
    static constexpr std::size_t maxFailures = 32;

  private:
    struct Key {
        std::string path;
        // The file itself: a path naming an open file ("/proc/self/fd/N") names another later.
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedNanoseconds = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Converted {
        std::filesystem::path pdf;
        std::int64_t count = 0;
        std::map<std::int64_t, std::int64_t> pages;  // slide number -> page index
    };
    // One conversion, finished or running; its folder goes when the last user lets go.
    struct Conversion {
        std::filesystem::path folder;
        bool done = false;
        std::optional<Converted> result;
        ~Conversion();
    };

    struct Failure {
        Key key;
        std::string digest;  // of the file's bytes; empty when they did not read
    };

    std::shared_ptr<Conversion> converted(const std::filesystem::path& file);
    // Whether the file of this key, or of these bytes, failed before; a match by bytes is
    // remembered under the key too. Called with mutex_ held.
    bool failedBefore(const Key& key, const std::string* digest);
    void rememberFailure(Key key, std::string digest);
    // The open deck copied into `folder` (under "deck" + `extension`) and converted there.
    std::optional<Converted> convert(const platform::FileDescriptor& file,
                                     const std::string& extension,
                                     const std::filesystem::path& folder) const;
    std::filesystem::path soffice() const;

    Options options_;
    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable finished_;
    std::optional<Key> lastKey_;
    std::shared_ptr<Conversion> last_;
    std::vector<Failure> failures_;  // oldest first
    std::size_t conversions_ = 0;
};

}  // namespace dorediz::agent
