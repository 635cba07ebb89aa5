/*
 * Covers the parts that work out which Google file is meant and what to call it, mostly as tables
 * of inputs and expected results. Links are found in text, then parsed into a kind and an ID. The
 * metadata for an ID becomes a GoogleFile, whose MIME type decides its kind and stored extension
 * and whose name gives a stem that is free among taken names. The metadata test uses canned
 * answers instead of a server, and the last test checks which URLs count as Google's.
 */
#include <gtest/gtest.h>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/Google/GoogleFile.h"
#include "DoredizAgent/Text/LinkDetector.h"
#include "DoredizAgent/tests/GoogleTesting.h"

namespace dorediz::agent {
namespace {

using namespace testing;
using Link = GoogleFileLink;

// Long enough at 39 characters to be cut to 19 for the too-short cases, and it includes the
// underscore and hyphen that IDs may hold.
const std::string id = "1AbCdEfGhIjKlMnOpQrStUvWxYz_-0123456789";

// The host and the shape of the path decide, not the scheme: even an ftp link is taken, and the
// case of the host is ignored. An /a/ prefix with a domain is skipped, and text after the ID does
// not matter. Of two id parameters the first wins. Folders, forms, other hosts and IDs of 19
// characters give no link.
TEST(GoogleFileLinkTest, LinksOfTheEditorsAndOfDriveAreRecognised) {
    const struct {
        std::string url;
        std::optional<Link> link;
    } cases[] = {
        {"https://docs.google.com/a/example.com/document/d/" + id + "/edit", Link{Link::Kind::docs, id}},
        {"https://docs.google.com/spreadsheets/d/" + id + "/edit#gid=0", Link{Link::Kind::sheets, id}},
        {"https://docs.google.com/presentation/d/" + id + "/edit?usp=sharing", Link{Link::Kind::slides, id}},
        {"HTTP://DOCS.Google.COM/document/d/" + id, Link{Link::Kind::docs, id}},
        {"ftp://docs.google.com/document/d/" + id, Link{Link::Kind::docs, id}},
        {"https://docs.google.com/a", std::nullopt},
        {"https://docs.google.com/forms/d/" + id + "/edit", std::nullopt},
        {"https://docs.google.com/document/d/" + id.substr(0, 19), std::nullopt},
        {"https://docs.google.com/document/d/" + id.substr(0, 19) + "." + "/edit", std::nullopt},
        {"https://docs.google.com/document/u/0/d/x/d/" + id, std::nullopt},
        {"https://docs.google.com/document/x/" + id, std::nullopt},
        {"https://drive.google.com/file/d/" + id + "/view", Link{Link::Kind::drive, id}},
        {"https://drive.google.com/open?id=" + id, Link{Link::Kind::drive, id}},
        {"https://drive.google.com/open?usp=sharing&id=" + id + "&id=other", Link{Link::Kind::drive, id}},
        {"https://drive.google.com/open?id=short", std::nullopt},
        {"https://drive.google.com/drive/folders/" + id, std::nullopt},
        {"https://example.com/document/d/" + id, std::nullopt},
        {"file:///document/d/" + id, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Link::parse(QUrl(QString::fromStdString(c.url))), c.link);
    }
    // Pins the upper bound: 200 characters are accepted, 201 are not.
    EXPECT_TRUE(Link::isID(std::string(200, 'a')));
    EXPECT_FALSE(Link::isID(std::string(201, 'a')));
}

// The raw value must lead back to the same kind, so changing one of these strings would break
// values written earlier. Matching is exact, so "Docs" with a capital finds nothing.
TEST(GoogleFileLinkTest, KindsHaveTheirNounsAndRawValues) {
    const struct {
        Link::Kind kind;
        std::string raw;
        std::string noun;
    } cases[] = {{Link::Kind::slides, "slides", "Google Slides deck"},
                 {Link::Kind::docs, "docs", "Google Doc"},
                 {Link::Kind::sheets, "sheets", "Google Sheet"},
                 {Link::Kind::drive, "drive", "Google Drive file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(c.kind.rawValue(), c.raw);
        EXPECT_EQ(c.kind.noun(), c.noun);
        EXPECT_EQ(Link::Kind::fromRawValue(c.raw), std::optional<Link::Kind>(c.kind));
    }
    EXPECT_FALSE(Link::Kind::fromRawValue("Docs"));
    EXPECT_FALSE(Link::Kind::fromRawValue(""));
}

// The ID alone decides what counts as the same file. The Drive link to the first ID is dropped in
// favour of the Docs link before it, and the one to the second in favour of the Slides link. The
// address without a scheme is also read.
TEST(GoogleFileLinkTest, AllFindsEachFileOnceInItsFirstForm) {
    const std::string other = "1ZyXwVuTsRqPoNmLkJiHgFeDcBa9876543210";
    const std::string text = "See (https://docs.google.com/document/d/" + id +
                             "/edit), then drive.google.com/file/d/" + id +
                             "/view and [deck](https://docs.google.com/presentation/d/" + other +
                             "/edit). Also www.example.com/x and https://drive.google.com/open?id=" +
                             other + ".";
    EXPECT_EQ(Link::all(text),
              (std::vector<Link>{{Link::Kind::docs, id}, {Link::Kind::slides, other}}));
    // A bare host is an address but names no file.
    EXPECT_TRUE(Link::all("no links here, just docs.google.com").empty());
}

TEST(LinkDetectorTest, LinksEndBeforePunctuationAndUnbalancedBrackets) {
    const text::LinkDetector detector({"docs.google.com"});
    const struct {
        std::string text;
        std::vector<std::string> links;
    } cases[] = {
        {"go to https://a.example/x.", {"https://a.example/x"}},
        {"(https://a.example/x_(y))", {"https://a.example/x_(y)"}},
        {"<https://a.example/x>", {"https://a.example/x"}},
        {"\"http://a.example/?q=1\", www.b.example!", {"http://a.example/?q=1", "http://www.b.example"}},
        {"docs.google.com/document/d/x and mydocs.google.com/x", {"http://docs.google.com/document/d/x"}},
        {"mail me@www.example.com", {}},
        {"https:// nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detector.links(c.text), c.links);
    }
}

TEST(LinkDetectorTest, AHostileTextIsReadInOnePass) {
    // Millions of near-starts ("www" without the dot, "http" without "://") and one long link.
    std::string text;
    // 200,000 rounds of nine characters give 1.8 million. Scanning on to the end from each
    // near-start would take time that grows with the square of the length.
    for (int i = 0; i < 200000; ++i) {
        text += "wwwhttp:/";
    }
    text += " https://docs.google.com/document/d/" + std::string(1 << 20, 'a');
    const auto links = text::LinkDetector().links(text);
    ASSERT_EQ(links.size(), 1u);
    // The address up to the ID is 35 characters long, and the megabyte of letters after it must
    // come back whole.
    EXPECT_EQ(links[0].size(), 35u + (1u << 20));
}

// The name's extension is kept, in lower case, when it fits the type: photo.JPEG gives jpeg, while
// photo.png sent as image/jpeg gives jpg. Plain text keeps md and csv and otherwise becomes txt.
// Slides, Docs, Sheets and .pptx files have no stored extension. Types are compared exactly, so
// Application/PDF falls to other.
TEST(GoogleFileTest, KindsAndStoredExtensionsFollowTheMIMEType) {
    const struct {
        std::string mime;
        std::string name;
        GoogleFile::Kind kind;
        std::optional<std::string> ext;
    } cases[] = {
        {"application/vnd.google-apps.presentation", "Deck", GoogleFile::Kind::slides, std::nullopt},
        {std::string(GoogleClient::pptxMime), "d.pptx", GoogleFile::Kind::pptx, std::nullopt},
        {"application/vnd.google-apps.document", "Doc", GoogleFile::Kind::doc, std::nullopt},
        {"application/vnd.google-apps.spreadsheet", "S", GoogleFile::Kind::sheet, std::nullopt},
        {"application/pdf", "report", GoogleFile::Kind::pdf, "pdf"},
        {"image/jpeg", "photo.JPEG ", GoogleFile::Kind::image, "jpeg"},
        {"image/jpeg", "photo.png", GoogleFile::Kind::image, "jpg"},
        {"image/webp", "w", GoogleFile::Kind::image, "webp"},
        {"text/plain", "server.LOG", GoogleFile::Kind::text, "txt"},
        {"text/plain", "notes.md", GoogleFile::Kind::text, "md"},
        {"text/plain", "data.csv", GoogleFile::Kind::text, "csv"},
        {"text/plain", "trailing.", GoogleFile::Kind::text, "txt"},
        {"text/csv", "table.CSV", GoogleFile::Kind::text, "csv"},
        {"text/x-markdown", "a.txt", GoogleFile::Kind::text, "md"},
        {"application/json", "x", GoogleFile::Kind::text, "json"},
        {"application/zip", "a.zip", GoogleFile::Kind::other, std::nullopt},
        {"Application/PDF", "a.pdf", GoogleFile::Kind::other, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mime + " " + c.name);
        const GoogleFile file("id", c.name, c.mime, std::nullopt);
        EXPECT_EQ(file.kind, c.kind);
        EXPECT_EQ(file.storedExtension(), c.ext);
    }
    // Pins the number of extensions, so adding or removing one has to be matched here.
    EXPECT_EQ(GoogleFile::storedExtensions().size(), 11u);
}

// Slashes, backslashes and colons become hyphens, control and zero-width characters go, and dots
// and blanks are stripped from the front. The given extension is dropped whatever its case, but
// another one stays. If nothing is left, the fallback is used. The limit is 80 characters as a
// reader sees them: e with a combining accent counts as one and is not split, and a blank left at
// the cut is trimmed, which gives 79.
TEST(GoogleFileTest, StemsAreSafeShortAndNeverEmpty) {
    const struct {
        std::string name;
        std::string dropping;
        std::string stem;
    } cases[] = {
        {" ..-a/b\\c:d .PPTX ", "pptx", "-a-b-c-d"},
        {"Q3 report.pptx", "md", "Q3 report.pptx"},
        {"line\nbreak\ttab\x7f\u200b", "md", "linebreaktab"},
        {"...", "md", "File"},
        {"  ", "md", "File"},
        {".md", "md", "File"},
        {". .bashrc", "md", "bashrc"},
        {" . . .. profile", "md", "profile"},
        {". . .", "md", "File"},
        {".\u00a0.env", "md", "env"},
        {". .notes.md", "md", "notes"},
        {"a. .b", "md", "a. .b"},
        {std::string(200, 'x'), "md", std::string(80, 'x')},
        {std::string(79, 'x') + " yz", "md", std::string(79, 'x')},
        {std::string(79, 'x') + "e\u0301z", "md", std::string(79, 'x') + "e\u0301"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GoogleFile("i", c.name, "text/plain", std::nullopt).stem(c.dropping, "File"),
                  c.stem);
    }
    // The extension is dropped and then added again, so it is not doubled. An empty name falls
    // back to Presentation.
    EXPECT_EQ(GoogleFile("i", "Pitch.pptx", "x", std::nullopt).pptxName(), "Pitch.pptx");
    EXPECT_EQ(GoogleFile("i", "", "x", std::nullopt).pptxName(), "Presentation.pptx");
}

TEST(GoogleFileTest, FreeNamesSkipTakenNamesAndPictureNames) {
    // The result is the stem without its extension. Numbering starts at 2, and since "notes 2.md"
    // is taken as well, it goes on to 3.
    EXPECT_EQ(GoogleFile::free("Notes", "md", {"notes.md", "notes 2.md"}, false), "Notes 3");
    // The last argument says whether picture names count too. With true, notes-image1.png blocks
    // the stem; the next line has the same set with false and keeps it.
    EXPECT_EQ(GoogleFile::free("Notes", "md", {"notes-image1.png"}, true), "Notes 2");
    EXPECT_EQ(GoogleFile::free("Notes", "md", {"notes-image1.png"}, false), "Notes");
    EXPECT_EQ(GoogleFile::free("Notes", "md", {"notes.txt", "notes-imagery.md"}, false), "Notes");
    // Case is ignored beyond ASCII as well, so comparing bytes or folding just A to Z would miss
    // this clash.
    EXPECT_EQ(GoogleFile::free("ÉTÉ", "md", {"été.md"}, false), "ÉTÉ 2");
}

// A size that cannot be read is left unset instead of failing the whole answer: trailing letters,
// a leading blank, true, or a number beyond 64 bits such as 99999999999999999999. A fraction is
// cut, so 12.9 gives 12, and signs are read. A missing id falls back to the one asked for and a
// missing name to an empty one, but mimeType must be there as a string.
TEST(GoogleFileTest, MetadataIsReadWithItsSizeThroughACheckedConversion) {
    const struct {
        std::string body;
        std::optional<GoogleFile> file;
        std::optional<GoogleAPIError> error;
    } cases[] = {
        {R"({"id":"abc","name":"R.pdf","mimeType":"application/pdf","size":"12345"})",
         GoogleFile("abc", "R.pdf", "application/pdf", 12345), std::nullopt},
        {R"({"mimeType":"application/pdf","size":"+7"})", GoogleFile("req", "", "application/pdf", 7),
         std::nullopt},
        {R"({"mimeType":"application/pdf","size":"-7"})", GoogleFile("req", "", "application/pdf", -7),
         std::nullopt},
        {R"({"mimeType":"application/pdf","size":"12a"})",
         GoogleFile("req", "", "application/pdf", std::nullopt), std::nullopt},
        {R"({"mimeType":"application/pdf","size":" 12"})",
         GoogleFile("req", "", "application/pdf", std::nullopt), std::nullopt},
        {R"({"mimeType":"application/pdf","size":"99999999999999999999"})",
         GoogleFile("req", "", "application/pdf", std::nullopt), std::nullopt},
        {R"({"mimeType":"application/pdf","size":12.9})", GoogleFile("req", "", "application/pdf", 12),
         std::nullopt},
        {R"({"mimeType":"application/pdf","size":1e300})",
         GoogleFile("req", "", "application/pdf", std::nullopt), std::nullopt},
        {R"({"mimeType":"application/pdf","size":true})",
         GoogleFile("req", "", "application/pdf", std::nullopt), std::nullopt},
        {R"({"id":"abc","name":"R.pdf"})", std::nullopt, GoogleAPIError::badResponse("mimeType")},
        {R"({"id":"abc","mimeType":7})", std::nullopt, GoogleAPIError::badResponse("mimeType")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        CannedFetch canned;
        // The answer is set before the client asks, and the client is built anew for each case, so
        // nothing carries over.
        canned.answer(200, c.body);
        GoogleClient client("t", canned.fetch());
        auto out = finish(client.file("req"));
        if (c.file) {
            ASSERT_TRUE(out->value) << out->errorText();
            EXPECT_EQ(*out->value, *c.file);
        } else {
            EXPECT_EQ(googleError(out), c.error);
        }
    }
    CannedFetch canned;
    canned.answer(404, R"({"error":{"code":404}})");
    // The temporary client lives until the end of the full expression, so it still exists while
    // finish runs. The error carries the ID that was asked for, since the 404 body names none.
    EXPECT_EQ(googleError(finish(GoogleClient("t", canned.fetch()).file("gone"))),
              GoogleAPIError::noAccess("gone"));
}

// The scheme must be https and the host must match whole, in any case. Port 443 may be written
// out, but another port, a user name before the host, or a known host used as the front of a
// longer one is refused. The download tests rely on this rule: a link that fails it gets no
// request and so no token.
TEST(GoogleHostsTest, OnlyHTTPSOnAConfiguredHostCountsAsGoogle) {
    const GoogleHosts hosts;
    for (const std::string url : {"https://www.googleapis.com/x", "https://docs.google.com/feeds/x",
                                  "https://SHEETS.googleapis.com:443/v4"}) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(hosts.isGoogle(QUrl(QString::fromStdString(url))));
    }
    for (const std::string url :
         {"http://www.googleapis.com/x", "https://evil.example/x", "https://www.googleapis.com:8443/x",
          "https://docs.google.com.evil.example/x", "https://user@docs.google.com/x", "not a url"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(hosts.isGoogle(QUrl(QString::fromStdString(url))));
    }
}

}  // namespace
}  // namespace dorediz::agent
