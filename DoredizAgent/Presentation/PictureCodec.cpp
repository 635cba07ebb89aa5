/*
 * Reads picture bytes held by the caller into a size or an image, and writes an image back out as
 * PNG. decode calls size first, so the declared dimensions and the PNG check are settled before a
 * second Reader touches the pixels. No state is kept between calls.
 */
#include "DoredizAgent/Presentation/PictureCodec.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstdint>

namespace dorediz::agent {
namespace {

// The reader keeps pointing into `data`: it must outlive every use of the reader.
struct Reader {
    // The member order matters: buffer takes the address of bytes, and reader, destroyed first,
    // points to buffer.
    explicit Reader(std::string_view data)
        : bytes(QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()))),
          buffer(&bytes) {
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        reader.setAllocationLimit(PictureCodec::allocationLimitMB);
    }
    QByteArray bytes;
    QBuffer buffer;
    QImageReader reader;
};

bool fits(std::string_view data) {
    return !data.empty() && data.size() <= static_cast<std::size_t>(INT32_MAX);
}

// A PNG header with a side of 0: the PNG library would only complain on standard error.
bool emptyPNG(std::string_view data) {
    static constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
    // 24 bytes cover the signature (8), chunk length (4), type (4), width (4) and height (4),
    // which puts the type at 12 and the sides at 16 and 20.
    if (!data.starts_with(signature) || data.size() < 24 || data.substr(12, 4) != "IHDR") {
        return false;
    }
    // The explicit length 4 is needed: without it the view would end at the first zero byte.
    return data.substr(16, 4) == std::string_view("\0\0\0\0", 4) ||
           data.substr(20, 4) == std::string_view("\0\0\0\0", 4);
}

}  // namespace

std::optional<QSize> PictureCodec::size(std::string_view data) {
    if (!fits(data) || emptyPNG(data)) {
        return std::nullopt;
    }
    Reader r(data);
    const QSize size = r.reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0) {
        return std::nullopt;
    }
    return size;
}

std::optional<QImage> PictureCodec::decode(std::string_view data) {
    const auto declared = size(data);
    if (!declared ||
        static_cast<long long>(declared->width()) * declared->height() > maxPixels ||
        !PictureProbe::soundPNG(data)) {
        return std::nullopt;
    }
    Reader r(data);
    // A quarter turn swaps the sides, so the image may be 600x800 where size gave 800x600.
    r.reader.setAutoTransform(true);
    QImage image = r.reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

std::optional<std::string> PictureCodec::png(const QImage& image) {
    if (image.isNull()) {
        return std::nullopt;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return std::nullopt;
    }
    return bytes.toStdString();
}

}  // namespace dorediz::agent
