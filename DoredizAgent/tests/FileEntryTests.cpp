/*
 * Checks what a file's name alone decides: how the file is read, which short label stands for its
 * extension, and what the user is told when it cannot be read. The tests are tables that pass each
 * name to FileEntry and compare the answer, so no file is opened. The three answers belong
 * together: names with a text, image, PDF or .pptx kind get no refusal, while the others get one
 * that ends in a remedy.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "DoredizAgent/Cues/FileEntry.h"

namespace dorediz::agent {
namespace {

using Kind = FileEntry::Kind;

// The last extension decides, without regard to case: archive.tar.gz counts as gz and so is not
// readable. A dot in a folder name does not count, so folder.png/notes has no extension. SVG is
// read as text and not as an image.
TEST(FileEntry, KindsByExtension) {
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {"Photo.PNG", Kind::image("image/png")},
        {"scan.JPEG", Kind::image("image/jpeg")},
        {"a.jpg", Kind::image("image/jpeg")},
        {"a.gif", Kind::image("image/gif")},
        {"a.webp", Kind::image("image/webp")},
        {"diagram.svg", Kind::text()},
        {"page.xml", Kind::text()},
        {"notes.md", Kind::text()},
        {"a.txt", Kind::text()},
        {"a.csv", Kind::text()},
        {"a.tsv", Kind::text()},
        {"a.json", Kind::text()},
        {"a.html", Kind::text()},
        {"a.css", Kind::text()},
        {"a.js", Kind::text()},
        {"a.yaml", Kind::text()},
        {"a.YML", Kind::text()},
        {"paper.pdf", Kind::pdf()},
        {"deck.pptx", Kind::pptx()},
        {"deck.ppt", Kind::other()},
        {"README", Kind::other()},
        {"archive.tar.gz", Kind::other()},
        {".png", Kind::other()},  // a hidden name, no extension
        {"folder.png/notes", Kind::other()},
        {"folder/photo.png", Kind::image("image/png")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Kind(c.name), c.kind);
    }
    // Two image kinds are equal only if their MIME types match, so a comparison cannot pass on
    // "some image".
    EXPECT_FALSE(Kind::image("image/png") == Kind::image("image/gif"));
    const FileEntry entry{"logo.webp", 1234};
    EXPECT_EQ(entry.kind(), Kind::image("image/webp"));
    EXPECT_EQ(entry.kind().mime(), "image/webp");
    EXPECT_EQ(entry, (FileEntry{"logo.webp", 1234}));
    // The size takes part in equality, so an entry with the same name but one byte more is a
    // different entry.
    EXPECT_FALSE(entry == (FileEntry{"logo.webp", 1235}));
}

TEST(FileEntry, ExtensionLabels) {
    struct Case {
        const char* name;
        const char* label;
    };
    // A label keeps up to eight ASCII letters or digits in lower case: abcdefgh has eight and
    // stays, abcdefghi has nine and becomes "other". A hyphen, an underscore or an accented letter
    // also gives "other". No extension, or a dot with nothing after it, gives "none".
    const Case cases[] = {
        {"README", "none"},       {"a.", "none"},        {"clip.mp4", "mp4"},
        {"clip.MP4", "mp4"},      {"a.tar.gz", "gz"},    {"a.abcdefgh", "abcdefgh"},
        {"a.abcdefghi", "other"}, {"a.my-ext", "other"}, {"a.\xC3\xA9t\xC3\xA9", "other"},
        {"a.x_y", "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileEntry::extensionLabel(c.name), c.label);
    }
}

TEST(FileEntry, RefusalsAndRemedies) {
    struct Case {
        const char* name;
        std::optional<std::string> refusal;
    };
    // The advice follows the family of the file: documents go to PDF, sheets to CSV, slides to PDF
    // or .pptx, and the rest get the general list. The name is quoted as the user wrote it, so
    // a.RTF keeps its capitals although its extension is matched without them. A readable file
    // gives nullopt.
    const Case cases[] = {
        {"notes.docx", "dorediz can't read notes.docx yet: save it as a PDF and attach that."},
        {"a.doc", "dorediz can't read a.doc yet: save it as a PDF and attach that."},
        {"a.RTF", "dorediz can't read a.RTF yet: save it as a PDF and attach that."},
        {"a.odt", "dorediz can't read a.odt yet: save it as a PDF and attach that."},
        {"a.pages", "dorediz can't read a.pages yet: save it as a PDF and attach that."},
        {"q3.xlsx", "dorediz can't read q3.xlsx yet: export the sheet as CSV and attach that."},
        {"q3.xls", "dorediz can't read q3.xls yet: export the sheet as CSV and attach that."},
        {"q3.ods", "dorediz can't read q3.ods yet: export the sheet as CSV and attach that."},
        {"q3.numbers",
         "dorediz can't read q3.numbers yet: export the sheet as CSV and attach that."},
        {"deck.ppt",
         "dorediz can't read deck.ppt yet: export it as a PDF or .pptx and attach that."},
        {"deck.odp",
         "dorediz can't read deck.odp yet: export it as a PDF or .pptx and attach that."},
        {"deck.key",
         "dorediz can't read deck.key yet: export it as a PDF or .pptx and attach that."},
        {"README",
         "dorediz can't read README yet: attach a PDF, an image, a .pptx or a text file instead."},
        {"clip.mp4",
         "dorediz can't read clip.mp4 yet: attach a PDF, an image, a .pptx or a text file "
         "instead."},
        {"notes.txt", std::nullopt},
        {"Photo.PNG", std::nullopt},
        {"paper.pdf", std::nullopt},
        {"deck.pptx", std::nullopt},
        {"diagram.svg", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileEntry::refusal(c.name), c.refusal);
    }
    // remedy() does not ask whether the file is readable: notes.txt has no refusal and still gets
    // the general advice.
    EXPECT_EQ(FileEntry::remedy("notes.txt"),
              "attach a PDF, an image, a .pptx or a text file instead");
}

}  // namespace
}  // namespace dorediz::agent
