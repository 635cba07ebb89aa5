#pragma once

// Pictures for the tests, written as real files: plain encodings, a JPEG carrying an EXIF
// orientation, and damaged or lying files.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <filesystem>
#include <fstream>
#include <string>

namespace dorediz::camera::testing {

inline QByteArray encoded(const QImage& image, const char* format = "jpeg", int quality = 95) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

inline void writeBytes(const std::filesystem::path& path, const QByteArray& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.constData(), bytes.size());
}

// A JPEG of `image` with an APP1 EXIF block whose orientation tag is `orientation` (6: the
// viewer turns the stored picture 90° clockwise).
inline QByteArray withOrientation(const QByteArray& jpeg, int orientation) {
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray("MM\0\x2A\0\0\0\x08", 8);              // big-endian TIFF, IFD at 8
    exif += QByteArray("\0\x01", 2);                          // one entry
    exif += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);        // orientation, SHORT, count 1
    exif += char(0), exif += char(orientation), exif += QByteArray(2, '\0');
    exif += QByteArray(4, '\0');                              // no next IFD
    QByteArray segment("\xFF\xE1", 2);
    const int length = exif.size() + 2;
    segment += char(length >> 8), segment += char(length & 0xFF);
    segment += exif;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// The JPEG with its frame header claiming `width` × `height`.
inline QByteArray withClaimedSize(QByteArray jpeg, int width, int height) {
    for (int i = 2; i + 9 < jpeg.size(); ++i) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            jpeg[i + 5] = char(height >> 8), jpeg[i + 6] = char(height & 0xFF);
            jpeg[i + 7] = char(width >> 8), jpeg[i + 8] = char(width & 0xFF);
            break;
        }
    }
    return jpeg;
}

}  // namespace dorediz::camera::testing
