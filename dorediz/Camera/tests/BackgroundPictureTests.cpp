// The picture import on real files in a scratch control folder: the stored frame's geometry
// read back pixel by pixel, the folder's single entry, the lookups, and hostile input.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTransform>

#include <fstream>
#include <regex>
#include <set>

#include "dorediz/Camera/BackgroundPicture.h"
#include "dorediz/Camera/tests/PictureFiles.h"

namespace dorediz::camera::testing {
namespace {

namespace fs = std::filesystem;
using Kind = BackgroundPicture::ImportError::Kind;

const QColor red(220, 30, 30), green(30, 200, 40), blue(30, 40, 220), white(250, 250, 250), black(5, 5, 5);

bool near(QColor seen, QColor wanted, int tolerance = 28) {
    return std::abs(seen.red() - wanted.red()) <= tolerance && std::abs(seen.green() - wanted.green()) <= tolerance &&
           std::abs(seen.blue() - wanted.blue()) <= tolerance;
}

std::string describe(QColor c) {
    return "(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " + std::to_string(c.blue()) + ")";
}

QImage filled(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        out.insert(it->path().filename().string());
    }
    return out;
}

std::int64_t statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoll(line.substr(std::strlen(field)));
        }
    }
    return -1;
}

class BackgroundPictureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("background-picture-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        folder = root / "control" / "background";
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path source(const std::string& name, const QByteArray& bytes) const {
        const fs::path path = root / name;
        writeBytes(path, bytes);
        return path;
    }
    // The stored frame of a successful import.
    QImage imported(const fs::path& from) {
        const std::string name = BackgroundPicture::importPicture(from, folder);
        QImage image(QString::fromStdString((folder / name).string()));
        EXPECT_EQ(image.size(), QSize(1920, 1080));
        return image;
    }

    fs::path root;
    fs::path folder;
};

struct Point {
    int x;
    int y;
    QColor colour;
};

void expectPoints(const QImage& image, const std::vector<Point>& points) {
    for (const Point& p : points) {
        SCOPED_TRACE("at " + std::to_string(p.x) + ", " + std::to_string(p.y));
        const QColor seen = image.pixelColor(p.x, p.y);
        EXPECT_TRUE(near(seen, p.colour)) << describe(seen) << " wanted " << describe(p.colour);
    }
}

TEST_F(BackgroundPictureTest, AnOrientedPortraitIsDrawnUprightCoveringTheFrameAndCutAtTopAndBottom) {
    // Upright 800 × 1200: green left, red right, white top band and black bottom band, both
    // outside the 450 rows that stay once scaled by 2.4.
    QImage upright = filled(800, 1200, green);
    {
        QPainter p(&upright);
        p.fillRect(400, 0, 400, 1200, red);
        p.fillRect(0, 0, 800, 300, white);
        p.fillRect(0, 900, 800, 300, black);
    }
    // Stored turned a quarter anticlockwise; orientation 6 turns it back.
    const QImage stored = upright.transformed(QTransform().rotate(-90));
    ASSERT_EQ(stored.size(), QSize(1200, 800));
    const QImage frame = imported(source("portrait.jpg", withOrientation(encoded(stored), 6)));
    expectPoints(frame, {{200, 8, green}, {200, 1070, green}, {960 - 40, 540, green}, {960 + 40, 540, red},
                         {1700, 8, red}, {1700, 1070, red}});
}

TEST_F(BackgroundPictureTest, PicturesAreScaledToCoverAndCentred) {
    struct Case {
        std::string name;
        QImage picture;
        std::vector<Point> points;
    };
    // 800 × 600 becomes 1920 × 1440 at (0, −180): source rows 75…524 stay; a blue line at
    // source rows 80…89 lands on rows 12…35.
    QImage fourThree = filled(800, 600, red);
    {
        QPainter p(&fourThree);
        p.fillRect(0, 75, 800, 450, green);
        p.fillRect(0, 80, 800, 10, blue);
    }
    // 1920 × 1080 is drawn 1:1: a 64-wide blue column at the left, a red row at the bottom.
    QImage exact = filled(1920, 1080, green);
    {
        QPainter p(&exact);
        p.fillRect(0, 0, 64, 1080, blue);
        p.fillRect(64, 1016, 1856, 64, red);
    }
    // A wide 6000 × 2000 picture, decoded smaller, becomes 3240 × 1080 at (−660, 0): source
    // columns 1222…4777 stay, the blue third lands on columns 420…1500.
    QImage wide = filled(6000, 2000, red);
    {
        QPainter p(&wide);
        p.fillRect(1100, 0, 3800, 2000, green);
        p.fillRect(2000, 0, 2000, 2000, blue);
    }
    const std::vector<Case> cases{
        {"800 x 600", fourThree,
         {{960, 4, green}, {960, 24, blue}, {960, 60, green}, {960, 1075, green}, {10, 540, green}}},
        {"1920 x 1080", exact,
         {{30, 540, blue}, {70, 540, green}, {960, 1010, green}, {960, 1050, red}, {1900, 10, green}}},
        {"6000 x 2000", wide, {{20, 540, green}, {1900, 540, green}, {430, 540, blue}, {1490, 540, blue}, {400, 540, green}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectPoints(imported(source("picture.png", encoded(c.picture, "png"))), c.points);
    }
}

TEST_F(BackgroundPictureTest, AnImportLeavesOnlyItsOwnFileUnderANewName) {
    const fs::path first = source("a.png", encoded(filled(640, 360, red), "png"));
    const fs::path second = source("b.jpg", encoded(filled(640, 360, blue)));
    const std::string one = BackgroundPicture::importPicture(first, folder);
    const std::string two = BackgroundPicture::importPicture(second, folder);
    const std::regex form("picture-[0-9a-f]{8}\\.jpg");
    EXPECT_TRUE(std::regex_match(one, form)) << one;
    EXPECT_TRUE(std::regex_match(two, form)) << two;
    EXPECT_NE(one, two);
    EXPECT_EQ(entries(folder), std::set<std::string>{two});
    const QImage stored(QString::fromStdString((folder / two).string()));
    EXPECT_EQ(stored.format(), QImage::Format_RGB32);  // no alpha
    EXPECT_TRUE(near(stored.pixelColor(960, 540), blue));
}

TEST_F(BackgroundPictureTest, BadInputIsRefusedAndLeavesTheFolderAsItWas) {
    const std::string kept =
        BackgroundPicture::importPicture(source("ok.png", encoded(filled(320, 180, green), "png")), folder);
    const QByteArray jpeg = encoded(filled(1600, 900, red));
    struct Case {
        std::string name;
        QByteArray bytes;
    };
    const std::vector<Case> cases{
        {"page.jpg", "<!doctype html><html><body>not a picture</body></html>"},
        {"half.jpg", jpeg.left(jpeg.size() / 2)},
        {"empty.png", {}},
        {"huge.jpg", withClaimedSize(jpeg, 30000, 30000)},
        // The last scan and end marker belong to the second picture; the first is cut.
        {"cut-then-whole.jpg", jpeg.left(jpeg.size() / 2) + encoded(filled(64, 36, blue))},
        {"cut-with-a-tail.jpg", jpeg.left(jpeg.size() / 2) + QByteArray("ftypisom\xFF\xDA\0\x08\xFF\xD9", 14)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            BackgroundPicture::importPicture(source(c.name, c.bytes), folder);
            ADD_FAILURE() << "imported";
        } catch (const BackgroundPicture::ImportError& error) {
            EXPECT_EQ(error.kind(), Kind::unreadable);
            EXPECT_STREQ(error.what(), "dorediz can\u2019t read that picture.");
        }
        EXPECT_EQ(entries(folder), std::set<std::string>{kept});
    }
    // Neither a folder nor a missing file is read.
    for (const fs::path& path : {root, root / "missing.jpg"}) {
        EXPECT_THROW(BackgroundPicture::importPicture(path, folder), BackgroundPicture::ImportError);
    }
    EXPECT_EQ(entries(folder), std::set<std::string>{kept});
}

// Phones' motion photos carry a whole video after the picture's end marker; its bytes may
// hold anything, markers included.
TEST_F(BackgroundPictureTest, AJpegWithDataAfterItsEndMarkerIsRead) {
    const QByteArray plain = encoded(filled(1600, 900, red));
    QByteArray progressive;
    {
        QBuffer buffer(&progressive);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setProgressiveScanWrite(true);
        ASSERT_TRUE(writer.write(filled(1600, 900, red)));
    }
    QByteArray video("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24);
    for (int i = 0; i < 256; ++i) {
        video += char(i);  // every byte value, FF DA and FF D8 among the pairs
        video += char(255 - i);
    }
    video += QByteArray("\xFF\xDA\0\x0C\x03\x01\0\x02\x11\x03\x11\0\x3F\0\x12\x34", 16);
    struct Case {
        std::string name;
        QByteArray bytes;
    };
    const std::vector<Case> cases{
        {"motion.jpg", plain + video},
        {"progressive-motion.jpg", progressive + video},
        {"second-picture.jpg", plain + encoded(filled(64, 36, blue)).left(300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = imported(source(c.name, c.bytes));
        EXPECT_TRUE(near(image.pixelColor(960, 540), red));
    }
}

TEST_F(BackgroundPictureTest, AHugeClaimedSizeIsRefusedWithoutAllocatingIt) {
    const fs::path huge = source("huge.jpg", withClaimedSize(encoded(filled(1600, 900, red)), 30000, 30000));
    const std::int64_t before = statusKilobytes("VmRSS:");
    {
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    }
    EXPECT_THROW(BackgroundPicture::importPicture(huge, folder), BackgroundPicture::ImportError);
    const std::int64_t peak = statusKilobytes("VmHWM:");
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, 100 * 1024) << "peak grew by " << (peak - before) << " kB";
}

TEST_F(BackgroundPictureTest, AFolderThatIsALinkElsewhereIsNotWrittenThrough) {
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "keep.txt") << "mine";
    fs::create_directories(folder.parent_path());
    fs::create_directory_symlink(elsewhere, folder);
    try {
        BackgroundPicture::importPicture(source("ok.png", encoded(filled(320, 180, green), "png")), folder);
        ADD_FAILURE() << "imported";
    } catch (const BackgroundPicture::ImportError& error) {
        EXPECT_EQ(error.kind(), Kind::unwritable);
        EXPECT_STREQ(error.what(), "dorediz couldn\u2019t save the picture.");
    }
    BackgroundPicture::removeAll(std::nullopt, folder);
    EXPECT_EQ(entries(elsewhere), std::set<std::string>{"keep.txt"});
}

TEST_F(BackgroundPictureTest, AFolderThatCannotBeMadeGivesTheFileSystemsError) {
    fs::create_directories(folder.parent_path());
    std::ofstream(folder) << "a file where the folder goes";
    EXPECT_THROW(BackgroundPicture::importPicture(source("ok.png", encoded(filled(32, 18, green), "png")), folder),
                 fs::filesystem_error);
}

TEST_F(BackgroundPictureTest, UrlGivesAPathOnlyForAPlainNameThatExists) {
    fs::create_directories(folder);
    std::ofstream(folder / "picture-0badcafe.jpg") << "x";
    std::ofstream(root / "control" / "config.json") << "{}";
    struct Case {
        std::optional<std::string> name;
        bool found;
    };
    const std::vector<Case> cases{
        {std::nullopt, false},       {"picture-0badcafe.jpg", true}, {"picture-deleted0.jpg", false},
        {"../config.json", false},   {"../../.ssh/id_rsa", false},   {"..", false},
        {".", false},                {"", false},                    {"sub/picture.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.value_or("(none)"));
        const std::optional<fs::path> url = BackgroundPicture::url(c.name, folder);
        EXPECT_EQ(url.has_value(), c.found);
        if (url) {
            EXPECT_EQ(*url, folder / *c.name);
        }
    }
}

TEST_F(BackgroundPictureTest, RemoveAllKeepsOnlyTheNamedEntryAndIgnoresAMissingFolder) {
    BackgroundPicture::removeAll(std::nullopt, folder);  // no folder: nothing happens
    EXPECT_FALSE(fs::exists(folder));
    fs::create_directories(folder / "old-folder");
    for (const char* name : {"picture-11111111.jpg", "picture-22222222.jpg", "picture-3.jpg.tmp"}) {
        std::ofstream(folder / name) << "x";
    }
    BackgroundPicture::removeAll(std::string("picture-22222222.jpg"), folder);
    EXPECT_EQ(entries(folder), std::set<std::string>{"picture-22222222.jpg"});
    BackgroundPicture::removeAll(std::nullopt, folder);
    EXPECT_TRUE(entries(folder).empty());
}

}  // namespace
}  // namespace dorediz::camera::testing

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
