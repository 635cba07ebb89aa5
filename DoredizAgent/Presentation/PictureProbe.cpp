/*
 * Measures the mean lightness and transparent share of a picture on a thumbnail, and checks a
 * PNG's structure by hand before a decoder sees it. probe runs soundPNG first, then reads the size
 * from the header, and only then decodes. soundPNG walks the chunks once and inflates the image
 * data into a small buffer whose content is counted and dropped, so its memory does not grow with
 * the picture. The message handler serves the whole process, while a per-thread flag decides what
 * it drops.
 */
#include "DoredizAgent/Presentation/PictureProbe.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QtGlobal>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

namespace dorediz::agent {
namespace {

// Also bounds the measuring loop in probe to 48 * 48 = 2304 pixels, whatever the picture's size.
constexpr int thumbnailSide = 48;

// The image decoders complain about damaged pictures through Qt's log ("libpng error: IDAT:
// CRC error"). A damaged picture in a deck is an answer (it scores nothing), not something to
// print, so messages raised on a thread while it probes are dropped; all others pass on.
thread_local bool probing = false;
// Stays null until the first QuietDecoding has stored what qInstallMessageHandler gave back.
QtMessageHandler previousHandler = nullptr;

void quietWhileProbing(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // A fatal message passes even while probing: Qt ends the process after it, and its text tells
    // why.
    if (probing && type != QtFatalMsg) {
        return;
    }
    if (previousHandler) {
        previousHandler(type, context, text);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    }
}

// The handler is installed by the first object and stays for the life of the process; an object
// only sets and clears its own thread's flag. Objects must not be nested on one thread, because
// the inner destructor would clear the flag for the outer one too.
class QuietDecoding {
  public:
    QuietDecoding() {
        static std::once_flag installed;
        std::call_once(installed,
                       [] { previousHandler = qInstallMessageHandler(quietWhileProbing); });
        probing = true;
    }
    ~QuietDecoding() { probing = false; }
    QuietDecoding(const QuietDecoding&) = delete;
    QuietDecoding& operator=(const QuietDecoding&) = delete;
};

// Big-endian, as PNG stores its numbers: 00 00 01 00 gives 256. The caller must have checked that
// at + 4 bytes exist. The step through unsigned char keeps a byte such as 0x89 from being
// sign-extended where char is signed.
std::uint32_t be32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

}  // namespace

// Checks the chunk layout and checksums, the header, and that the compressed image data
// inflates to at least the rows the header promises, each led by a valid filter byte.
bool PictureProbe::soundPNG(std::string_view b) {
    static constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
    if (!b.starts_with(signature)) {
        return true;
    }
    std::size_t at = signature.size();
    std::uint32_t width = 0, height = 0;
    int depth = 0, colorType = -1, interlace = 0;
    bool palette = false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return false;
    }
    // Frees zlib's state on each of the returns below.
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    // The rows the header promises: per interlace pass, count rows of (1 + bytes) each.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;
    // Where the inflated data stands: segment indexes rows, rowsLeft counts the rows of that
    // segment whose filter byte has not come yet, and rowLeft counts the bytes still due in the
    // current row.
    std::size_t segment = 0;
    std::uint64_t rowLeft = 0, rowsLeft = 0;
    bool streamEnded = false;
    bool seenHeader = false;
    // Counts inflated bytes against rows without keeping them; the position lives outside the
    // lambda because a row may straddle two calls. A 2x2 RGB picture of depth 8 has rows {2, 6}: a
    // filter byte sets rowLeft to 6 and rowsLeft to 1, six bytes follow, the next filter byte
    // brings rowsLeft to 0, and after six more bytes segment becomes 1 and the picture is complete
    // at 14 bytes.
    const auto consume = [&](const unsigned char* p, std::size_t n) {
        for (std::size_t i = 0; i < n;) {
            if (segment == rows.size()) {
                return true;  // extra data is only a warning
            }
            if (rowLeft == 0) {
                if (p[i] > 4) {
                    return false;  // no such filter
                }
                rowLeft = rows[segment].second;
                ++i;
                if (--rowsLeft == 0 && rowLeft == 0) {
                    ++segment;
                    rowsLeft = segment < rows.size() ? rows[segment].first : 0;
                }
                continue;
            }
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(rowLeft, n - i));
            rowLeft -= take;
            i += take;
            if (rowLeft == 0 && rowsLeft == 0) {
                ++segment;
                rowsLeft = segment < rows.size() ? rows[segment].first : 0;
            }
        }
        return true;
    };
    for (;;) {
        // A chunk takes at least 12 bytes: length, type and checksum of 4 each. Data that stops
        // before IEND ends here.
        if (at + 12 > b.size()) {
            return false;
        }
        const std::uint32_t length = be32(b, at);
        // The check above keeps this subtraction from wrapping below 0.
        if (length > b.size() - at - 12) {
            return false;
        }
        const std::string_view type = b.substr(at + 4, 4);
        const std::string_view body = b.substr(at + 8, length);
        // The checksum covers the type and the body but not the length field, hence the start at +
        // 4 and the length + 4 bytes.
        const auto crc = ::crc32(::crc32(0L, nullptr, 0),
                                 reinterpret_cast<const Bytef*>(b.data() + at + 4), length + 4);
        if (static_cast<std::uint32_t>(crc) != be32(b, at + 8 + length)) {
            return false;
        }
        // Moved on before the branches, so that each continue below goes to the next chunk.
        at += 12 + length;
        // The first chunk must be a header of 13 bytes, which makes body[0] to body[12] readable.
        // A second IHDR falls through to the last branch and is refused.
        if (!seenHeader) {
            if (type != "IHDR" || length != 13) {
                return false;
            }
            seenHeader = true;
            width = be32(body, 0);
            height = be32(body, 4);
            depth = static_cast<unsigned char>(body[8]);
            colorType = static_cast<unsigned char>(body[9]);
            interlace = static_cast<unsigned char>(body[12]);
            int channels = 0;
            // Samples per pixel: grey 1, RGB 3, palette index 1, grey with alpha 2, RGBA 4.
            switch (colorType) {
                case 0:
                    channels = 1;
                    break;
                case 2:
                    channels = 3;
                    break;
                case 3:
                    channels = 1;
                    break;
                case 4:
                    channels = 2;
                    break;
                case 6:
                    channels = 4;
                    break;
                default:
                    return false;
            }
            const bool depthOk =
                colorType == 0
                    ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)
                : colorType == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8)
                                 : (depth == 8 || depth == 16);
            if (!depthOk || width == 0 || height == 0 || interlace > 1 || body[10] != 0 ||
                body[11] != 0 || static_cast<long long>(width) * height > PictureProbe::maxPixels) {
                return false;
            }
            const std::uint64_t bits = static_cast<std::uint64_t>(channels) * depth;
            // Rounded up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
            const auto rowBytes = [&](std::uint64_t w) { return (w * bits + 7) / 8; };
            if (interlace == 0) {
                rows.emplace_back(height, rowBytes(width));
            } else {
                // The seven Adam7 passes as first column, first row, column step and row step.
                static constexpr int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                     {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                     {0, 1, 1, 2}};
                for (const auto& pass : passes) {
                    // Columns of this pass, rounded up: width 5 in the second pass gives (5 - 4 +
                    // 8 - 1) / 8 = 1. Width 4 has no column there, and the comparison keeps the
                    // unsigned subtraction from wrapping. A pass without columns or rows has no
                    // filter bytes either, so it must not be added to rows.
                    const std::uint64_t pw = width > static_cast<std::uint32_t>(pass[0])
                                                 ? (width - pass[0] + pass[2] - 1) / pass[2]
                                                 : 0;
                    const std::uint64_t ph = height > static_cast<std::uint32_t>(pass[1])
                                                 ? (height - pass[1] + pass[3] - 1) / pass[3]
                                                 : 0;
                    if (pw > 0 && ph > 0) {
                        rows.emplace_back(ph, rowBytes(pw));
                    }
                }
            }
            // rows has an entry here: both sides are above 0, and the first pass starts at column
            // 0, row 0.
            rowsLeft = rows.front().first;
            continue;
        }
        if (type == "IEND") {
            break;
        }
        if (type == "PLTE") {
            // Entries are 3 bytes each and at most 256 in number, hence 768.
            if (length % 3 != 0 || length == 0 || length > 768) {
                return false;
            }
            palette = true;
        } else if (type == "IDAT") {
            if (colorType == 3 && !palette) {
                return false;
            }
            if (streamEnded) {
                continue;  // extra data is only a warning
            }
            // The image data is one zlib stream cut into chunks at arbitrary bytes, so z carries
            // on from the previous IDAT and only its input is replaced. The const_cast serves
            // zlib's field type; inflate does not write to its input.
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
            z.avail_in = static_cast<uInt>(body.size());
            unsigned char out[16384];
            // Until this chunk's input is used and no output is left pending.
            do {
                z.next_out = out;
                z.avail_out = sizeof out;
                const int rc = inflate(&z, Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                    return false;
                }
                if (!consume(out, sizeof out - z.avail_out)) {
                    return false;
                }
                streamEnded = rc == Z_STREAM_END;
                // Comes up for an empty IDAT, or when the round before filled out exactly and
                // nothing was pending. It is not an error of the stream.
                if (rc == Z_BUF_ERROR) {
                    break;  // no progress possible without more input
                }
            } while ((z.avail_in > 0 || z.avail_out == 0) && !streamEnded);
        } else if (!(type[0] & 0x20)) {
            // Bit 0x20 is the case of the first letter: "tEXt" has it set and is skipped, while a
            // type starting with a capital must be understood.
            return false;  // an unknown critical chunk
        }
    }
    return seenHeader && segment == rows.size();
}

std::optional<PictureProbe::Result> PictureProbe::probe(std::string_view data) {
    if (data.empty() || data.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::nullopt;
    }
    if (!soundPNG(data)) {
        return std::nullopt;
    }
    // Must be made before the reader, whose first look at the header can already log.
    const QuietDecoding quiet;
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
        // 960x540 becomes 48x27. 4800x10 would become 48x0, which expandedTo lifts to 48x1.
        thumb =
            size.scaled(thumbnailSide, thumbnailSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    // A plugin with this option can scale while it decodes; for the others the picture is read in
    // full and scaled below.
    if (reader.supportsOption(QImageIOHandler::ScaledSize)) {
        reader.setScaledSize(thumb);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    // The aspect ratio is ignored because thumb already carries it.
    if (image.size() != thumb) {
        image = image.scaled(thumb, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // This format fixes the byte order as red, green, blue, alpha on every platform, which the px
    // indexes below rely on.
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
                // Dividing by alpha undoes the premultiplication: a pixel stored as 200, 0, 0 with
                // alpha 200 counts 200 / 600 = 0.33. The test above also keeps the divisor from
                // being 0.
                sum += static_cast<double>(px[0] + px[1] + px[2]) / (alpha * 3.0);
                ++opaque;
            }
        }
    }
    // Without a counted pixel there is no mean, and the division below would be by 0.
    if (opaque == 0) {
        return std::nullopt;
    }
    // With 324 counted pixels on a 48x27 thumbnail (1296), the clear share is 1 - 0.25 = 0.75.
    const double pixels = static_cast<double>(image.width()) * image.height();
    return Result{sum / static_cast<double>(opaque), 1 - static_cast<double>(opaque) / pixels};
}

}  // namespace dorediz::agent
