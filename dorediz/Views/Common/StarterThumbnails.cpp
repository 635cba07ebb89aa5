/*
 * Turns a starter id and a preset into a picture: the pair becomes a file name, which is looked up
 * in a process-wide map and, on a miss, read from the resource folder and decoded. File size and
 * picture dimensions are bounded separately, since a small compressed file can unfold into a very
 * large image.
 */
#include "dorediz/Views/Common/StarterThumbnails.h"

#include <QBuffer>
#include <QImageReader>

#include <map>
#include <string>

#include "DoredizAgent/Tools/Starters.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Folders.h"

namespace dorediz::views {

std::filesystem::path StarterThumbnails::folder() {
    return platform::Folders::resources() / "thumbnails";
}

std::optional<QImage> StarterThumbnails::load(const std::filesystem::path& file) {
    const std::optional<std::string> bytes = platform::AtomicFile::read(file, maxFileBytes);
    if (!bytes) {
        return std::nullopt;
    }
    // fromRawData does not copy, so bytes has to outlive data, buffer and the reader. The decoded
    // QImage owns its pixels and may leave the function.
    QByteArray data = QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // The header's size is checked before any pixel is decoded.
    const QSize size = reader.size();
    // Each side is limited by itself: 2048 × 2048 passes, 2049 × 1 does not. An unreadable header
    // gives an invalid size and ends here too.
    if (!size.isValid() || size.width() > maxSide || size.height() > maxSide) {
        return std::nullopt;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

std::optional<QImage> StarterThumbnails::image(std::string_view id, std::string_view preset) {
    platform::MainThread::assertCurrent("StarterThumbnails::image");
    // The map has no lock; the main-thread assertion above is what guards it.
    static std::map<std::string, QImage, std::less<>> cache;
    const std::string name = agent::Starters::thumbnailName(id, preset);
    if (auto found = cache.find(name); found != cache.end()) {
        // QImage shares its pixels between copies until one is modified, so a hit is cheap and a
        // caller's edits do not reach the cache.
        return found->second;
    }
    std::optional<QImage> loaded = load(folder() / (name + ".png"));
    if (loaded) {
        cache.emplace(name, *loaded);
    }
    return loaded;
}

}  // namespace dorediz::views
