/*
 * Checks how the Markdown of an exported Doc is split into clean text and picture files. Eight
 * tests build Markdown around base64 data URLs, hand it to GoogleClient::extractPictures with a
 * name stem, and compare the returned pair: the rewritten text, and the pictures as name and
 * bytes. Two more call picture and link directly, for the decoding of one URL and the spelling of
 * one link target. The sample bytes and helpers at the top are constant, so the tests share no
 * changing state and can run in any order.
 */
#include <gtest/gtest.h>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/Text/Base64.h"

namespace dorediz::agent {
namespace {

using Picture = GoogleDownload::Picture;

const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "png-body";
// The \xE0 escape ends at the j, which is no hex digit, so the text can follow in the same
// literal.
const std::string jpeg = "\xFF\xD8\xFF\xE0jpeg-body";
const std::string gif = "GIF89a-body";
const std::string webp = "RIFF\x10\0\0\0WEBPVP8 ";

// The declared type is separate from the bytes, so a test can pair a type with bytes of another
// kind. Unless the caller names a type, GIF and JPEG samples go out as image/png too.
std::string dataURL(const std::string& bytes, const std::string& mime = "image/png") {
    return "data:" + mime + ";base64," + text::encodeBase64(bytes);
}

// The base64 of `bytes` wrapped over lines of `width`.
std::vector<std::string> wrapped(const std::string& bytes, std::size_t width) {
    const std::string all = text::encodeBase64(bytes);
    std::vector<std::string> lines;
    // The last line may be shorter. The 16 bytes of `png` encode to 24 characters, so width 6
    // gives four lines. A width of zero would loop forever, and empty bytes give no lines at all,
    // so indexing [0] needs non-empty input.
    for (std::size_t at = 0; at < all.size(); at += width) {
        lines.push_back(all.substr(at, width));
    }
    return lines;
}

// Labels match whatever their case: [Image2] finds [IMAGE2]. CRLF becomes LF, and the blank lines
// left where the definitions stood shrink to one final newline.
TEST(GoogleDocPicturesTest, WrappedDefinitionsBecomeFilesAndTheirLinesGo) {
    const auto first = wrapped(png, 6);
    const auto second = wrapped(jpeg, 5);
    std::string markdown = "# Title\r\n\r\nText ![A chart][image1] and ![][Image2].\r\n\r\n";
    markdown += "[image1]: <data:image/png;base64," + first[0] + "\r\n";
    // Starts at 1 because first[0] already sits on the definition line. The closing bracket on the
    // last piece is what ends the definition, and the indent must not end up in the base64.
    for (std::size_t i = 1; i < first.size(); ++i) {
        markdown += "  " + first[i] + (i + 1 == first.size() ? ">" : "") + "\r\n";
    }
    markdown += "[IMAGE2]: <data:image/jpeg;base64,\n";
    for (std::size_t i = 0; i < second.size(); ++i) {
        markdown += second[i] + (i + 1 == second.size() ? "> trailing" : "") + "\n";
    }
    // Nothing refers to this label, so its lines go and no file is made.
    markdown += "[unused]: <data:image/gif;base64," + text::encodeBase64(gif) + ">\n";
    // A second definition of image1 must not replace the first: the expected file still holds the
    // PNG bytes.
    markdown += "[image1]: <data:image/gif;base64," + text::encodeBase64(gif) + ">\n";

    const auto [text, pictures] = GoogleClient::extractPictures(markdown, "report");
    EXPECT_EQ(text,
              "# Title\n\nText ![A chart](report-image1.png) and ![](report-image2.jpg).\n");
    EXPECT_EQ(pictures, (std::vector<Picture>{{"report-image1.png", png}, {"report-image2.jpg", jpeg}}));
}

// Width 3 leaves "iVB" on the definition line, which decodes to two bytes, too few for a PNG
// signature.
TEST(GoogleDocPicturesTest, ADefinitionWithoutAnAngleBracketTakesNoContinuationLines) {
    const auto lines = wrapped(png, 3);
    std::string markdown = "![x][p]\n\n[p]: data:image/png;base64," + lines[0] + "\n" + lines[1] + "\n";
    const auto [text, pictures] = GoogleClient::extractPictures(markdown, "s");
    // The first line alone is not a whole picture: the marker, and the next line stays.
    EXPECT_EQ(text, "[picture not imported]\n\n" + lines[1] + "\n");
    EXPECT_TRUE(pictures.empty());
}

// Numbers follow the order of use in the text: [one] and [ONE] share image1, the two equal inline
// GIFs become image2 and image3, and the shortcut form gets image4. A reference without a
// definition, or with one that is no data URL, stays as written together with that definition.
TEST(GoogleDocPicturesTest, ReferencesResolveOnceAndInlinePicturesEachTime) {
    const std::string markdown = "![a][one] ![b][ONE] ![bad][two] ![again][two]\n" +
                                 std::string("![i](") + dataURL(gif) + ") ![i]( <" + dataURL(gif) +
                                 "> )\n![shortcut] ![nothing][none] ![plain](picture.png)\n"
                                 "![d][data]\n\n[one]: " + dataURL(png) + "\n[two]: " +
                                 dataURL(webp) + "\n[shortcut]: " + dataURL(jpeg) +
                                 "\n[data]: https://example.com/x.png\n";
    const auto [text, pictures] = GoogleClient::extractPictures(markdown, "My Doc");
    EXPECT_EQ(text,
              "![a](<My Doc-image1.png>) ![b](<My Doc-image1.png>) [picture not imported] "
              "[picture not imported]\n"
              "![i](<My Doc-image2.gif>) ![i](<My Doc-image3.gif>)\n"
              "![shortcut](<My Doc-image4.jpg>) ![nothing][none] ![plain](picture.png)\n"
              "![d][data]\n\n[data]: https://example.com/x.png\n");
    ASSERT_EQ(pictures.size(), 4u);
    EXPECT_EQ(pictures[0], (Picture{"My Doc-image1.png", png}));
    EXPECT_EQ(pictures[3].name, "My Doc-image4.jpg");
}

TEST(GoogleDocPicturesTest, TheThirteenthPictureIsLeftOut) {
    std::string markdown;
    std::string definitions;
    for (int i = 1; i <= 13; ++i) {
        markdown += "![p" + std::to_string(i) + "][image" + std::to_string(i) + "]\n";
        // The number appended to the bytes makes the thirteen pictures differ, so a mix-up of
        // contents would show as well as a wrong name.
        definitions += "[image" + std::to_string(i) + "]: <" + dataURL(png + std::to_string(i)) + ">\n";
    }
    const auto [text, pictures] = GoogleClient::extractPictures(markdown + "\n" + definitions, "d");
    ASSERT_EQ(pictures.size(), 12u);
    EXPECT_EQ(pictures[11].name, "d-image12.png");
    EXPECT_EQ(pictures[11].data, png + "12");
    // The marker replaces the whole thirteenth reference, its alternative text included.
    EXPECT_NE(text.find("![p12](d-image12.png)\n[picture not imported]\n"), std::string::npos) << text;
}

TEST(GoogleDocPicturesTest, LeftoverDataURLsBecomeTheMarker) {
    const std::string markdown = "\r\n  A [link](" + dataURL(png) + ") and <data:text/plain;base64,SGk=> "
                                 "or data:image/png,raw\r\n\r\n";
    const auto [text, pictures] = GoogleClient::extractPictures(markdown, "s");
    // Data URLs outside picture syntax are replaced where they stand: the link keeps its
    // parentheses, while the angle brackets around the second URL go with it. The leading blank
    // line and indent are trimmed too.
    EXPECT_EQ(text, "A [link]([picture not imported]) and [picture not imported] or "
                    "[picture not imported]\n");
    EXPECT_TRUE(pictures.empty());
    EXPECT_EQ(GoogleClient::extractPictures("Plain\r\ntext\r\n\r\n", "s").first, "Plain\ntext\n");
    // Blank input gives an empty text, not a lone newline.
    EXPECT_EQ(GoogleClient::extractPictures(" \n\n", "s").first, "");
}

TEST(GoogleDocPicturesTest, PicturesAreJudgedByTheirBytes) {
    // One byte over the limit by itself; the case that uses it puts four signature bytes in front,
    // which makes the limit plus five.
    const std::string big(GoogleClient::maxPictureBytes + 1, '\0');
    // Four signature bytes plus the limit less four is exactly the limit, which must still be
    // accepted.
    const std::string largest = std::string("\x89PNG", 4) + std::string(GoogleClient::maxPictureBytes - 4, 'x');
    // The extension comes from the first decoded bytes, so JPEG bytes declared as image/png give
    // jpg. The case of the URL's head and blanks within the base64 do not matter. Cutting the
    // base64 to 14 characters leaves 10 bytes, enough for the whole PNG signature. A missing
    // ;base64, a missing comma, a foreign character or a single character gives nothing.
    const struct {
        std::string url;
        std::optional<std::string> ext;
    } cases[] = {
        {dataURL(png), "png"},
        {dataURL(jpeg, "image/png"), "jpg"},
        {dataURL(gif, "application/octet-stream"), "gif"},
        {dataURL(webp, "image/webp"), std::nullopt},
        {"DATA:IMAGE/PNG;BASE64," + text::encodeBase64(png), "png"},
        {"data:image/png;base64, " + text::encodeBase64(png).insert(4, "\n \t"), "png"},
        {"data:image/png;base64," + text::encodeBase64(png).substr(0, 14), "png"},  // padding added
        {"data:image/png," + text::encodeBase64(png), std::nullopt},
        {"data:image/png;base64", std::nullopt},
        {"data:image/png;base64,iVBO*w0K", std::nullopt},
        {"data:image/png;base64,A", std::nullopt},
        {"data:image/png;base64," + text::encodeBase64(largest), "png"},
        {"data:image/png;base64," + text::encodeBase64(std::string("\x89PNG", 4) + big), std::nullopt},
        {"data:image/png;base64," + std::string(GoogleClient::maxPictureBase64 + 1, 'A'), std::nullopt},
    };
    for (const auto& c : cases) {
        // Some of these URLs run to megabytes, so the trace shows just their start.
        SCOPED_TRACE(c.url.substr(0, 60));
        const auto got = GoogleClient::picture(c.url);
        EXPECT_EQ(got ? std::optional<std::string>(got->second) : std::nullopt, c.ext);
    }
    EXPECT_EQ(GoogleClient::picture(dataURL(png))->first, png);
}

// Parentheses call for the angle form even when they balance, as in a(1).png, since a bare target
// could end at the wrong one.
TEST(GoogleDocPicturesTest, LinksWithSpacesOrBracketsAreWrittenInAngleBrackets) {
    EXPECT_EQ(GoogleClient::link("a-image1.png"), "a-image1.png");
    for (const std::string name : {"a b.png", "a(1).png", "a).png", "a<b.png", "a>b.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(GoogleClient::link(name), "<" + name + ">");
    }
}

// A matcher that recurses once per character, as std::regex implementations may, would overflow
// the stack on such lines.
TEST(GoogleDocPicturesTest, AMultiMegabyteDataLineIsReadWithoutExhaustingTheStack) {
    // One 7 MB line holding an inline picture, then one holding base64 that is not a picture.
    const std::string body = std::string("\x89PNG", 4) + std::string(5 * 1024 * 1024 - 4, '\x7f');
    const std::string markdown = "![big](" + dataURL(body) + ")\n![junk](data:image/png;base64," +
                                 std::string(7000000, '!') + ")\n";
    const auto [text, pictures] = GoogleClient::extractPictures(markdown, "big");
    EXPECT_EQ(text, "![big](big-image1.png)\n[picture not imported]\n");
    ASSERT_EQ(pictures.size(), 1u);
    // Compares sizes, so that a failure does not print five megabytes.
    EXPECT_EQ(pictures[0].data.size(), body.size());
}

}  // namespace
}  // namespace dorediz::agent

namespace dorediz::agent {
namespace {

TEST(GoogleDocPicturesTest, HostileReferencesLeaveNoBase64Behind) {
    // Megabytes of alternative text full of escapes, an unclosed reference and a label
    // that never ends, then an ordinary picture.
    std::string escapes;
    for (int i = 0; i < 1000000; ++i) {
        escapes += "\\a";
    }
    const std::string markdown = "![" + escapes + "](" + dataURL(png) + ")\n![" +
                                 std::string(3000000, 'x') + "\n[" + std::string(3000000, 'y') +
                                 "]: <" + dataURL(png) + "\n![ok](" + dataURL(gif) + ")\n";
    const auto [text, pictures] = GoogleClient::extractPictures(markdown, "h");
    // The three data URLs are the sole source of the word base64 here, so its absence shows that
    // none of them was left in the text.
    EXPECT_EQ(text.find("base64"), std::string::npos);
    // The bound leaves open which of the three URLs become files; it rules out that all of them
    // do.
    EXPECT_LT(pictures.size(), 3u);
}

}  // namespace
}  // namespace dorediz::agent

namespace dorediz::agent {
namespace {

TEST(GoogleDocPicturesTest, ADefinitionBrokenByALineTerminatorIsNotADefinition) {
    // A lone CR, or a line separator, inside the value: not one line's data URL.
    for (const std::string breaker : {"\r", "\u2028"}) {
        // The size tells the cases apart in a trace, where the characters themselves would not
        // show: 1 for the CR, 3 for U+2028 in UTF-8.
        SCOPED_TRACE(breaker.size());
        const std::string markdown = "![p][a]\n\n[a]: data:image/png;base64,iVBO" + breaker + "Rw0KGgo\n";
        const auto [text, pictures] = GoogleClient::extractPictures(markdown, "s");
        EXPECT_TRUE(pictures.empty());
        // The reference stays unresolved, and the data URL is replaced just up to the break. The
        // lone CR is kept, unlike the CR of a CRLF pair.
        EXPECT_EQ(text, "![p][a]\n\n[a]: [picture not imported]" + breaker + "Rw0KGgo\n");
    }
    // One terminator that ends the line is allowed.
    const std::string ended = "![p][a]\n\n[a]: " + dataURL(png) + "\r";
    EXPECT_EQ(GoogleClient::extractPictures(ended, "s").first, "![p](s-image1.png)\n");
}

}  // namespace
}  // namespace dorediz::agent
