#include <gtest/gtest.h>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/tests/GoogleTesting.h"

namespace dorediz::agent {
namespace {

using namespace testing;

constexpr const char* docMime = "application/vnd.google-apps.document";
constexpr const char* slidesMime = "application/vnd.google-apps.presentation";

// Inherits `standin` and `client` and adds short ways to describe the two common sorts of file:
// one with bytes of its own, and a Doc that exists just as an export.
class GoogleDownloadTest : public GoogleStandinTest {
  protected:
    // Adds `file` to Drive and reads its metadata back as the client sees it.
    GoogleFile put(StandinFile file) {
        // The file has to be registered before the client asks for it on the next line.
        standin.addFile(file);
        auto out = run(client.file(file.id));
        // EXPECT rather than ASSERT, because an ASSERT returns without a value and does not
        // compile in a function that returns one. The bare file below lets the test go on after
        // the failure is recorded.
        EXPECT_TRUE(out->value) << out->errorText();
        return out->value.value_or(GoogleFile(file.id, "", "", std::nullopt));
    }
    static StandinFile stored(std::string id, std::string name, std::string mime,
                              std::string content) {
        StandinFile file;
        file.id = std::move(id);
        file.name = std::move(name);
        file.mimeType = std::move(mime);
        file.content = std::move(content);
        return file;
    }
    static StandinFile doc(std::string id, std::string name, std::string markdown) {
        StandinFile file;
        file.id = std::move(id);
        file.name = std::move(name);
        file.mimeType = docMime;
        // The Markdown goes under its export type and `content` stays unset, so a Doc comes back
        // without a size.
        file.exports["text/markdown"] = std::move(markdown);
        return file;
    }
    std::vector<std::string> lines() const { return standin.requestLines(); }
};

// The ID holds a slash, a space and a tilde: the first two must be escaped as %2F and %20, or the
// path would change, and the tilde stays. The slash in the export type is escaped as well.
TEST_F(GoogleDownloadTest, RequestLinesAreExactlyGooglesWithIdentifiersEncoded) {
    StandinFile file = doc("doc/with space~1", "Notes", "# Notes\n");
    // Makes the direct export fail, so that one download shows all three steps: the export, the
    // question for exportLinks, and the link itself.
    file.exportTooLarge = true;
    const GoogleFile meta = put(file);
    EXPECT_EQ(meta, GoogleFile("doc/with space~1", "Notes", docMime, std::nullopt));
    const GoogleFile pdf = put(stored("pdf 1", "R.pdf", "application/pdf", "%PDF-1.7"));

    ASSERT_TRUE(run(client.download(meta, {}))->value);
    ASSERT_TRUE(run(client.media(pdf))->value);
    // The first two lines come from the two put calls. The order is part of the check.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /drive/v3/files/doc%2Fwith%20space~1?fields=id,name,mimeType,size&supportsAllDrives=true HTTP/1.1",
                           "GET /drive/v3/files/pdf%201?fields=id,name,mimeType,size&supportsAllDrives=true HTTP/1.1",
                           "GET /drive/v3/files/doc%2Fwith%20space~1/export?mimeType=text%2Fmarkdown HTTP/1.1",
                           "GET /drive/v3/files/doc%2Fwith%20space~1?fields=exportLinks&supportsAllDrives=true HTTP/1.1",
                           "GET /export-link/doc%2Fwith%20space~1?mimeType=text%2Fmarkdown HTTP/1.1",
                           "GET /drive/v3/files/pdf%201?alt=media&supportsAllDrives=true HTTP/1.1",
                       }));
    // The token must go with each request, the one to the export link included.
    for (const auto& request : standin.requests()) {
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + token) << request.line;
    }
}

TEST_F(GoogleDownloadTest, StoredFilesUpToFiftyMegabytesAreTakenAndLargerOnesRefused) {
    const std::size_t limit = GoogleClient::sizeLimit;
    // Four bytes of signature plus the limit less four make exactly the limit; `over` is one byte
    // longer.
    const std::string exact = "%PDF" + std::string(limit - 4, 'x');
    const std::string over = exact + "y";

    // Exactly at the limit: downloaded whole.
    const GoogleFile atLimit = put(stored("1pdfAtTheLimit00000000", "Big.pdf", "application/pdf", exact));
    EXPECT_EQ(atLimit.size, std::int64_t(limit));
    auto got = run(client.download(atLimit, {}));
    ASSERT_TRUE(got->value) << got->errorText();
    EXPECT_EQ(got->value->data.size(), limit);
    EXPECT_EQ(got->value->name, "Big.pdf");

    // Drive says one byte more: refused before any download.
    const GoogleFile reported = put(stored("1pdfOverTheLimit000000", "Bigger.pdf", "application/pdf", over));
    // Counted after put, whose metadata request would otherwise hide whether download made one.
    const std::size_t before = standin.requestCount();
    EXPECT_EQ(googleError(run(client.download(reported, {}))), GoogleAPIError::tooLarge("Bigger.pdf"));
    EXPECT_EQ(standin.requestCount(), before);

    // Drive says nothing, the body has no length: stopped at the first byte over.
    StandinFile silent = stored("1pdfSilentAndTooLarge0", "Silent.pdf", "application/pdf", over);
    // With neither a reported size nor a length on the body, the client can find the excess just
    // by counting what arrives, here in chunks of 1 MiB.
    silent.reportSize = false;
    silent.chunked = true;
    silent.chunk = 1 << 20;
    const GoogleFile unreported = put(silent);
    // An unset size means that the check made before the download has nothing to go on.
    EXPECT_FALSE(unreported.size);
    auto refused = run(client.download(unreported, {}));
    EXPECT_EQ(googleError(refused), GoogleAPIError::tooLarge("Silent.pdf"));
    EXPECT_EQ(refused->errorText(), "\"Silent.pdf\" is over 50 MB, too large for dorediz to attach.");

    // Drive says nothing, the body announces its length: refused at the headers.
    silent.id = "1pdfSilentWithLength00";
    silent.chunked = false;
    EXPECT_EQ(googleError(run(client.download(put(silent), {}))), GoogleAPIError::tooLarge("Silent.pdf"));
    // Fewer bytes than the limit went out, so the client gave up before reading the whole body.
    // The bound is loose because some of it may be sent before the client hangs up.
    EXPECT_LT(standin.lastBodyBytesSent(), limit);
}

// The name is rebuilt from stem and extension: Photo.JPEG becomes Photo.jpeg, and an empty name
// becomes File. Taken names match whatever the case, so file.png forces File 2.png. Text that is
// not valid UTF-8 is refused as an unsupported kind although its type is accepted.
TEST_F(GoogleDownloadTest, StoredFilesKeepTheirBytesUnderAFreeName) {
    const struct {
        StandinFile file;
        std::set<std::string> taken;
        std::string name;
        std::optional<GoogleAPIError> error;
    } cases[] = {
        {stored("1textFileUtf8000000000", "notes.md", "text/plain", "# hi\n"), {"notes.md"}, "notes 2.md", std::nullopt},
        {stored("1textFileNotUtf8000000", "bad.txt", "text/plain", "\xff\xfe"), {}, "",
         GoogleAPIError::unsupported("text/plain")},
        {stored("1pictureJpeg0000000000", "Photo.JPEG", "image/jpeg", "\xFF\xD8\xFF"), {}, "Photo.jpeg", std::nullopt},
        {stored("1pictureNoName00000000", "", "image/png", "\x89PNG"), {"file.png"}, "File 2.png", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.name);
        auto out = run(client.download(put(c.file), c.taken));
        if (c.error) {
            EXPECT_EQ(googleError(out), c.error);
            // rfind with position 0 can match just at the start, so this checks the beginning of
            // the message and leaves the rest open.
            EXPECT_EQ(out->errorText().rfind("dorediz cannot read that kind of file.", 0), 0u);
            continue;
        }
        ASSERT_TRUE(out->value) << out->errorText();
        EXPECT_EQ(out->value->name, c.name);
        EXPECT_EQ(out->value->data, c.file.content);
        EXPECT_TRUE(out->value->pictures.empty());
    }
}

// The files are built by hand instead of through put, which would make a request and spoil the
// count of zero.
TEST_F(GoogleDownloadTest, OtherKindsAreRefusedBeforeAnyRequest) {
    EXPECT_EQ(googleError(run(client.download(GoogleFile("z", "a.zip", "application/zip", 3), {}))),
              GoogleAPIError::unsupported("application/zip"));
    EXPECT_EQ(googleError(run(client.pptx(GoogleFile("z", "a.pdf", "application/pdf", 3)))),
              GoogleAPIError::notAPresentation("application/pdf"));
    EXPECT_EQ(standin.requestCount(), 0u);
}

TEST_F(GoogleDownloadTest, PresentationsMustBeZipPackages) {
    StandinFile slides;
    slides.id = "1slidesDeck00000000000";
    slides.name = "Pitch";
    slides.mimeType = slidesMime;
    // The literal is split on purpose: d, e and c are hex digits, so "\x04deck" would be read as
    // one long escape.
    slides.exports[std::string(GoogleClient::pptxMime)] = std::string("PK\x03\x04") + "deck";
    StandinFile broken = slides;
    broken.id = "1slidesBroken000000000";
    broken.exports[std::string(GoogleClient::pptxMime)] = "<html>not a deck</html>";
    // The class name is needed because the new variable is already in scope in its own initialiser
    // and hides the helper of the same name.
    const StandinFile stored =
        GoogleDownloadTest::stored("1pptxStored00000000000", "Q3.pptx", std::string(GoogleClient::pptxMime), std::string("PK\x03\x04") + "q3");

    auto deck = run(client.download(put(slides), {"pitch.pptx"}));
    ASSERT_TRUE(deck->value) << deck->errorText();
    // The export takes the name of the deck plus .pptx, and pitch.pptx is taken, so the number 2
    // is added.
    EXPECT_EQ(deck->value->name, "Pitch 2.pptx");
    EXPECT_EQ(deck->value->kind, GoogleFile::Kind::slides);
    auto package = run(client.pptx(put(stored)));
    ASSERT_TRUE(package->value) << package->errorText();
    // A stored .pptx comes back byte for byte, through the same call that exports a Slides deck.
    EXPECT_EQ(*package->value, stored.content);
    // The request succeeds, but the body does not start as a zip package does, so the answer
    // counts as bad.
    EXPECT_EQ(googleError(run(client.pptx(put(broken)))), GoogleAPIError::badResponse("a .pptx"));
}

TEST_F(GoogleDownloadTest, TooLargeExportsGoThroughTheExportLinkOnlyWhenItIsGoogles) {
    StandinFile big = doc("1docTooLargeToExport00", "Big", "# Big\n");
    big.exportTooLarge = true;
    auto through = run(client.download(put(big), {}));
    ASSERT_TRUE(through->value) << through->errorText();
    // The caller cannot tell that the link was used: the text is the same as from a direct export.
    EXPECT_EQ(through->value->data, "# Big\n");

    StandinFile noLink = big;
    noLink.id = "1docWithoutMarkdownLnk";
    noLink.exports["application/pdf"] = "%PDF";
    // The link for Markdown is the one held back; a link for another format must not be taken in
    // its place.
    noLink.withoutExportLink = {"text/markdown"};
    auto missing = run(client.download(put(noLink), {}));
    EXPECT_EQ(googleError(missing), GoogleAPIError::badResponse("exportLinks"));
    EXPECT_EQ(missing->errorText(), "Google's answer was missing exportLinks.");

    // A link to another host would take the token with it: refused without a request.
    StandinFile elsewhere = big;
    elsewhere.id = "1docLinkedElsewhere000";
    elsewhere.exportLinksOnContentOrigin = true;
    EXPECT_EQ(googleError(run(client.download(put(elsewhere), {}))), GoogleAPIError::badResponse("exportLinks"));
    // Looks at the requests of the whole test so far, so a single one to the other origin would
    // fail it.
    for (const auto& request : standin.requests()) {
        EXPECT_EQ(request.origin, "api") << request.line;
    }

    // Other refusals of the export keep their meaning.
    standin.script({StandinAnswer::googleError(403, "no", {"insufficientFilePermissions"})});
    EXPECT_EQ(googleError(run(client.exportAs(GoogleFile("x", "", docMime, {}), "text/markdown"))),
              GoogleAPIError::noAccess("x"));
}

// The number in the bytes makes the pictures differ, so the test can tell whether each name got
// its own picture.
std::string pngOf(int n) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + "picture " + std::to_string(n);
}

TEST_F(GoogleDownloadTest, ADocWithThirteenPicturesGivesTwelveFilesAndTheMarker) {
    std::string markdown = "# Trip \\| report\n\n";
    std::string definitions;
    for (int i = 1; i <= 13; ++i) {
        markdown += "Day " + std::to_string(i) + " ![][image" + std::to_string(i) + "]\n\n";
        definitions += "[image" + std::to_string(i) + "]: <data:image/png;base64," +
                       text::encodeBase64(pngOf(i)) + ">\n\n";
    }
    const GoogleFile file = put(doc("1docWithPictures000000", "report", markdown + definitions));

    // Both report.md and report-image1.png are taken, so the Doc moves on to "report 2", and its
    // pictures follow with that same stem.
    auto out = run(client.download(file, {"report.md", "report-image1.png"}));
    ASSERT_TRUE(out->value) << out->errorText();
    const GoogleDownload& got = *out->value;
    EXPECT_EQ(got.name, "report 2.md");
    EXPECT_EQ(got.kind, GoogleFile::Kind::doc);
    ASSERT_EQ(got.pictures.size(), 12u);
    for (int i = 1; i <= 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.pictures[i - 1].name, "report 2-image" + std::to_string(i) + ".png");
        EXPECT_EQ(got.pictures[i - 1].data, pngOf(i));
    }
    // The header is added because the Doc has pictures. It quotes the title as it stands in Drive,
    // while the links use the new stem, and the escaped bar in the heading must pass through
    // unchanged.
    std::string golden =
        "> From the Google Doc \"report\". Its pictures are files in dorediz, under the "
        "names linked here.\n\n# Trip \\| report\n\n";
    for (int i = 1; i <= 12; ++i) {
        // The space in "report 2" is why the links stand in angle brackets.
        golden += "Day " + std::to_string(i) + " ![](<report 2-image" + std::to_string(i) + ".png>)\n\n";
    }
    // The thirteenth picture is over the cap of twelve, and the blank lines left by the removed
    // definitions shrink to one newline.
    golden += "Day 13 [picture not imported]\n";
    EXPECT_EQ(got.data, golden);
}

// A taken report-image1.png blocks the stem "report" even for this Doc, which has no pictures.
TEST_F(GoogleDownloadTest, DocsAreNamedFreeOfTakenNamesAndPictureNames) {
    const GoogleFile plain = put(doc("1docPlainReport0000000", "report", "Just text\r\n"));
    const struct {
        std::set<std::string> taken;
        std::string name;
    } cases[] = {
        {{"report.md", "report 2.md"}, "report 3.md"},
        {{"report-image1.png"}, "report 2.md"},
        {{}, "report.md"},
    };
    for (const auto& c : cases) {
        auto out = run(client.download(plain, c.taken));
        ASSERT_TRUE(out->value) << out->errorText();
        EXPECT_EQ(out->value->name, c.name);
        EXPECT_EQ(out->value->data, "Just text\n");  // no pictures, no header
        EXPECT_TRUE(out->value->pictures.empty());
    }
    // The header names the title on one line.
    const GoogleFile titled = put(doc("1docTitleOnTwoLines000", "a\r\nb\nc\rd",
                                      "![p](data:image/gif;base64," + text::encodeBase64("GIF89a") + ")"));
    auto header = run(client.download(titled, {}));
    ASSERT_TRUE(header->value) << header->errorText();
    // The file name drops line breaks, giving abcd, whereas the header turns each into one space,
    // with CRLF counted as a single break.
    EXPECT_EQ(header->value->name, "abcd.md");
    EXPECT_EQ(header->value->data,
              "> From the Google Doc \"a b c d\". Its pictures are files in dorediz, under the "
              "names linked here.\n\n![p](abcd-image1.gif)\n");

    // 0xC3 opens a two-byte sequence and 0x28 cannot continue it. In an export this is a bad
    // answer from Google, not an unsupported kind as for a stored text file.
    const GoogleFile notText = put(doc("1docNotUtf8Markdown000", "x", "\xc3\x28"));
    EXPECT_EQ(googleError(run(client.download(notText, {}))), GoogleAPIError::badResponse("UTF-8 Markdown"));
}

}  // namespace
}  // namespace dorediz::agent
