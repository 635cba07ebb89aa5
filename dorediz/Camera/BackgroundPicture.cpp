#include "dorediz/Camera/BackgroundPicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "DoredizCore/Control/DoredizControlFolder.h"
#include "DoredizCore/Pipeline/FrameResizeStage.h"
#include "platform/system/Uuid.h"

namespace dorediz::camera {
namespace {

namespace fs = std::filesystem;
using Kind = BackgroundPicture::ImportError::Kind;

[[noreturn]] void fail(Kind kind) {
    throw BackgroundPicture::ImportError(kind);
}

bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

// The whole file, read once with a bound; only regular files (a FIFO would never end).
QByteArray readSource(const fs::path& from) {
    std::error_code error;
    if (!fs::is_regular_file(from, error)) {
        fail(Kind::unreadable);
    }
    QFile file(QString::fromStdString(from.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        fail(Kind::unreadable);
    }
    QByteArray bytes = file.read(BackgroundPicture::maxFileBytes + 1);
    if (bytes.isEmpty() || bytes.size() > BackgroundPicture::maxFileBytes) {
        fail(Kind::unreadable);
    }
    return bytes;
}

// The decoder pads a JPEG that ends early with grey, so the first picture must reach its own
// end marker. Its segments are walked from the start; inside a scan a marker byte is followed
// by a stuffed zero, a restart or the next marker. Whatever follows the end marker (the video
// of a phone's motion photo) is not looked at. One pass over the bytes.
bool jpegComplete(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return false;
    }
    bool scanned = false;  // a scan's header was read: entropy-coded data follows
    qsizetype at = 2;
    while (at < size) {
        if (scanned && data[at] != 0xFF) {
            ++at;
            continue;
        }
        if (data[at] != 0xFF) {
            return false;  // between segments only markers belong
        }
        while (at < size && data[at] == 0xFF) {
            ++at;  // fill bytes
        }
        if (at >= size) {
            return false;
        }
        const unsigned char marker = data[at++];
        if (marker == 0xD9) {
            return scanned;
        }
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            if (!scanned && marker == 0x00) {
                return false;
            }
            continue;  // a stuffed byte, a restart, or TEM: no length follows
        }
        if (marker == 0xD8) {
            return false;  // another picture starts inside this one
        }
        if (at + 2 > size) {
            return false;
        }
        const qsizetype length = (qsizetype(data[at]) << 8) | data[at + 1];
        if (length < 2 || at + length > size) {
            return false;
        }
        at += length;
        scanned = scanned || marker == 0xDA;
    }
    return false;
}

// The size to decode at, in the file's own orientation: just enough to cover the frame when
// the picture is larger, never beyond the longest-side limit.
QSize decodeSize(QSize stored, bool swapped) {
    const QSize upright = swapped ? stored.transposed() : stored;
    const core::AspectFill fill = core::AspectFill::placement(upright.width(), upright.height(),
                                                              BackgroundPicture::width, BackgroundPicture::height);
    double scale = std::min(fill.scale, 1.0);
    const int longest = std::max(upright.width(), upright.height());
    if (longest * scale > BackgroundPicture::maxDecodedSide) {
        scale = static_cast<double>(BackgroundPicture::maxDecodedSide) / longest;
    }
    if (scale >= 1) {
        return {};
    }
    const QSize size(std::max(1, static_cast<int>(std::lround(stored.width() * scale))),
                     std::max(1, static_cast<int>(std::lround(stored.height() * scale))));
    return size;
}

QImage decode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (!reader.canRead()) {
        fail(Kind::unreadable);
    }
    const QSize stored = reader.size();
    if (stored.isValid()) {
        if (static_cast<std::int64_t>(stored.width()) * stored.height() > BackgroundPicture::maxSourcePixels) {
            fail(Kind::unreadable);
        }
        const bool swapped = reader.transformation() & QImageIOHandler::TransformationRotate90;
        if (const QSize size = decodeSize(stored, swapped); size.isValid()) {
            reader.setScaledSize(size);
        }
    }
    if (reader.format() == "jpeg" && !jpegComplete(bytes)) {
        fail(Kind::unreadable);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        fail(Kind::unreadable);
    }
    if (std::max(image.width(), image.height()) > BackgroundPicture::maxDecodedSide) {
        image = image.scaled(QSize(BackgroundPicture::maxDecodedSide, BackgroundPicture::maxDecodedSide),
                             Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
        image.convertToColorSpace(QColorSpace::SRgb);
    }
    return image;
}

// The picture covering the frame, centred, the overflow cut equally on both sides.
QImage frame(const QImage& picture) {
    QImage canvas(BackgroundPicture::width, BackgroundPicture::height, QImage::Format_RGB32);
    if (canvas.isNull()) {
        fail(Kind::unwritable);
    }
    canvas.fill(Qt::black);
    canvas.setColorSpace(QColorSpace(QColorSpace::SRgb));
    const core::AspectFill fill = core::AspectFill::placement(picture.width(), picture.height(),
                                                              BackgroundPicture::width, BackgroundPicture::height);
    const QSize drawn(static_cast<int>(std::lround(picture.width() * fill.scale)),
                      static_cast<int>(std::lround(picture.height() * fill.scale)));
    // Scaled apart from the painter: QImage's smooth scaling averages when shrinking.
    const QImage scaled =
        drawn == picture.size() ? picture : picture.scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) {
        fail(Kind::unwritable);
    }
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QPointF(fill.originX, fill.originY), scaled);
    painter.end();
    return canvas;
}

std::string newName() {
    std::string id = platform::makeUuid().substr(0, 8);
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
    return "picture-" + id + ".jpg";
}

}  // namespace

BackgroundPicture::ImportError::ImportError(Kind kind) : std::runtime_error(std::string(description(kind))), kind_(kind) {}

std::string_view BackgroundPicture::ImportError::description(Kind kind) {
    switch (kind) {
        case Kind::unreadable: return "dorediz can\u2019t read that picture.";
        case Kind::unwritable: return "dorediz couldn\u2019t save the picture.";
    }
    return {};
}

fs::path BackgroundPicture::defaultFolder() {
    return core::DoredizControlFolder::backgroundDirectoryURL();
}

std::string BackgroundPicture::importPicture(const fs::path& from, const fs::path& folder) {
    const QImage picture = decode(readSource(from));
    const QImage canvas = frame(picture);

    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(folder, error))) {
        fail(Kind::unwritable);
    }
    fs::create_directories(folder);
    const std::string name = newName();
    // Written aside and renamed, so the camera service never reads half a picture.
    QSaveFile file(QString::fromStdString((folder / name).string()));
    if (!file.open(QIODevice::WriteOnly)) {
        fail(Kind::unwritable);
    }
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(canvas)) {
        file.cancelWriting();
        fail(Kind::unwritable);
    }
    if (!file.commit()) {
        fail(Kind::unwritable);
    }
    removeAll(name, folder);
    return name;
}

std::optional<fs::path> BackgroundPicture::url(const std::optional<std::string>& name, const fs::path& folder) {
    if (!name || !plainName(*name)) {
        return std::nullopt;
    }
    fs::path path = folder / *name;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) {
        return std::nullopt;
    }
    return path;
}

void BackgroundPicture::removeAll(const std::optional<std::string>& keep, const fs::path& folder) {
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(folder, error))) {
        return;
    }
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!keep || it->path().filename().string() != *keep) {
            doomed.push_back(it->path());
        }
    }
    for (const fs::path& path : doomed) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

std::string BackgroundPictureImport::importPicture(const fs::path& from, const fs::path& backgroundFolder) {
    return BackgroundPicture::importPicture(from, backgroundFolder);
}

}  // namespace dorediz::camera
