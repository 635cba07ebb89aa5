/*
 * Keeps slide pictures on disk in a folder named by the SHA-256 of their deck, and works out that
 * digest for a file on disk. store fits each picture with PictureCodec before writing it. hashOf
 * remembers digests by path and trusts one only while the file's size and modification time are
 * the same. One mutex guards the remembered digests and the hook, and it is not held while a file
 * is read.
 */
#include "DoredizAgent/Presentation/SlideOriginals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "DoredizAgent/Presentation/PictureCodec.h"
#include "DoredizAgent/Text/Sha256.h"
#include "platform/system/AppTemp.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/Folders.h"

namespace dorediz::agent {

namespace fs = std::filesystem;

namespace {

std::int64_t modifiedNs(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

}  // namespace

SlideOriginals& SlideOriginals::shared() {
    static SlideOriginals store;
    return store;
}

fs::path SlideOriginals::defaultRoot() {
    const fs::path caches = platform::Folders::caches();
    // The user's own slides: made 0700, or tightened when an older version left it open.
    if (!platform::Folders::ensurePrivate(caches)) {
        // ensurePrivate gives a value that tests true on failure, so this is the success case.
        return caches / "slide-originals";
    }
    if (const auto temp = platform::AppTemp::folder()) {
        return *temp / "slide-originals";
    }
    // With no temporary folder either, the caches path is given all the same, and store's own
    // ensurePrivate calls decide whether anything can be written.
    return caches / "slide-originals";
}

SlideOriginals::SlideOriginals(std::optional<fs::path> root)
    : root_(root ? std::move(*root) : defaultRoot()) {}

void SlideOriginals::setReadHook(std::function<void(const fs::path&)> hook) {
    const std::lock_guard held(lock_);
    readHook_ = std::move(hook);
}

int SlideOriginals::store(std::string_view pptx, const std::map<int, std::string>& pictures) {
    if (pictures.empty()) {
        return 0;
    }
    const fs::path folder = root_ / hash(pptx);
    if (platform::Folders::ensurePrivate(root_) || platform::Folders::ensurePrivate(folder)) {
        return 0;
    }
    int written = 0;
    for (const auto& [number, picture] : pictures) {
        const auto bytes = fitted(picture);
        if (!bytes) {
            continue;
        }
        // write also gives a value that tests true on failure. For one good and one unreadable
        // picture the count is 1.
        if (!platform::AtomicFile::write(folder / (std::to_string(number) + ".png"), *bytes)) {
            ++written;
        }
    }
    return written;
}

std::optional<std::string> SlideOriginals::hashOf(const fs::path& file) {
    std::error_code error;
    fs::path absolute = fs::absolute(file, error);
    if (error) {
        return std::nullopt;
    }
    // "a/../deck.pptx" and "deck.pptx" share one entry this way. Links are not resolved in the
    // key, but stat follows them, so the attributes are the target's.
    const fs::path path = absolute.lexically_normal();
    struct stat info {};
    // Only a regular file: opening a FIFO would wait for a writer that may never come.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const Attributes attributes{static_cast<std::uintmax_t>(info.st_size), modifiedNs(info)};
    std::function<void(const fs::path&)> hook;
    {
        const std::lock_guard held(lock_);
        const auto found = hashes_.find(path.string());
        if (found != hashes_.end() && found->second.attributes == attributes) {
            return found->second.hash;
        }
        // Copied so that it can be called without the lock: a hook that itself called hashOf or
        // setReadHook would otherwise block on it.
        hook = readHook_;
    }
    if (hook) {
        hook(path);
    }
    // Read outside the lock: a large deck takes a while, and other files' lookups go on.
    auto digest = digestFile(path, attributes);
    if (!digest) {
        return std::nullopt;
    }
    // Two threads may miss at once and both read the file; the later one overwrites the entry,
    // which is sound because each stores its digest with the attributes it was checked against.
    const std::lock_guard held(lock_);
    hashes_[path.string()] = Memo{attributes, *digest};
    return digest;
}

std::optional<std::string> SlideOriginals::digestFile(const fs::path& path,
                                                      const Attributes& expected) {
    // The path may have turned into a FIFO since the stat in hashOf. O_NONBLOCK keeps open from
    // waiting on it, and the S_ISREG test below then refuses it.
    platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        return std::nullopt;
    }
    // Asks the open descriptor, not the path, so the answer is about the bytes being read.
    const auto attributesNow = [&]() -> std::optional<Attributes> {
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return std::nullopt;
        }
        return Attributes{static_cast<std::uintmax_t>(info.st_size), modifiedNs(info)};
    };
    // Replaced since its attributes were read: those attributes would memo other bytes.
    if (attributesNow() != expected) {
        return std::nullopt;
    }
    const auto digest = text::sha256OfFile(fd.get());
    // Written to while it was read: the digest belongs to no version of the file.
    if (!digest || attributesNow() != expected) {
        return std::nullopt;
    }
    return text::hexLower(*digest);
}

std::string SlideOriginals::hash(std::string_view bytes) {
    return text::sha256Hex(bytes);
}

std::optional<std::string> SlideOriginals::fitted(std::string_view picture) {
    const auto declared = PictureCodec::size(picture);
    if (!declared) {
        return std::nullopt;
    }
    // 1280x720 is kept as it is, while 1281x720 is decoded and scaled. Orientation does not matter
    // here, since a quarter turn leaves the longer side the same length.
    if (std::max(declared->width(), declared->height()) <= longestSide) {
        // Kept byte for byte, but never a PNG cut short: it would show as half a slide.
        if (!PictureProbe::soundPNG(picture)) {
            return std::nullopt;
        }
        return std::string(picture);
    }
    const auto image = PictureCodec::decode(picture);
    if (!image) {
        return std::nullopt;
    }
    // 4000x3000 becomes 1280x960. A 5000x4000 picture does not get this far: its 20,000,000 pixels
    // are over the limit in decode.
    return PictureCodec::png(
        image->scaled(longestSide, longestSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

std::optional<std::pair<int, int>> SlideOriginals::size(std::string_view picture) {
    const auto declared = PictureCodec::size(picture);
    if (!declared) {
        return std::nullopt;
    }
    return std::pair{declared->width(), declared->height()};
}

}  // namespace dorediz::agent
