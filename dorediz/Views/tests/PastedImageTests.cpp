// Pasted pictures written into a real temporary folder, from clipboard contents built the way
// the X11 clipboard hands them over (one entry per target type).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <QImage>
#include <QMimeData>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dorediz/Views/PastedImage.h"
#include "dorediz/Views/tests/PictureBytes.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::views {
namespace {

namespace fs = std::filesystem;

using Folder = platform::testing::TestFolder;

using testing::encoded;

// Binary mode keeps the bytes as stored, which the byte-for-byte comparisons rely on. A file that
// cannot be opened gives an empty string, not an error, so a missing picture shows up as a
// mismatch in the caller.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A URL that is not local is recorded as a failure but does not stop the test; the caller still
// gets a path to go on with.
fs::path pathOf(const QUrl& url) {
    EXPECT_TRUE(url.isLocalFile());
    return url.toLocalFile().toStdString();
}

TEST(PastedImage, ThePastedTextDecidesWhetherItIsAPicture) {
    const struct {
        const char* name;
        // std::nullopt stands for a clipboard without any text entry, which is kept apart from a
        // text entry that is empty. Both must count as a picture.
        std::optional<QString> text;
        bool picture;
    } cases[] = {
        {"no text", std::nullopt, true},
        {"empty text", QString(""), true},
        {"white space and line breaks", QString(" \n\t \r\n"), true},
        {"an https address alone", QString("https://example.com/chart.png"), true},
        {"an address with line breaks around it", QString("\n  https://example.com/a.png \n"), true},
        {"an http address", QString("http://example.com/a"), true},
        {"a file address", QString("file:///home/me/a.png"), true},
        {"a data address", QString("data:image/png;base64,iVBORw0KGgo="), true},
        {"a scheme in capitals", QString("HTTPS://EXAMPLE.COM/A.PNG"), true},
        {"a bare scheme in capitals", QString("HTTPS:"), true},
        {"a sentence with the picture", QString("Here is the chart from Monday"), false},
        {"an address inside a sentence", QString("see https://example.com/a.png"), false},
        {"an ftp address", QString("ftp://example.com/a.png"), false},
        {"a bare ftp scheme", QString("ftp:"), false},
        {"a word", QString("chart"), false},
        {"a host without a scheme", QString("example.com/a.png"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table fixes the rule: blank text, or a lone http, https, file or data address after
        // trimming, still means a picture. The scheme is matched without regard to case, and a
        // bare "HTTPS:" is enough. Any other wording around the address makes the paste text.
        EXPECT_EQ(PastedImage::isPicture(c.text), c.picture);
    }
}

TEST(PastedImage, PNGDataIsWrittenByteForByteInAFolderOfItsOwn) {
    Folder temp;
    const QByteArray png = encoded("PNG");
    QMimeData mime;
    mime.setData("image/png", png);
    // With both types on offer the PNG entry must win, because the checks below compare the
    // written file with the PNG bytes.
    mime.setData("image/bmp", encoded("BMP"));
    const auto first = PastedImage::write(mime, temp.path());
    const auto second = PastedImage::write(mime, temp.path());
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    const fs::path a = pathOf(*first);
    const fs::path b = pathOf(*second);
    EXPECT_EQ(a.filename(), "pasted-image.png");
    // Two levels up from the file, since each paste gets its own folder: temp/dorediz-pasted/(one
    // per paste)/pasted-image.png. That lets two pastes share a file name without one overwriting
    // the other.
    EXPECT_EQ(a.parent_path().parent_path(), temp.path() / "dorediz-pasted");
    EXPECT_NE(a.parent_path(), b.parent_path()) << "two pastes, two folders";
    EXPECT_EQ(contents(a), png.toStdString());
    EXPECT_EQ(contents(b), png.toStdString());
}

TEST(PastedImage, OtherPictureTypesAreConvertedToPNG) {
    const struct {
        const char* type;
        const char* format;
    } cases[] = {{"image/tiff", "TIFF"}, {"image/jpeg", "JPEG"}, {"image/bmp", "BMP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Folder temp;
        QMimeData mime;
        // An empty text entry beside the picture must not keep it from being written.
        mime.setText("");
        mime.setData(c.type, encoded(c.format, {120, 90}));
        const auto url = PastedImage::write(mime, temp.path());
        ASSERT_TRUE(url);
        const std::string written = contents(pathOf(*url));
        // The eight-byte PNG signature. A \x escape takes in every hex digit that follows, so \x89
        // ends here only because P is not one.
        EXPECT_TRUE(written.starts_with("\x89PNG\r\n\x1a\n"));
        const QImage image = QImage::fromData(QByteArray::fromStdString(written), "PNG");
        // The size survives all three formats, while JPEG is lossy and may change pixel values, so
        // pixels are not compared.
        EXPECT_EQ(image.size(), QSize(120, 90));
    }
}

TEST(PastedImage, NothingIsWrittenWithoutAPicture) {
    const struct {
        const char* name;
        // Fills a fresh QMimeData for its case. The damaged TIFF passes its length explicitly: 3
        // characters, a zero byte and 7 more make 11, whereas a plain C string would end after the
        // first 3.
        std::function<void(QMimeData&)> fill;
    } cases[] = {
        {"an empty PNG entry", [](QMimeData& m) { m.setData("image/png", QByteArray()); }},
        {"only text", [](QMimeData& m) { m.setText("https://example.com/a.png"); }},
        {"damaged TIFF", [](QMimeData& m) { m.setData("image/tiff", QByteArray("II*\0garbage", 11)); }},
        {"nothing at all", [](QMimeData&) {}},
        {"a BMP whose header claims 60,000 x 60,000 pixels",
         [](QMimeData& m) { m.setData("image/bmp", testing::hugeClaimingBMP()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder temp;
        QMimeData mime;
        c.fill(mime);
        EXPECT_FALSE(PastedImage::write(mime, temp.path()));
        // Holds only if the picture is read and accepted before any folder is created.
        EXPECT_FALSE(fs::exists(temp.path() / "dorediz-pasted")) << "no folder for nothing";
    }
}

TEST(PastedImage, APasteThatCannotBeWrittenLeavesNoPictureUnderItsName) {
    Folder temp;
    QMimeData mime;
    // Even in a single colour, a 300 x 300 PNG takes more than the 64 bytes allowed further down.
    mime.setData("image/png", encoded("PNG", {300, 300}));
    {
        SCOPED_TRACE("the temporary folder is a file");
        // The temporary stream closes at the end of this statement, so the file exists before
        // write tries to use it as a folder.
        std::ofstream(temp.path() / "file") << "x";
        EXPECT_FALSE(PastedImage::write(mime, temp.path() / "file"));
    }
    {
        SCOPED_TRACE("the picture does not fit");
        // A file size limit makes the write fail part way, as a full disk would.
        const auto old = ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit returns an error; the signal's default
        // action would end the whole test process.
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again afterwards.
        rlimit small = before;
        small.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The limit covers the whole process, so it is lifted straight after this call and before
        // any check that may print to a file.
        const auto url = PastedImage::write(mime, temp.path() / "tmp");
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, old);
        EXPECT_FALSE(url);
        // Empty folders may stay behind, but no file may, not even a partial one. The iterator
        // throws if "tmp" does not exist, so write must have created it before failing.
        for (const auto& entry : fs::recursive_directory_iterator(temp.path() / "tmp")) {
            EXPECT_TRUE(entry.is_directory()) << "left behind: " << entry.path();
        }
    }
}

}  // namespace
}  // namespace dorediz::views
