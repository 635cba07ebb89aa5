// read_file: a workspace file by its kind, a slide range's text, or one PDF page or slide
// drawn into a picture that is saved under "files" and attached for the model.
#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <exception>
#include <string>
#include <vector>

#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/FileBytes.h"
#include "DoredizAgent/Protocol/Attachment.h"
#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Tools/ToolArguments.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"
#include "platform/runtime/BlockingPool.h"
#include "platform/system/Beneath.h"

namespace dorediz::agent {

namespace {

// Used twice: by readFile, whose synchronous path draws no slides, and by readSlide when no
// renderSlide service is set.
constexpr std::string_view noSlidePicture =
    "This build cannot turn a slide into a picture. Tell the user to export the presentation as "
    "a PDF and drop it in.";

std::string notPowerPoint(std::string_view name) {
    return "'" + std::string(name) + "' could not be read as a PowerPoint file.";
}

// Adds an "s" for every count but 1: 1 gives "1 slide", 0 gives "0 slides".
std::string counted(std::int64_t n, std::string_view word) {
    return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// Gives the real count with the refusal, so the model can ask again within it: slide 15 of a
// 12-slide deck reads "'a.pptx' has 12 slides; there is no slide 15."
std::string beyondEnd(std::string_view name, std::int64_t count, std::string_view word,
                      std::int64_t asked) {
    return "'" + std::string(name) + "' has " + counted(count, word) + "; there is no " +
           std::string(word) + " " + std::to_string(asked) + ".";
}

std::string_view trimSpacesAndTabs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Parses the whole piece as a decimal number or gives nullopt. from_chars accepts a minus but no
// leading plus, so one plus is stripped first; a second sign is then refused, or "+-5" would pass
// as -5. Empty text, trailing characters as in "7a" and values beyond 64 bits give nullopt too.
std::optional<std::int64_t> integer(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        if (!piece.empty() && (piece.front() == '-' || piece.front() == '+')) return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) {
        return std::nullopt;
    }
    return value;
}

// The file's stem, "-p", the number, ".png".
std::string pictureName(std::string_view name, std::int64_t number) {
    const std::string stem = std::filesystem::path(std::string(name)).stem().string();
    return stem + "-p" + std::to_string(number) + ".png";
}

// Builds a user message for the model's input: the text first, then the parts in their given
// order.
JSONValue inputItem(std::string text, std::vector<JSONValue> parts) {
    JSONValue::Array content;
    content.push_back(JSONValue::Object{{"type", "input_text"}, {"text", std::move(text)}});
    for (JSONValue& part : parts) content.push_back(std::move(part));
    return JSONValue::Object{{"role", "user"}, {"content", std::move(content)}};
}

// Tests only that a page number is there. Whether it is whole is settled later by args.whole,
// which readSlide calls inside a catch for NotWhole.
bool hasPageNumber(const JSONValue& arguments) {
    return ToolArguments(arguments).number("page").has_value();
}

ToolResult readOnPool(ChatToolExecutor self, FunctionCall call) {
    return self.execute(call);
}

// Not a coroutine: its parameters are gone once the task is returned, so the lambda has to own the
// executor and the call rather than refer to them.
platform::Task<ToolResult> bodyOnPool(ChatToolExecutor self, FunctionCall call) {
    return platform::BlockingPool::shared().run(
        [self = std::move(self), call = std::move(call)] { return readOnPool(self, call); });
}

// The presentation below the root, opened beneath it: never a file behind a link.
// A name for the open file itself, for services that take paths: the file as opened, whatever
// its name in "files" leads to later.
std::filesystem::path pinned(const platform::FileDescriptor& file) {
    // The name leads to the file only while the descriptor is open; after a close the same number
    // may belong to another file. Callers keep the FileDescriptor alive until the drawing is done.
    return "/proc/self/fd/" + std::to_string(file.get());
}

// Does not catch what reading or parsing throws. Both callers do: hiddenInFile takes it as not
// hidden, readSlideText as a file that is not PowerPoint.
DeckText deckBeneath(const std::filesystem::path& root, const std::filesystem::path& url) {
    return DeckText::read(readFileBytesBeneath(root, url, DeckText::maxFileBytes));
}

// Whether the file's first slide of that number is hidden; false when it does not read.
bool hiddenInFile(const std::filesystem::path& root, const std::filesystem::path& url,
                  std::int64_t slide) {
    try {
        const DeckText reading = deckBeneath(root, url);
        for (const DeckText::Slide& s : reading.slides) {
            if (s.number == slide) return s.hidden;
        }
    } catch (const std::exception&) {
    }
    // Reached after a failed read and also when no slide has that number, so true is given only
    // for a slide that was found and is marked hidden.
    return false;
}

// Reading and parsing a deck blocks, so it runs on the pool. The paths are captured by value
// because the job can outlive this call's parameters.
platform::Task<bool> hiddenJob(std::filesystem::path root, std::filesystem::path url,
                               std::int64_t slide) {
    return platform::BlockingPool::shared().run(
        [root, url, slide] { return hiddenInFile(root, url, slide); });
}

// Reads "7" as {7, 7} and " 12 - 20 " as {12, 20}. Bounds count from 1 and may not run backwards,
// so "0", "20-12", "3-" and "-5" give nullopt. The deck's length is not known here; readSlideText
// compares the bounds with it.
std::optional<std::pair<std::int64_t, std::int64_t>> parsedRange(std::string_view range) {
    std::vector<std::optional<std::int64_t>> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t dash = range.find('-', start);
        // With no dash left, dash is npos and dash - start is at least the remaining length, so
        // substr takes the rest of the text.
        pieces.push_back(integer(trimSpacesAndTabs(range.substr(start, dash - start))));
        // A third piece is enough to refuse "1-2-3", so the scan stops there however long the text
        // is.
        if (dash == std::string_view::npos || pieces.size() > 2) break;
        start = dash + 1;
    }
    if (pieces.size() > 2) return std::nullopt;
    for (const auto& piece : pieces) {
        if (!piece) return std::nullopt;
    }
    // The loop pushes at least one piece. For a single number, front and back are the same
    // element, which makes first and last equal.
    const std::int64_t first = *pieces.front();
    const std::int64_t last = *pieces.back();
    if (first < 1 || last < first) return std::nullopt;
    return std::pair{first, last};
}

}  // namespace

// Blank text counts as no range, so a call with a page and an empty slides string is still a
// request for a picture. The text is returned untrimmed, since parsedRange trims each piece
// itself.
std::optional<std::string> ChatToolExecutor::slideRange(const JSONValue& arguments) {
    const std::string* text = ToolArguments(arguments).text("slides");
    if (text == nullptr || trimSpacesAndTabs(*text).empty()) return std::nullopt;
    return *text;
}

// Looks at slides first, then page, and with neither loads the file as an attachment. Expected
// failures come back as error results worded for the model, often saying how to call again.
ToolResult ChatToolExecutor::readFile(const JSONValue& arguments) const {
    const ToolArguments args(arguments);
    const std::string* given = args.text("name");
    const std::string name = given ? *given : std::string();
    const std::optional<std::filesystem::path> url =
        given ? workspace.fileURL(name) : std::nullopt;
    if (!url) {
        return ToolResult::error(WorkspaceError::fileNotFound(name).errorDescription());
    }
    const FileEntry::Kind kind(name);
    if (const auto range = slideRange(arguments)) {
        // Asks number rather than whole, because whole can throw NotWhole and only the presence of
        // a page matters here.
        if (args.number("page")) {
            return ToolResult::error(
                "Give page for a slide's picture or slides for their text, not both.");
        }
        if (kind.kind() != FileEntry::Kind::Case::pptx) {
            return ToolResult::error("'" + name +
                                     "' is not a PowerPoint file; slides is only for those. Call "
                                     "again with slides null.");
        }
        return readSlideText(name, *url, *range);
    }
    // A NotWhole thrown by whole is not caught in this method and passes to the caller.
    if (const auto page = args.whole("page")) {
        // Slide pictures are made by readSlide, which readFileAsync calls. A page request for a
        // .pptx that arrives here instead gets the fixed answer.
        if (FileEntry::extension(name) == "pptx") {
            return ToolResult::error(noSlidePicture);
        }
        if (kind.kind() == FileEntry::Kind::Case::pdf) {
            return readPDFPage(name, *url, *page);
        }
        return ToolResult::error("'" + name +
                                 "' is not a PDF or a PowerPoint file; page is only for those. "
                                 "Call again with page null.");
    }
    FileEntry entry;
    entry.name = name;
    // Read from the file opened beneath the root, not by the path checked a moment ago.
    const std::optional<Attachment> loaded = Attachment::load(entry, workspace.root(), *url);
    // For a PowerPoint name, no attachment is reported as an unreadable deck; for other names, as
    // a kind that cannot be read.
    if (!loaded) {
        if (kind.kind() == FileEntry::Kind::Case::pptx) {
            return ToolResult::error(notPowerPoint(name));
        }
        return ToolResult::error("'" + name + "' is not a text, image, PDF or PowerPoint file.");
    }
    if (const auto* text = std::get_if<Attachment::Text>(&loaded->content)) {
        return ToolResult::text(text->text);
    }
    if (const auto* deck = std::get_if<Attachment::Deck>(&loaded->content)) {
        return ToolResult::text(deck->text);
    }
    // Content that is neither text nor a deck cannot go into the result's text, so the result only
    // announces it and an extra input item carries its parts.
    return ToolResult("Attached " + name + " to your input; it follows this result.", false, {},
                      {inputItem("Attached " + name + " as you asked.", loaded->parts())},
                      std::nullopt, false);
}

// Checks the range before it touches the file, so a malformed one costs no read. The text is then
// built from the deck as it is read now, beneath the root.
ToolResult ChatToolExecutor::readSlideText(std::string_view name, const std::filesystem::path& url,
                                           std::string_view range) const {
    const auto bounds = parsedRange(range);
    if (!bounds) {
        return ToolResult::error(
            "slides is one slide (\"7\") or a range (\"12-20\"), counting from 1.");
    }
    std::optional<DeckText> reading;
    try {
        reading = deckBeneath(workspace.root(), url);
    } catch (const std::exception&) {
        return ToolResult::error(notPowerPoint(name));
    }
    const auto count = static_cast<std::int64_t>(reading->slides.size());
    const std::int64_t first = bounds->first;
    // Only a start past the end is an error. In a 12-slide deck "13" is refused, while "10-20" is
    // cut to the slides there are and headed "Slides 10-12 of a.pptx, 12 in all:".
    if (first > count) {
        return ToolResult::error(beyondEnd(name, count, "slide", first));
    }
    const std::int64_t last = std::min(bounds->second, count);
    std::string out = "Slides " + std::to_string(first);
    if (last != first) out += "-" + std::to_string(last);
    out += " of " + std::string(name) + ", " + std::to_string(count) + " in all:\n\n";
    // Said before the text, so that a capped answer still says it.
    std::vector<std::int64_t> unread;
    for (const std::int64_t n : reading->unreadSlides()) {
        // Slides outside the asked range are left out of the note, since their text was not
        // requested.
        if (n >= first && n <= last) unread.push_back(n);
    }
    if (!unread.empty()) out += unreadNote(unread) + "\n\n";
    out += reading->markdown(first, last);
    const std::string capped = Attachment::capped(out);
    // A changed size is the sign that the text was cut. The hint is added after the capping, so it
    // cannot be cut off itself.
    if (capped.size() != out.size()) {
        return ToolResult::text(capped + "\nAsk for fewer slides to read the rest.");
    }
    return ToolResult::text(std::move(out));
}

// Turns one PDF page into a saved and attached picture. The service and the page number are
// checked before the file is opened; the upper limit is known only from the renderer, which
// reports the page count when the page is missing.
ToolResult ChatToolExecutor::readPDFPage(std::string_view name, const std::filesystem::path& url,
                                         std::int64_t page) const {
    if (!services.renderPDFPage) {
        return ToolResult::error(
            "This build cannot turn a PDF page into a picture. Tell the user to export that page "
            "as an image and drop it in.");
    }
    if (page < 1) {
        return ToolResult::error("Pages count from 1.");
    }
    // The page is drawn from the file opened beneath the root now, under a name that stays
    // that open file ("/proc/self/fd/N"): a name swapped for a link after the check is not
    // what the page helper reads.
    std::error_code error;
    const platform::FileDescriptor opened =
        platform::Beneath::open(workspace.root(), url, O_RDONLY, error);
    // Opening for reading succeeds on a directory too, so only a regular file goes on to the
    // renderer. fstat looks at the open descriptor and so judges the same file that is drawn. A
    // failed open, a failed fstat, another file type and an empty render all end in the one error
    // below.
    struct stat info {};
    const std::optional<PDFPageRender> drawn =
        opened.valid() && ::fstat(opened.get(), &info) == 0 && S_ISREG(info.st_mode)
            ? services.renderPDFPage(pinned(opened), page)
            : std::nullopt;
    if (!drawn) {
        return ToolResult::error("'" + std::string(name) + "' could not be read as a PDF.");
    }
    // A render holds either a missing page with the real count or a picture, so missing has to be
    // ruled out before picture() is dereferenced.
    if (const auto* missing = drawn->missing()) {
        return ToolResult::error(beyondEnd(name, missing->pageCount, "page", page));
    }
    return savePicture(*drawn->picture(), "page", page, name);
}

// The last step of readPDFPage and readSlide: it writes the PNG into the workspace and hands the
// same bytes to the model. word is "page" or "slide" and must not be empty, because its first
// letter is changed below. Page 3 of report.pdf is saved as report-p3.png.
ToolResult ChatToolExecutor::savePicture(const PDFPageRender::Page& picture, std::string_view word,
                                         std::int64_t number, std::string_view name) const {
    const std::string file = pictureName(name, number);
    // The write comes before any part of the answer is built, so a failed one returns its error
    // and the model is not told of a picture that was not saved.
    try {
        workspace.writeFile(file, picture.png);
    } catch (const WorkspaceError& e) {
        return ToolResult::error(e.errorDescription());
    } catch (const std::exception& e) {
        return ToolResult::error(e.what());
    }
    const std::string w(word);
    const std::string size = std::to_string(picture.width) + "\u00D7" + std::to_string(picture.height);
    std::string out = "Saved " + w + " " + std::to_string(number) + " of " + std::string(name) +
                      " to the workspace as " + file + " (" + size + "), the real " + w +
                      ", ready to show as <img src=\"files/" + file +
                      "\">. It is attached after this result; check it is the " + w +
                      " the user meant.";
    std::string label = w;
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // cast to unsigned char. "page" becomes "Page".
    label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    // The bytes travel inside the message as a data URL, so the model can see the picture without
    // access to the workspace.
    JSONValue image = JSONValue::Object{
        {"type", "input_image"},
        {"detail", "auto"},
        {"image_url", "data:image/png;base64," + text::encodeBase64(picture.png)}};
    std::vector<JSONValue> parts;
    parts.push_back(std::move(image));
    return ToolResult(std::move(out), false, {},
                      {inputItem(label + " " + std::to_string(number) + " of " +
                                     std::string(name) + ", as saved.",
                                 std::move(parts))},
                      std::nullopt, false);
}

// Decides from the name's extension alone, without touching the file or looking at page and
// slides. A call without a name gives false.
bool ChatToolExecutor::takesReadFile(const FunctionCall& call) {
    const std::string* name = ToolArguments(call.arguments).text("name");
    return name != nullptr && FileEntry::extension(*name) == "pptx";
}

// Splits read_file into two routes: a page without a slides range goes to readSlide, which awaits
// the slide service, and the rest runs execute on the blocking pool. self and call are taken by
// value so that they live in the coroutine frame across each suspension.
platform::Task<ToolResult> ChatToolExecutor::readFileAsync(ChatToolExecutor self,
                                                           FunctionCall call) {
    bool slide = false;
    try {
        // A call with both page and slides takes the pool route, where readFile refuses the pair.
        // If looking at the arguments throws, slide stays false and the pool route answers as
        // well.
        slide = hasPageNumber(call.arguments) && !slideRange(call.arguments);
    } catch (...) {
    }
    if (slide) {
        auto pending = readSlide(self, call);
        ToolResult result = co_await std::move(pending);
        co_return result;
    }
    // Stays empty when the await throws, and the closing error below is then the answer.
    std::optional<ToolResult> result;
    try {
        auto pending = bodyOnPool(self, call);
        result = co_await std::move(pending);
    } catch (const std::exception&) {
        // The pool dropped the job: the app is closing.
    }
    ToolResult answer =
        result ? std::move(*result) : ToolResult::error("The app is closing; read_file did not run.");
    co_return answer;
}

// Draws one slide through the renderSlide service and saves it. When nothing is drawn, it reads
// the deck itself to tell a hidden slide from a file that cannot be used. The file's extension is
// not tested here.
platform::Task<ToolResult> ChatToolExecutor::readSlide(ChatToolExecutor self, FunctionCall call) {
    const ToolArguments args(call.arguments);
    const std::string* given = args.text("name");
    const std::string name = given ? *given : std::string();
    const std::optional<std::filesystem::path> url =
        given ? self.workspace.fileURL(name) : std::nullopt;
    if (!url) {
        co_return ToolResult::error(WorkspaceError::fileNotFound(name).errorDescription());
    }
    if (!self.services.renderSlide) {
        co_return ToolResult::error(noSlidePicture);
    }
    std::int64_t slide = 0;
    try {
        // An absent page becomes 0, which the check below refuses along with negative numbers.
        slide = args.whole("page").value_or(0);
    } catch (const ToolArguments::NotWhole& e) {
        co_return ToolResult::error(e.what());
    }
    if (slide < 1) {
        co_return ToolResult::error("Slides count from 1.");
    }
    // Drawn from the file opened beneath the root now (see readPDFPage).
    std::error_code error;
    // Lives in the coroutine frame, so the descriptor stays open while the render is awaited.
    // Closed any earlier, the /proc name given to the service would no longer lead to this file.
    const platform::FileDescriptor opened =
        platform::Beneath::open(self.workspace.root(), *url, O_RDONLY, error);
    if (!opened.valid()) {
        co_return ToolResult::error(WorkspaceError::fileNotFound(name).errorDescription());
    }
    std::optional<PDFPageRender> drawn;
    try {
        auto pending = self.services.renderSlide(pinned(opened), slide);
        drawn = co_await std::move(pending);
    } catch (const std::exception&) {
        // A renderer that throws is treated like one that draws nothing: both go on to the hidden
        // check. That check awaits, and co_await cannot stand inside a catch handler, so it comes
        // after this block.
        drawn.reset();
    }
    if (drawn) {
        // A slide past the end is answered here with the real count, so the hidden check runs only
        // when there was no render at all.
        if (const auto* missing = drawn->missing()) {
            co_return ToolResult::error(beyondEnd(name, missing->pageCount, "slide", slide));
        }
        ToolResult saved = self.savePicture(*drawn->picture(), "slide", slide, name);
        co_return saved;
    }
    // Why not: a converter that leaves hidden slides out draws none, but its text can be read.
    bool hidden = false;
    try {
        auto pending = hiddenJob(self.workspace.root(), *url, slide);
        hidden = co_await std::move(pending);
    } catch (const std::exception&) {
        hidden = false;
    }
    if (hidden) {
        // The hint can be used as it stands: for slide 4 it offers slides "4", which parsedRange
        // reads as {4, 4}.
        const std::string n = std::to_string(slide);
        co_return ToolResult::error("Slide " + n + " of '" + name +
                                    "' is hidden in the file and cannot be drawn. Read its text "
                                    "with slides \"" + n + "\".");
    }
    // The answer for the remaining failures: the slide was not drawn and was not found to be
    // hidden.
    co_return ToolResult::error(notPowerPoint(name));
}

}  // namespace dorediz::agent
