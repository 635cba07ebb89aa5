// PDF pages drawn and read by the child helper: sizes, rotation, white paper, page numbers,
// locked files, and helpers that die, hang or babble.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>

#include "DoredizAgent/Presentation/PDFPageRenderer.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/PDFBuilder.h"
#include "platform/system/ChildProcess.h"

namespace dorediz::agent {
namespace {

using testing::PDFBuilder;

class PDFPageRendererTest : public ::testing::Test {
  protected:
    void SetUp() override { unsetenv("DOREDIZ_PDF_HELPER"); }
    void TearDown() override { unsetenv("DOREDIZ_PDF_HELPER"); }

    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = folder.path() / name;
        testing::writeFile(path, bytes);
        return path;
    }
    std::filesystem::path script(const std::string& name, const std::string& body) {
        const auto path = write(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    testing::TempFolder folder;
};

QImage decoded(const PDFPageRender& render) {
    const auto* page = render.picture();
    if (!page) return {};
    return QImage::fromData(reinterpret_cast<const uchar*>(page->png.data()),
                            static_cast<int>(page->png.size()), "PNG");
}

bool red(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }
bool white(QRgb c) { return qRed(c) > 245 && qGreen(c) > 245 && qBlue(c) > 245; }

TEST_F(PDFPageRendererTest, PagesAreDrawnUprightOnWhiteAtTheirLongSide) {
    const auto pdf = write("pages.pdf", PDFBuilder::pdf({{612, 792, 0, "Portrait"},
                                                         {792, 612, 90, "Turned"},
                                                         {792, 612, 270, "Turned back"},
                                                         {612, 792, 180, "Upside down"},
                                                         {1000, 500, 0, "Wide"}}));
    struct Case {
        std::int64_t page;
        std::int64_t width;
        std::int64_t height;
        // Where the red square of the page's own top left corner lands.
        bool right;
        bool bottom;
    };
    const std::vector<Case> cases = {
        {1, 1484, 1920, false, false}, {2, 1484, 1920, true, false}, {3, 1484, 1920, false, true},
        {4, 1484, 1920, true, true},   {5, 1920, 960, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const auto render = PDFPageRenderer::render(pdf, c.page, 1920);
        ASSERT_TRUE(render && render->picture());
        EXPECT_EQ(render->picture()->width, c.width);
        EXPECT_EQ(render->picture()->height, c.height);
        const QImage image = decoded(*render);
        ASSERT_EQ(image.width(), c.width);
        ASSERT_EQ(image.height(), c.height);
        EXPECT_FALSE(image.hasAlphaChannel());
        const int x = c.right ? image.width() - 20 : 20;
        const int y = c.bottom ? image.height() - 20 : 20;
        EXPECT_TRUE(red(image.pixel(x, y))) << std::hex << image.pixel(x, y);
        EXPECT_TRUE(white(image.pixel(c.right ? 20 : image.width() - 20, y)));
    }
    const auto small = PDFPageRenderer::render(pdf, 1, 1280);
    ASSERT_TRUE(small && small->picture());
    EXPECT_EQ(small->picture()->height, 1280);
    EXPECT_EQ(small->picture()->width, 989);
}

TEST_F(PDFPageRendererTest, PageNumbersOutsideTheDocumentAndTexts) {
    const auto pdf = write("three.pdf", PDFBuilder::pdf({{612, 792, 0, "First page"},
                                                         {612, 792, 0, "Second page"},
                                                         {612, 792, 0, ""}}));
    EXPECT_EQ(PDFPageRenderer::render(pdf, 0, 1920), PDFPageRender::outOfRange(3));
    EXPECT_EQ(PDFPageRenderer::render(pdf, 4, 1920), PDFPageRender::outOfRange(3));
    EXPECT_EQ(PDFPageRenderer::render(pdf, -7, 1920), PDFPageRender::outOfRange(3));
    const auto one = write("one.pdf", PDFBuilder::pdf({{612, 792, 0, "Only"}}));
    EXPECT_TRUE(PDFPageRenderer::render(one, 1, 1920)->picture());
    EXPECT_EQ(PDFPageRenderer::texts(pdf),
              (std::vector<std::string>{"First page", "Second page", ""}));
}

TEST_F(PDFPageRendererTest, UnreadableAndLockedFilesAnswerNone) {
    const auto plain = write("plain.pdf", PDFBuilder::pdf({{612, 792, 0, "Secret"}}));
    EXPECT_FALSE(PDFPageRenderer::render(folder.path() / "missing.pdf", 1, 1920));
    EXPECT_FALSE(PDFPageRenderer::texts(write("text.pdf", "not a pdf at all")));
    EXPECT_FALSE(PDFPageRenderer::render(write("empty.pdf", ""), 1, 1920));
    const auto locked = folder.path() / "locked.pdf";
    const auto ownerOnly = folder.path() / "owner.pdf";
    ASSERT_EQ(testing::runProgram({"qpdf", "--encrypt", "user", "owner", "256", "--", plain.string(),
                                   locked.string()}),
              0);
    ASSERT_EQ(testing::runProgram({"qpdf", "--encrypt", "", "owner", "256", "--", plain.string(),
                                   ownerOnly.string()}),
              0);
    EXPECT_FALSE(PDFPageRenderer::render(locked, 1, 1920));
    EXPECT_FALSE(PDFPageRenderer::texts(locked));
    const auto opened = PDFPageRenderer::render(ownerOnly, 1, 1920);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->picture());
    EXPECT_EQ(PDFPageRenderer::texts(ownerOnly), std::vector<std::string>{"Secret"});
}

TEST_F(PDFPageRendererTest, AHelperThatDiesHangsOrBabblesGivesNoPicture) {
    const auto pdf = write("p.pdf", PDFBuilder::pdf({{612, 792, 0, "x"}}));
    struct Case {
        std::string name;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"crash", "kill -SEGV $$"},
        {"hang", "exec sleep 30"},
        {"garbage", "printf 'page 10 10\\nnot a png'"},
        {"half a header", "printf 'page 10'"},
        {"a negative count", "printf 'out-of-range x\\n'"},
        {"memory", "exit 137"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("DOREDIZ_PDF_HELPER", script(c.name, c.body).c_str(), 1);
        EXPECT_FALSE(PDFPageRenderer::render(pdf, 1, 1920, std::chrono::milliseconds(500)));
        EXPECT_FALSE(PDFPageRenderer::texts(pdf, std::chrono::milliseconds(500)));
    }
}

// A damaged file makes poppler complain; the complaints belong in the log, and nothing else
// of the helper's reaches standard error.
TEST_F(PDFPageRendererTest, ADamagedPDFsComplaintsGoToTheLog) {
    // No xref size in the trailer, a wrong stream length and an unknown operator.
    const auto pdf = write(
        "damaged.pdf",
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
        "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >> endobj\n"
        "4 0 obj << /Length 999 >> stream\nBT garbage ET\nendstream endobj\n"
        "xref\n0 1\ntrailer << /Root 1 0 R >>\nstartxref\n9999\n%%EOF\n");
    const struct {
        std::string level;
        bool logged;
    } cases[] = {{"notice", false}, {"info", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        platform::ChildProcess::Options options;
        options.captureErrors = true;
        options.environment = {"DOREDIZ_LOG_STDERR=1", "DOREDIZ_LOG_LEVEL=" + c.level};
        const auto run = platform::ChildProcess::run(
            {PDFPageRenderer::helper().string(), "render", pdf.string(), "1", "200"}, options);
        ASSERT_TRUE(run.exitedCleanly()) << run.errors;
        EXPECT_TRUE(run.output.starts_with("page ")) << run.output.substr(0, 40);
        if (!c.logged) {
            EXPECT_EQ(run.errors, "");
            continue;
        }
        // Every line is one of the log's, naming the helper and what poppler said.
        EXPECT_NE(run.errors.find("XRef"), std::string::npos) << run.errors;
        std::size_t at = 0;
        while (at < run.errors.size()) {
            const std::size_t end = run.errors.find('\n', at);
            const std::string line = run.errors.substr(at, end - at);
            EXPECT_NE(line.find(" dorediz-pdf-page["), std::string::npos) << line;
            EXPECT_NE(line.find(" info [com.revudizer.dorediz:presentation] poppler: "),
                      std::string::npos)
                << line;
            at = end == std::string::npos ? run.errors.size() : end + 1;
        }
    }
    // The app's own calls still draw the page.
    const auto drawn = PDFPageRenderer::render(pdf, 1, 200);
    ASSERT_TRUE(drawn && drawn->picture());
}

}  // namespace
}  // namespace dorediz::agent
