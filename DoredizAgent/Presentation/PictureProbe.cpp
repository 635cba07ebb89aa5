#include "DoredizAgent/Presentation/PictureProbe.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

namespace dorediz::agent {
namespace {

constexpr int thumbnailSide = 48;

}  // namespace

std::optional<PictureProbe::Result> PictureProbe::probe(std::string_view data) {
    if (data.empty() || data.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::nullopt;
    }
    QByteArray bytes = QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // Refuse decode bombs before any pixel is allocated.
    if (!size.isValid() || size.isEmpty() ||
        static_cast<long long>(size.width()) * size.height() > maxPixels) {
        return std::nullopt;
    }
    // Shrunk to fit, never enlarged.
    QSize thumb = size;
    if (size.width() > thumbnailSide || size.height() > thumbnailSide) {
        thumb =
            size.scaled(thumbnailSide, thumbnailSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    if (reader.supportsOption(QImageIOHandler::ScaledSize)) {
        reader.setScaledSize(thumb);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    if (image.size() != thumb) {
        image = image.scaled(thumb, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    image = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) {
        return std::nullopt;
    }
    double sum = 0;
    long long opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const uchar* px = row + 4 * x;
            const int alpha = px[3];
            if (alpha > 128) {
                sum += static_cast<double>(px[0] + px[1] + px[2]) / (alpha * 3.0);
                ++opaque;
            }
        }
    }
    if (opaque == 0) {
        return std::nullopt;
    }
    const double pixels = static_cast<double>(image.width()) * image.height();
    return Result{sum / static_cast<double>(opaque), 1 - static_cast<double>(opaque) / pixels};
}

}  // namespace dorediz::agent
