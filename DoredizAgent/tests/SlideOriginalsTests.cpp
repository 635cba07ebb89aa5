// The slide-original store on a real folder, with pictures made by Qt's own writers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <QBuffer>
#include <QImage>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "DoredizAgent/Presentation/SlideOriginals.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// Encodes in memory through a buffer that writes into `bytes`. A quality of -1 leaves the choice
// to Qt's writer for that format. The conversion at the end goes by length, so zero bytes inside
// the picture survive.
std::string encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, quality));
    return bytes.toStdString();
}

std::string picture(int width, int height, const char* format, QColor colour = Qt::darkCyan) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return encoded(image, format);
}

// No format is passed, so Qt recognises it from the bytes. That matters because the store names
// files .png even when they hold a JPEG or a BMP.
QImage decoded(const std::string& bytes) {
    return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                            static_cast<int>(bytes.size()));
}

// Appends the highest byte first, as PNG wants its numbers: 400 is 0x00000190 and comes out as 00
// 00 01 90.
void putBE32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((v >> shift) & 0xFF);
    }
}

// PNG's length field counts the body alone, while the checksum covers the type and the body. That
// is why the two are joined before crc32 runs.
void chunk(std::string& out, std::string_view type, std::string_view body) {
    putBE32(out, static_cast<std::uint32_t>(body.size()));
    std::string typed = std::string(type) + std::string(body);
    out += typed;
    putBE32(out, static_cast<std::uint32_t>(
                     ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// A PNG whose header declares any size, with a little image data that never fills it.
std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    putBE32(header, width);
    putBE32(header, height);
    // The explicit length of 5 is needed because the literal holds zero bytes; without it the
    // string would end after the first two.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    chunk(png, "IHDR", header);
    // Too little for even one row of the larger claims: a row of 5,000 RGB pixels takes 15,001
    // bytes with its filter byte, against 4,096 here.
    const std::string rows(4096, '\0');
    // Goes in as the room available and comes back from compress as the bytes used, so the string
    // is cut to it afterwards. Unused room would otherwise end up in the chunk.
    uLongf size = compressBound(rows.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
             rows.size());
    packed.resize(size);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}

// A real JPEG whose frame header is made to declare another size.
std::string jpegClaiming(std::uint16_t width, std::uint16_t height) {
    std::string jpeg = picture(16, 16, "JPEG");
    // FF C0 marks a baseline frame header. The size is patched there and the rest of the JPEG
    // stays valid.
    const std::size_t sof = jpeg.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    // After two marker bytes, two length bytes and one precision byte come the height and then the
    // width, each high byte first. 65,000 is 0xFDE8, so it is stored as FD E8.
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// Finds the line that begins with `field`, colon included, and reads the number after it; atoll
// skips the blanks before the digits and stops at the unit. Returns -1 when no line matches.
long long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::atoll(line.c_str() + std::strlen(field));
        }
    }
    return -1;
}

// Sets access and modification time to whole seconds, so calling it again with the same value
// gives the file an identical stamp. The memo tests rely on that.
void setModified(const fs::path& file, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Members are built in the order declared: the folder first, then the path inside it, then the
// store on that path. Changing the order would use a member before it exists. Nothing here creates
// root_ itself, which the empty-map test depends on.
class SlideOriginalsTest : public ::testing::Test {
  protected:
    TempFolder folder_;
    fs::path root_ = folder_.path() / "originals";
    SlideOriginals store_{root_};
};

TEST_F(SlideOriginalsTest, StoringTheSameDeckAgainReplacesEqualSlideNumbersAndKeepsTheRest) {
    const std::string deck = "PK\x03\x04 the deck's bytes";
    const std::string first2 = picture(400, 300, "PNG", Qt::red);
    const std::string first3 = picture(400, 300, "PNG", Qt::green);
    const std::string second3 = picture(400, 300, "PNG", Qt::blue);
    const std::string second5 = picture(400, 300, "PNG", Qt::yellow);
    EXPECT_EQ(store_.store(deck, {{2, first2}, {3, first3}}), 2);
    // The result counts the pictures written by this call, not those in the folder: 2 here,
    // although three files exist afterwards.
    EXPECT_EQ(store_.store(deck, {{3, second3}, {5, second5}}), 2);
    const fs::path deckFolder = root_ / SlideOriginals::hash(deck);
    EXPECT_EQ(readFile(deckFolder / "2.png"), first2);
    EXPECT_EQ(readFile(deckFolder / "3.png"), second3);
    EXPECT_EQ(readFile(deckFolder / "5.png"), second5);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(deckFolder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"2.png", "3.png", "5.png"})) << "no temporary names left";
}

// The longer side may be at most 1280, and the shape is kept. 1920 x 1080 shrinks by 2/3 to 1280 x
// 720, and 1000 x 2000 by 0.64 to 640 x 1280. A side of exactly 1280 is still within the limit, so
// that BMP keeps its bytes.
TEST_F(SlideOriginalsTest, LargePicturesAreFittedAndSmallOnesKeptByteForByte) {
    const std::string wide = picture(1920, 1080, "PNG");
    const std::string tall = picture(1000, 2000, "JPEG");
    const std::string small = picture(800, 600, "JPEG");
    const std::string edge = picture(1280, 400, "BMP");
    const struct {
        const char* name;
        std::string bytes;
        QSize stored;
        bool unchanged;
    } cases[] = {
        {"1920 x 1080 PNG", wide, {1280, 720}, false},
        {"1000 x 2000 JPEG", tall, {640, 1280}, false},
        {"800 x 600 JPEG", small, {800, 600}, true},
        {"1280 wide BMP", edge, {1280, 400}, true},
    };
    std::map<int, std::string> pictures;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        pictures[static_cast<int>(i) + 1] = cases[i].bytes;
    }
    ASSERT_EQ(store_.store("deck", pictures), static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string stored = readFile(root_ / SlideOriginals::hash("deck") / (std::to_string(i + 1) + ".png"));
        if (c.unchanged) {
            EXPECT_EQ(stored, c.bytes);
        } else {
            // A picture that had to shrink is written anew as PNG, whatever it was before; the
            // tall case went in as a JPEG.
            EXPECT_TRUE(stored.starts_with("\x89PNG"));
        }
        EXPECT_EQ(decoded(stored).size(), c.stored);
        const auto size = SlideOriginals::size(stored);
        ASSERT_TRUE(size);
        EXPECT_EQ(QSize(size->first, size->second), c.stored);
    }
}

TEST_F(SlideOriginalsTest, PicturesThatCannotBeReadAreSkippedAndNotCounted) {
    const std::string whole = picture(300, 200, "PNG");
    // Larger than the 1280 limit, so its cut copy also covers the path where a picture would have
    // to be shrunk.
    const std::string bigWhole = picture(1600, 900, "PNG");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no picture", "just some text"},
        {"no bytes", ""},
        {"a PNG cut short", whole.substr(0, whole.size() / 2)},
        {"a large PNG cut short", bigWhole.substr(0, bigWhole.size() / 2)},
        {"0 x 0 pixels", pngClaiming(0, 0)},
        {"1 x 0 pixels", pngClaiming(1, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(SlideOriginals::fitted(c.bytes));
        EXPECT_EQ(store_.store("deck", {{1, c.bytes}}), 0);
        EXPECT_FALSE(fs::exists(root_ / SlideOriginals::hash("deck") / "1.png"));
    }
    // One unreadable picture does not stop the others: slide 1 is skipped, slide 2 is stored, and
    // the count is 1.
    EXPECT_EQ(store_.store("deck", {{1, "not a picture"}, {2, whole}}), 1);
    EXPECT_FALSE(SlideOriginals::size("not a picture"));
}

TEST_F(SlideOriginalsTest, AnEmptyMapWritesNoFolderAtAll) {
    EXPECT_EQ(store_.store("deck", {}), 0);
    EXPECT_FALSE(fs::exists(root_));
}

TEST_F(SlideOriginalsTest, TheCacheFoldersAreTheUsersAloneAndOpenOnesAreTightened) {
    const auto mode = [](const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        // The mask drops the file type and keeps the permission bits along with set-user,
        // set-group and sticky.
        return info.st_mode & 07777;
    };
    ASSERT_EQ(store_.store("deck", {{1, picture(10, 10, "PNG")}}), 1);
    EXPECT_EQ(mode(root_), 0700u);
    for (const fs::directory_entry& entry : fs::directory_iterator(root_)) {
        EXPECT_EQ(mode(entry.path()), 0700u) << entry.path();
    }

    // "$XDG_CACHE_HOME/dorediz", as an older version made it.
    const fs::path cache = folder_.path() / "cache";
    fs::create_directories(cache / "dorediz");
    ::chmod((cache / "dorediz").c_str(), 0755);
    const char* const saved = std::getenv("XDG_CACHE_HOME");
    // Copied into a string because the pointer from getenv may no longer hold the old value once
    // setenv has run.
    const std::optional<std::string> was = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    ::unsetenv("DOREDIZ_CACHES_FOLDER");
    const fs::path chosen = SlideOriginals::defaultRoot();
    if (was) {
        ::setenv("XDG_CACHE_HOME", was->c_str(), 1);
    } else {
        ::unsetenv("XDG_CACHE_HOME");
    }
    EXPECT_EQ(chosen, cache / "dorediz" / "slide-originals");
    // Asking for the default root is enough to tighten the app's folder from 0755 to 0700; nothing
    // has been stored there.
    EXPECT_EQ(mode(cache / "dorediz"), 0700u);
}

TEST_F(SlideOriginalsTest, AFolderThatCannotBeMadeStoresNothing) {
    writeFile(folder_.path() / "a-file", "x");
    // A regular file stands where a parent folder is needed. This fails for root too, which a
    // read-only folder would not.
    SlideOriginals blocked(folder_.path() / "a-file" / "originals");
    EXPECT_EQ(blocked.store("deck", {{1, picture(10, 10, "PNG")}}), 0);
}

TEST_F(SlideOriginalsTest, TwoCopiesOfOneDeckUnderOtherNamesShareOneFolder) {
    std::string deck(2'500'000, 'd');  // more than one read's worth
    // One odd byte far into the file. If every byte were the same, pieces hashed in the wrong
    // order would still give the right digest.
    deck[1'999'999] = 'e';
    writeFile(folder_.path() / "Quarterly review.pptx", deck);
    fs::create_directories(folder_.path() / "copy");
    writeFile(folder_.path() / "copy" / "q3.pptx", deck);
    const auto a = store_.hashOf(folder_.path() / "Quarterly review.pptx");
    // Another spelling of the path, through copy and back. The digest depends on the bytes, not on
    // the name or the route.
    const auto b = store_.hashOf(folder_.path() / "copy" / ".." / "copy" / "q3.pptx");
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(*a, SlideOriginals::hash(deck));
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    // Stored from bytes in memory and then found under the digest taken from a file, which ties
    // store and hashOf to the same folder name.
    store_.store(deck, {{1, picture(10, 10, "PNG")}});
    EXPECT_TRUE(fs::exists(root_ / *b / "1.png"));
}

TEST_F(SlideOriginalsTest, AChangedFileGetsANewDigestAndATouchedOneTheSameAfterOneReRead) {
    const fs::path deck = folder_.path() / "deck.pptx";
    writeFile(deck, "first version");
    setModified(deck, 1'700'000'000);
    int reads = 0;
    // The hook runs once for each time a file is really read, so the counter tells a memo answer
    // from a fresh digest.
    store_.setReadHook([&](const fs::path&) { ++reads; });
    const auto first = store_.hashOf(deck);
    ASSERT_TRUE(first);
    EXPECT_EQ(store_.hashOf(deck), first);
    EXPECT_EQ(reads, 1) << "an unchanged file is answered from the memo";

    // The new time makes the memo entry stale, so the file is read again. The entry then carries
    // the new time, and the second call below costs no read.
    setModified(deck, 1'700'000'100);  // touched, same bytes
    EXPECT_EQ(store_.hashOf(deck), first);
    EXPECT_EQ(store_.hashOf(deck), first);
    EXPECT_EQ(reads, 2) << "exactly one re-read after a touch";

    // Both texts are 13 bytes long, so the size cannot reveal the change; the modification time
    // set next does.
    writeFile(deck, "second versio");  // same size, other bytes
    setModified(deck, 1'700'000'200);
    const auto second = store_.hashOf(deck);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(*second, SlideOriginals::hash(std::string("second versio")));
    EXPECT_EQ(reads, 3);
}

TEST_F(SlideOriginalsTest, AFileRemovedBeforeItsBytesAreReadHasNoDigestAndLeavesNoMemo) {
    const fs::path deck = folder_.path() / "deck.pptx";
    writeFile(deck, "deck bytes");
    setModified(deck, 1'700'000'000);
    int reads = 0;
    // The hook fires after the file's attributes were looked up but before its bytes are read.
    // Removing the file on the first call hits exactly that gap, and later calls leave it alone so
    // that the last digest can succeed.
    store_.setReadHook([&](const fs::path& path) {
        ++reads;
        if (reads == 1) {
            fs::remove(path);
        }
    });
    EXPECT_FALSE(store_.hashOf(deck));
    EXPECT_FALSE(store_.hashOf(deck)) << "a missing file has no attributes";
    EXPECT_EQ(reads, 1);
    // The same bytes and attributes again: read afresh, so nothing was remembered.
    writeFile(deck, "deck bytes");
    setModified(deck, 1'700'000'000);
    EXPECT_EQ(store_.hashOf(deck), SlideOriginals::hash(std::string("deck bytes")));
    EXPECT_EQ(reads, 2);
    EXPECT_FALSE(store_.hashOf(folder_.path()));  // a folder has no bytes to digest
    // Opening a named pipe for reading normally blocks until a writer appears, so a plain open
    // would hang the test here.
    ASSERT_EQ(::mkfifo((folder_.path() / "pipe.pptx").c_str(), 0600), 0);
    EXPECT_FALSE(store_.hashOf(folder_.path() / "pipe.pptx")) << "answered at once, not waiting for a writer";
}

// Fixed digests tie the function to SHA-256 itself. The other tests compare it with hashOf, which
// would still agree if both used another algorithm.
TEST(SlideOriginals, DigestsAreSha256InLowerCaseHexadecimal) {
    EXPECT_EQ(SlideOriginals::hash(std::string("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(SlideOriginals::hash(std::string()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Compares memory before and after rather than trusting the refusal alone. The 5,000 x 5,000 case
// is the tightest: 25 million pixels at four bytes each take about 95 MiB, well over the 50 MiB
// allowed, so a full decode would be noticed.
TEST(SlideOriginals, ADimensionBombIsRefusedWithoutAllocatingItsPixels) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"PNG of 100,000 x 100,000", pngClaiming(100'000, 100'000)},
        {"JPEG of 65,000 x 65,000", jpegClaiming(65'000, 65'000)},
        {"PNG of 5,000 x 5,000", pngClaiming(5'000, 5'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SlideOriginals::size(c.bytes)) << "the header is read";
        // The peak resident size starts again from here.
        std::ofstream("/proc/self/clear_refs") << "5";
        // The stream above is a temporary that closes at the end of its statement, so the reset
        // has been written before this reading is taken.
        const long long before = statusKiB("VmRSS:");
        EXPECT_FALSE(SlideOriginals::fitted(c.bytes));
        const long long peak = statusKiB("VmHWM:");
        // Catches the -1 that statusKiB returns for a missing field, which would make the
        // difference below meaningless.
        ASSERT_GT(before, 0);
        EXPECT_LT(peak - before, 50 * 1024) << "KiB above the start";
    }
}

TEST(SlideOriginals, TheDefaultRootIsInTheCachesElseInTheAppsTemporaryFolder) {
    TempFolder folder;
    const auto set = [](const char* name, const fs::path& value) {
        const char* old = std::getenv(name);
        // Kept as a copy before the variable is overwritten, so the caller can hand it back to
        // restore. An unset variable stays distinct from an empty one.
        std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
        setenv(name, value.c_str(), 1);
        return kept;
    };
    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    };
    const auto caches = set("DOREDIZ_CACHES_FOLDER", folder.path() / "cache" / "dorediz");
    const auto runtime = set("DOREDIZ_RUNTIME_FOLDER", folder.path() / "run" / "dorediz");
    EXPECT_EQ(SlideOriginals::defaultRoot(), folder.path() / "cache" / "dorediz" / "slide-originals");
    // With a file in the way the caches folder cannot be made, so the root has to fall back to the
    // runtime folder. The value returned by the next call is dropped because `caches` already
    // holds the original setting.
    writeFile(folder.path() / "blocked", "a file, not a folder");
    set("DOREDIZ_CACHES_FOLDER", folder.path() / "blocked" / "dorediz");
    EXPECT_EQ(SlideOriginals::defaultRoot(), folder.path() / "run" / "dorediz" / "tmp" / "slide-originals");
    SlideOriginals store;
    EXPECT_EQ(store.root(), SlideOriginals::defaultRoot());
    EXPECT_FALSE(fs::exists(store.root())) << "made only when something is stored";
    restore("DOREDIZ_CACHES_FOLDER", caches);
    restore("DOREDIZ_RUNTIME_FOLDER", runtime);
}

}  // namespace
}  // namespace dorediz::agent
