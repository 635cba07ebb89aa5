#include "overlay-host/Renderer/ScreencastFrame.h"

#include <libdeflate.h>
#include <png.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <csetjmp>
#include <cstring>

#include "platform/system/Base64.h"

namespace dorediz::overlay {

namespace {

constexpr int tileWidth = 64;  // pixels; 256 bytes of a row compared at once

// The filtered rows of the fast decoder, kept between frames of the decoding thread: fresh
// pages for every frame cost more than unfiltering them.
thread_local std::vector<std::uint8_t> filteredRows;

}  // namespace

namespace {

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > source->size - source->offset) {
        png_error(png, "truncated PNG");
    }
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

void warnNowhere(png_structp, png_const_charp) {}

// Straight alpha to premultiplied, rounding to nearest; opaque and clear pixels (nearly
// all of an overlay) take the short ways.
void premultiply(std::uint8_t* p, const std::uint8_t* end) {
    for (; p < end; p += 4) {
        const unsigned a = p[3];
        if (a == 255) {
            continue;
        }
        if (a == 0) {
            std::memset(p, 0, 4);
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const unsigned v = p[c] * a + 128;
            p[c] = static_cast<std::uint8_t>((v + (v >> 8)) >> 8);
        }
    }
}

// The libpng part, with nothing between its setjmp and a longjmp that has a destructor.
bool decodeInto(std::span<const std::uint8_t> bytes, std::size_t maxBytes, DecodedFrame& frame,
                std::vector<png_bytep>& rows, const char*& failure) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, warnNowhere);
    if (!png) {
        failure = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        failure = "out of memory";
        return false;
    }
    MemoryReader source{bytes.data(), bytes.size(), 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (!failure) {
            failure = "not a readable PNG";
        }
        return false;
    }
    png_set_read_fn(png, &source, readFromMemory);
#ifdef PNG_IGNORE_ADLER32
    // The bytes come straight from the browser over a local socket; inflating 8 MB of a
    // 1080p frame is the decoder's main cost, and its checksum a tenth of that.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width == 0 || height == 0 || static_cast<std::size_t>(width) * height * 4 > maxBytes) {
        failure = "frame too large";
        png_error(png, "frame too large");
    }
    // Whatever the colour type: 8-bit BGRA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * 4) {
        failure = "unexpected pixel layout";
        png_error(png, "unexpected pixel layout");
    }
    frame.width = static_cast<int>(width);
    frame.height = static_cast<int>(height);
    frame.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = frame.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::uint32_t bigEndian(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

inline std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes one row's filter in place; `prior` is the row above, already undone (zeros above
// the first row).
template <int bpp>
bool unfilterRow(int filter, std::uint8_t* __restrict row, const std::uint8_t* __restrict prior,
                 std::size_t bytes) {
    switch (filter) {
        case 0:
            return true;
        case 1:
            for (std::size_t i = bpp; i < bytes; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
            }
            return true;
        case 2: {
            // The browser's filter for every row: sixteen bytes at a time.
            typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
            std::size_t i = 0;
            for (; i + 16 <= bytes; i += 16) {
                Bytes16 a, b;
                std::memcpy(&a, row + i, 16);
                std::memcpy(&b, prior + i, 16);
                a += b;
                std::memcpy(row + i, &a, 16);
            }
            for (; i < bytes; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
            }
            return true;
        }
        case 3:
            for (std::size_t i = 0; i < bpp; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
            }
            for (std::size_t i = bpp; i < bytes; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
            }
            return true;
        case 4:
            for (std::size_t i = 0; i < bpp; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
            }
            for (std::size_t i = bpp; i < bytes; ++i) {
                row[i] = static_cast<std::uint8_t>(
                    row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
            }
            return true;
        default:
            return false;
    }
}

inline std::uint8_t premultiplied(unsigned c, unsigned a) {
    const unsigned v = c * a + 128;
    return static_cast<std::uint8_t>((v + (v >> 8)) >> 8);
}

// Straight RGBA to premultiplied BGRA, as premultiply() rounds; runs of clear or opaque
// pixels (nearly all of an overlay) go four at a time.
void rgbaToPremultipliedBgra(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
    std::size_t x = 0;
    while (x < pixels) {
        if (x + 4 <= pixels) {
            std::uint32_t v[4];
            std::memcpy(v, in + 4 * x, 16);
            const std::uint32_t alphaAnd = v[0] & v[1] & v[2] & v[3] & 0xff000000u;
            const std::uint32_t alphaOr = (v[0] | v[1] | v[2] | v[3]) & 0xff000000u;
            if (alphaOr == 0) {
                std::memset(out + 4 * x, 0, 16);
                x += 4;
                continue;
            }
            if (alphaAnd == 0xff000000u) {
                for (std::uint32_t& p : v) {
                    p = (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
                }
                std::memcpy(out + 4 * x, v, 16);
                x += 4;
                continue;
            }
        }
        for (const std::size_t end = std::min(pixels, x + 4); x < end; ++x) {
            const std::uint8_t* p = in + 4 * x;
            std::uint8_t* q = out + 4 * x;
            const unsigned a = p[3];
            if (a == 255) {
                q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
            } else if (a == 0) {
                std::memset(q, 0, 4);
            } else {
                q[0] = premultiplied(p[2], a);
                q[1] = premultiplied(p[1], a);
                q[2] = premultiplied(p[0], a);
                q[3] = static_cast<std::uint8_t>(a);
            }
        }
    }
}

// Whether `bytes` bytes at `p` are all zero; stops at the first that is not.
bool allZero(const std::uint8_t* p, std::size_t bytes) {
    std::size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        std::uint64_t v[4];
        std::memcpy(v, p + i, 32);
        if ((v[0] | v[1] | v[2] | v[3]) != 0) {
            return false;
        }
    }
    for (; i < bytes; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

#if defined(__x86_64__)

// The same, eight pixels at a time: every pixel through the rounding above in 16-bit lanes
// (c × a + 128 and what is added to it stay below 65536), the alpha lane multiplied by 255,
// which leaves it as it is. The rest, under eight, as above.
// Four pixels in 16-bit lanes, each channel times its pixel's alpha (the alpha times 255).
__attribute__((target("avx2"))) inline __m256i premultipliedLanes(__m256i c) {
    __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(c, 0xff), 0xff);
    a = _mm256_blend_epi16(a, _mm256_set1_epi16(255), 0x88);
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(c, a), _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

__attribute__((target("avx2"))) void rgbaToPremultipliedBgraAvx2(const std::uint8_t* in,
                                                                  std::uint8_t* out,
                                                                  std::size_t pixels) {
    const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    const __m256i swapRedBlue = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12,
                                                 15, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13,
                                                 12, 15);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t x = 0;
    for (; x + 8 <= pixels; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * x));
        const __m256i alpha = _mm256_and_si256(v, alphaMask);
        __m256i result;
        if (_mm256_testz_si256(alpha, alpha)) {
            result = zero;
        } else if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, alphaMask)) == -1) {
            result = _mm256_shuffle_epi8(v, swapRedBlue);
        } else {
            const __m256i low = premultipliedLanes(_mm256_unpacklo_epi8(v, zero));
            const __m256i high = premultipliedLanes(_mm256_unpackhi_epi8(v, zero));
            result = _mm256_shuffle_epi8(_mm256_packus_epi16(low, high), swapRedBlue);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), result);
    }
    rgbaToPremultipliedBgra(in + 4 * x, out + 4 * x, pixels - x);
}

#endif

void convertRow(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        rgbaToPremultipliedBgraAvx2(in, out, pixels);
        return;
    }
#endif
    rgbaToPremultipliedBgra(in, out, pixels);
}

enum class Fast { decoded, failed, notHandled };

// The browser's own layout (8-bit RGBA or RGB, not interlaced) read directly: chunks
// walked once, the image data inflated in one call into a buffer of exactly the size the
// header implies, each row unfiltered and turned into BGRA. Anything else is left to
// libpng. Critical chunks have their checksums checked, as libpng does.
Fast decodeFast(std::span<const std::uint8_t> bytes, std::size_t maxBytes, DecodedFrame& frame,
                const char*& failure) {
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < 8 + 25 || std::memcmp(bytes.data(), signature, 8) != 0 ||
        std::memcmp(bytes.data() + 12, "IHDR", 4) != 0 || bigEndian(bytes.data() + 8) != 13) {
        return Fast::notHandled;
    }
    const std::uint8_t* header = bytes.data() + 16;
    const std::uint32_t width = bigEndian(header);
    const std::uint32_t height = bigEndian(header + 4);
    const int depth = header[8];
    const int colour = header[9];
    if (depth != 8 || (colour != 6 && colour != 2) || header[10] != 0 || header[11] != 0 ||
        header[12] != 0 || width == 0 || height == 0 || width > 0x7fffffff ||
        height > 0x7fffffff) {
        return Fast::notHandled;
    }
    if (static_cast<std::size_t>(width) * height * 4 > maxBytes) {
        failure = "frame too large";
        return Fast::failed;
    }
    const std::size_t bpp = colour == 6 ? 4 : 3;
    const std::size_t rowBytes = width * bpp;

    // Walk the chunks; several image data chunks are joined (the browser sends one).
    std::span<const std::uint8_t> data;
    std::vector<std::uint8_t> joined;
    bool ended = false;
    bool severalData = false;
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const std::uint32_t length = bigEndian(bytes.data() + at);
        if (length > 0x7fffffff || length > bytes.size() - at - 12) {
            break;
        }
        const std::uint8_t* type = bytes.data() + at + 4;
        const std::uint8_t* body = type + 4;
        const bool critical = (type[0] & 0x20) == 0;
        if (critical) {
            const std::uint32_t sum = bigEndian(body + length);
            if (libdeflate_crc32(0, type, length + 4) != sum) {
                failure = "not a readable PNG";
                return Fast::failed;
            }
        }
        if (std::memcmp(type, "IDAT", 4) == 0) {
            if (data.empty() && !severalData) {
                data = {body, length};
            } else {
                if (!severalData) {
                    joined.assign(data.begin(), data.end());
                    severalData = true;
                }
                joined.insert(joined.end(), body, body + length);
            }
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
            break;
        } else if (std::memcmp(type, "tRNS", 4) == 0 || (critical && at != 8)) {
            // A transparent colour (which libpng turns into alpha) or a critical chunk this
            // reader does not know.
            return Fast::notHandled;
        }
        at += 12 + length;
    }
    if (severalData) {
        data = joined;
    }
    if (!ended || data.empty()) {
        failure = "not a readable PNG";
        return Fast::failed;
    }

    const std::size_t filtered = height * (rowBytes + 1);
    std::vector<std::uint8_t>& raw = filteredRows;
    if (raw.size() < filtered || raw.size() > 2 * filtered) {
        raw.assign(filtered, 0);
    }
    struct Decompressor {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Decompressor() { libdeflate_free_decompressor(d); }
    };
    thread_local Decompressor decompressor;
    if (!decompressor.d) {
        failure = "out of memory";
        return Fast::failed;
    }
    // Without a length out, anything but exactly the expected size is an error.
    if (libdeflate_zlib_decompress(decompressor.d, data.data(), data.size(), raw.data(),
                                   filtered, nullptr) != LIBDEFLATE_SUCCESS) {
        failure = "not a readable PNG";
        return Fast::failed;
    }

    frame.width = static_cast<int>(width);
    frame.height = static_cast<int>(height);
    frame.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    const std::vector<std::uint8_t> zeros(rowBytes, 0);
    const std::uint8_t* prior = zeros.data();
    bool priorClear = true;  // the row above is all zero bytes
    frame.clearRows.assign(height, 0);
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = raw.data() + y * (rowBytes + 1);
        const int filter = row[0];
        ++row;
        std::uint8_t* out = frame.pixels.data() + y * width * 4;
        if (bpp == 4 && priorClear && filter <= 4 && allZero(row, rowBytes)) {
            // Zeros under zeros stay zeros whatever the filter: a clear row, most of an
            // overlay.
            std::memset(out, 0, rowBytes);
            frame.clearRows[y] = 1;
            prior = row;
            continue;
        }
        const bool ok = bpp == 4 ? unfilterRow<4>(filter, row, prior, rowBytes)
                                 : unfilterRow<3>(filter, row, prior, rowBytes);
        if (!ok) {
            failure = "not a readable PNG";
            return Fast::failed;
        }
        priorClear = bpp == 4 && allZero(row, rowBytes);
        if (bpp == 4) {
            convertRow(row, out, width);
        } else {
            for (std::size_t x = 0; x < width; ++x) {
                out[4 * x] = row[3 * x + 2];
                out[4 * x + 1] = row[3 * x + 1];
                out[4 * x + 2] = row[3 * x];
                out[4 * x + 3] = 0xFF;
            }
        }
        prior = row;
    }
    return Fast::decoded;
}

}  // namespace

std::optional<std::pair<int, int>> ScreencastPngSize(std::string_view base64) {
    // The signature, the header's length and name, its width and height: 24 bytes, 32
    // characters.
    if (base64.size() < 32) {
        return std::nullopt;
    }
    const auto bytes = platform::decodeBase64(base64.substr(0, 32));
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!bytes || bytes->size() != 24 || std::memcmp(bytes->data(), signature, 8) != 0 ||
        std::memcmp(bytes->data() + 12, "IHDR", 4) != 0) {
        return std::nullopt;
    }
    const std::uint32_t width = bigEndian(bytes->data() + 16);
    const std::uint32_t height = bigEndian(bytes->data() + 20);
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff) {
        return std::nullopt;
    }
    return std::pair<int, int>(static_cast<int>(width), static_cast<int>(height));
}

void ReleaseScreencastDecodeBuffers() {
    std::vector<std::uint8_t>().swap(filteredRows);
}

std::optional<DecodedFrame> DecodeScreencastPng(std::span<const std::uint8_t> png,
                                                std::size_t maxBytes, std::string* error,
                                                PngDecoder decoder,
                                                std::vector<std::uint8_t> storage) {
    DecodedFrame frame;
    frame.pixels = std::move(storage);
    std::vector<png_bytep> rows;
    const char* failure = nullptr;
    const Fast fast =
        decoder == PngDecoder::fast ? decodeFast(png, maxBytes, frame, failure) : Fast::notHandled;
    if (fast == Fast::decoded) {
        return frame;  // premultiplied as it was unpacked
    }
    if (fast == Fast::failed || !decodeInto(png, maxBytes, frame, rows, failure)) {
        if (error) {
            *error = failure ? failure : "not a readable PNG";
        }
        return std::nullopt;
    }
    premultiply(frame.pixels.data(), frame.pixels.data() + frame.pixels.size());
    return frame;
}

OverlayFrameRect FrameDamage(const DecodedFrame* previous, const DecodedFrame& current) {
    const OverlayFrameRect whole{0, 0, current.width, current.height};
    if (!previous || previous->width != current.width || previous->height != current.height ||
        previous->pixels.size() != current.pixels.size()) {
        return whole;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(current.width) * 4;
    int top = -1;
    int bottom = -1;
    int left = current.width;
    int right = 0;
    const bool flagged = previous->clearRows.size() == static_cast<std::size_t>(current.height) &&
                         current.clearRows.size() == static_cast<std::size_t>(current.height);
    for (int y = 0; y < current.height; ++y) {
        if (flagged && previous->clearRows[y] && current.clearRows[y]) {
            continue;
        }
        const std::uint8_t* a = previous->pixels.data() + y * rowBytes;
        const std::uint8_t* b = current.pixels.data() + y * rowBytes;
        if (std::memcmp(a, b, rowBytes) == 0) {
            continue;
        }
        if (top < 0) {
            top = y;
        }
        bottom = y;
        // Only the tiles outside the columns known to differ need a look.
        for (int x = 0; x < left; x += tileWidth) {
            const int span = std::min(tileWidth, current.width - x);
            if (std::memcmp(a + x * 4, b + x * 4, static_cast<std::size_t>(span) * 4) != 0) {
                left = x;
                break;
            }
        }
        for (int x = (current.width - 1) / tileWidth * tileWidth; x >= right; x -= tileWidth) {
            const int span = std::min(tileWidth, current.width - x);
            if (std::memcmp(a + x * 4, b + x * 4, static_cast<std::size_t>(span) * 4) != 0) {
                right = x + span;
                break;
            }
        }
    }
    if (top < 0) {
        return {};
    }
    return {left, top, right - left, bottom - top + 1};
}

}  // namespace dorediz::overlay
