#pragma once

// Encoded pictures for the paste tests, as another application would put them on the
// clipboard.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

namespace dorediz::views::testing {

inline QByteArray encoded(const char* format, QSize size = {64, 48}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

// A small BMP whose header claims 60,000 x 60,000 pixels.
inline QByteArray hugeClaimingBMP() {
    QByteArray bmp = encoded("BMP", {4, 4});
    for (int at : {18, 22}) {  // width and height in the info header, little-endian
        bmp[at] = char(0x60);
        bmp[at + 1] = char(0xEA);
        bmp[at + 2] = 0;
        bmp[at + 3] = 0;
    }
    return bmp;
}

}  // namespace dorediz::views::testing
