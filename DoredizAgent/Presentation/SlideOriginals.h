#pragma once

// The slide pictures of PowerPoint files whose source already gave a picture of every slide
// (a Google Slides deck imported from Drive), kept on disk by the content of the .pptx file:
// root/<SHA-256 of the file>/<n>.png for slide n (from 1). Pictures are fitted to 1280 pixels
// on the longer side, as the slide renderer's are; one within that is kept byte for byte
// whatever its format. Callers that find no picture here convert the deck instead.
//
// Safe from any thread. Every failure shows only in the results.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dorediz::agent {

class SlideOriginals {
  public:
    static constexpr int longestSide = 1280;

    // The process's store, made on first use at the default root.
    static SlideOriginals& shared();
    // The caches folder + "slide-originals"; the app's temporary folder + "slide-originals"
    // when the caches folder cannot be found or made.
    static std::filesystem::path defaultRoot();

    // None: the default root. Nothing is created until something is stored.
    explicit SlideOriginals(std::optional<std::filesystem::path> root = std::nullopt);
    SlideOriginals(const SlideOriginals&) = delete;
    SlideOriginals& operator=(const SlideOriginals&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Writes each fitted picture as "<n>.png" in the deck's folder (atomically), keeping the
    // other slides' pictures there; gives how many were written. An empty map touches
    // nothing; a picture that cannot be fitted is skipped.
    int store(std::string_view pptx, const std::map<int, std::string>& pictures);

    // The digest of a file's bytes, remembered while its size and modification time stay;
    // none when it cannot be read.
    std::optional<std::string> hashOf(const std::filesystem::path& file);
    // SHA-256 as 64 lower-case hexadecimal digits.
    static std::string hash(std::string_view bytes);

    // Bytes within `longestSide` on the longer side: the picture unchanged when it already
    // is, else a PNG scaled down from the whole picture with its orientation applied. None
    // for bytes whose size cannot be read, a PNG that is not whole, or a picture too large.
    static std::optional<std::string> fitted(std::string_view picture);
    // The pixel width and height at image 0 from the header.
    static std::optional<std::pair<int, int>> size(std::string_view picture);

    // Called with the path before each read of a file's bytes by hashOf (after its
    // attributes were read). For tests and diagnostics.
    void setReadHook(std::function<void(const std::filesystem::path&)> hook);

  private:
    struct Attributes {
        std::uintmax_t size = 0;
        std::int64_t modifiedNs = 0;
        friend bool operator==(const Attributes&, const Attributes&) = default;
    };
    struct Memo {
        Attributes attributes;
        std::string hash;
    };
    // The file's bytes digested in pieces from one open file, which must still have the
    // attributes read before and keep them to the end.
    static std::optional<std::string> digestFile(const std::filesystem::path& path,
                                                 const Attributes& expected);

    std::filesystem::path root_;
    std::mutex lock_;  // guards everything below
    std::map<std::string, Memo> hashes_;
    std::function<void(const std::filesystem::path&)> readHook_;
};

}  // namespace dorediz::agent
