// The reading stage: the brief cut per slide, parallel reader batches with the slides' own
// pages as pictures, and the digests the planner reads.
#include <cmath>
#include <exception>

#include "DoredizAgent/DeckPipeline/DeckPipeline.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/Transport/AnthropicTransport.h"
#include "platform/runtime/TaskGroup.h"
#include "platform/system/AtomicFile.h"

namespace dorediz::agent {

namespace {

// A WorkspaceError gives its own errorDescription(), any other exception its what(). The cast
// looks at the dynamic type, so the error must arrive by reference, as it does here.
std::string describe(const std::exception& error) {
    if (const auto* workspace = dynamic_cast<const WorkspaceError*>(&error))
        return workspace->errorDescription();
    return error.what();
}

// Joins the lines with newlines, then strips blanks from the two ends of the whole only: empty
// lines between paragraphs and the indentation of later lines stay. The lines "", "a", "", "b", ""
// give "a", an empty line and "b".
std::string joinTrimmed(const std::vector<std::string_view>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t begin = 0, end = out.size();
    while (begin < end && space(out[begin])) ++begin;
    while (end > begin && space(out[end - 1])) --end;
    // For text of nothing but blanks begin has run up to end, so this gives an empty string.
    return out.substr(begin, end - begin);
}

// The decimal number at the start of `text` (its longest run of digits); none when there is
// no digit or it does not fit 64 bits.
std::optional<std::int64_t> leadingNumber(std::string_view text) {
    std::int64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tested before the multiplication, since signed overflow is undefined. With
        // 922337203685477580 read so far, a 7 still fits and gives INT64_MAX, while an 8 is
        // refused.
        if (value > (INT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // Tells "no digit at all" apart from a real "0", which is a number.
    if (i == 0) return std::nullopt;
    return value;
}

// Picture files beyond this size go to the reader as text only.
constexpr std::size_t maxPictureBytes = 32 * 1024 * 1024;

}  // namespace

// Cuts the brief at lines that start with "## Slide " and a digit: "## Slide 12: Costs" opens
// slide 12, and the lines up to the next such heading are its text, heading included. What stands
// before the first heading becomes the header.
DeckPipeline::Sections DeckPipeline::sections(std::string_view brief) {
    // These views point into the brief and are copied into strings only by joinTrimmed() at the
    // end, so the result may outlive the brief but the brief must last through this call.
    std::vector<std::string_view> head;
    std::map<std::int64_t, std::vector<std::string_view>> slides;
    std::optional<std::int64_t> current;
    constexpr std::string_view heading = "## Slide ";
    std::size_t start = 0;
    while (true) {
        const auto end = brief.find('\n', start);
        const std::string_view line =
            brief.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::optional<std::int64_t> number;
        // A heading with no number after it is an ordinary line and stays with the section it
        // stands in. For a line shorter than the heading, substr() just gives the shorter piece.
        if (line.substr(0, heading.size()) == heading)
            number = leadingNumber(line.substr(heading.size()));
        if (number) {
            current = *number;
            // Assigned, not appended: if a number comes twice, the later section replaces the
            // earlier one.
            slides[*number] = {line};
        } else if (current) {
            slides[*current].push_back(line);
        } else {
            head.push_back(line);
        }
        // The last line needs no newline after it. A text that ends in one gives a final empty
        // line, which the trimming drops.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    Sections out;
    out.header = joinTrimmed(head);
    for (const auto& [n, lines] : slides) out.slides[n] = joinTrimmed(lines);
    return out;
}

// Spreads the slides evenly instead of filling batches to the limit and leaving a small rest. Were
// the limit 8, 17 slides would need 3 batches of at most ceil(17/3) = 6 and come out as 6, 6 and
// 5, not 8, 8 and 1. No batch is empty or over the limit, and the order is kept.
std::vector<std::vector<std::int64_t>> DeckPipeline::batches(
    const std::vector<std::int64_t>& numbers) {
    std::vector<std::vector<std::int64_t>> out;
    // With no numbers count would be 0 and the next division 0 by 0.
    if (numbers.empty()) return out;
    const auto n = static_cast<double>(numbers.size());
    const auto count = static_cast<std::size_t>(std::ceil(n / static_cast<double>(batchLimit)));
    const auto size = static_cast<std::size_t>(std::ceil(n / static_cast<double>(count)));
    for (std::size_t at = 0; at < numbers.size(); at += size)
        out.emplace_back(numbers.begin() + static_cast<std::ptrdiff_t>(at),
                         numbers.begin() +
                             static_cast<std::ptrdiff_t>(std::min(at + size, numbers.size())));
    return out;
}

// The slide's own page as an input_image part with the file inlined as a data URL. Each missing
// link on the way (page, cue, file, bytes) gives none, and the caller then sends the slide's text
// alone, so no failure here stops a batch.
std::optional<JSONValue> DeckPipeline::picture(std::int64_t slide) const {
    if (!source) return std::nullopt;
    const auto page = source->pages.find(slide);
    if (page == source->pages.end()) return std::nullopt;
    const auto record = workspace.cue(page->second.cue);
    if (!record) return std::nullopt;
    const auto file = DeckImport::pictureFile(*record, workspace);
    if (!file || file->standIn) return std::nullopt;
    const auto url = workspace.fileURL(file->name);
    if (!url) return std::nullopt;
    const auto bytes = platform::AtomicFile::read(*url, maxPictureBytes);
    if (!bytes) return std::nullopt;
    // The type is worked out from the start of the data, not from the file's name. Twelve bytes
    // are a multiple of three, so they encode to 16 characters without padding.
    const std::string type = AnthropicTransport::imageType(
        text::encodeBase64(std::string_view(*bytes).substr(0, 12)), "image/png");
    std::string dataURL = "data:" + type + ";base64,";
    dataURL += text::encodeBase64(*bytes);
    return JSONValue(JSONValue::Object{
        {"type", "input_image"}, {"detail", "auto"}, {"image_url", std::move(dataURL)}});
}

// Takes the place of a slide's missing digest, so that the planner still sees that the slide
// exists. For slide 4 digestLine() turns it into "4. [other] · (no digest: the reader failed)".
JSONValue DeckPipeline::fallbackDigest(std::int64_t slide) {
    return JSONValue(JSONValue::Object{{"slide", JSONValue(slide)},
                                       {"says", "(no digest: the reader failed)"},
                                       {"kind", "other"},
                                       {"numbers", JSONValue::Array{}},
                                       {"continues_previous", false},
                                       {"pictures", JSONValue::Array{}}});
}

// One reader's request. None means the whole batch failed, with the reason in stopError; a map may
// still lack some slides, which the caller fills in. The batch must not be empty, since its first
// and last numbers go into the closing line.
platform::Task<std::optional<std::map<std::int64_t, JSONValue>>> DeckPipeline::read(
    std::vector<std::int64_t> batch) {
    using Digests = std::map<std::int64_t, JSONValue>;
    std::vector<JSONValue> content;
    content.push_back(textPart(header));
    // Each picture follows directly after its slide's text: the part itself carries no slide
    // number, so its place is what ties the two together.
    for (auto s : batch) {
        const auto text = briefSlides.find(s);
        content.push_back(textPart(text != briefSlides.end()
                                       ? text->second
                                       : "## Slide " + std::to_string(s) + "\n(no text)"));
        if (auto part = picture(s)) content.push_back(std::move(*part));
    }
    content.push_back(textPart("One record for each of slides " + std::to_string(batch.front()) +
                               " to " + std::to_string(batch.back()) + "."));
    Asked asked;
    try {
        auto job = ask(AgentKind::deckRead, std::move(content), {});
        asked = co_await std::move(job);
    } catch (const std::exception& error) {
        stopError = describe(error);
        co_return std::optional<Digests>();
    }
    // No answer, and an answer without a "slides" array, end the same way; the text kept is the
    // asked error if there is one.
    const JSONValue* slides = asked.answer ? asked.answer->member("slides") : nullptr;
    if (!slides || !slides->array()) {
        stopError = asked.error.value_or("a reader answered no slides");
        co_return std::optional<Digests>();
    }
    const std::set<std::int64_t> wanted(batch.begin(), batch.end());
    Digests digests;
    for (const auto& element : *slides->array()) {
        const JSONValue* number = element.object() ? element.member("slide") : nullptr;
        // A number beyond 64 bits is passed over like one that is not a number.
        const auto n = number ? number->integer() : std::nullopt;
        // Only the first record for a slide of this batch counts. Records for other slides are
        // dropped, so a reader cannot overwrite what another one reports.
        if (!n || !wanted.count(*n) || digests.count(*n)) continue;
        digests.emplace(*n, element);
    }
    co_return std::optional<Digests>(std::move(digests));
}

// Runs all batches in parallel and returns one digest per slide, in the order of the slides. It
// gives none only if no batch answered; if a single one did, the slides of the failed batches get
// fallbackDigest().
platform::Task<std::optional<std::vector<JSONValue>>> DeckPipeline::read() {
    using Digests = std::map<std::int64_t, JSONValue>;
    std::vector<std::int64_t> numbers;
    for (const auto& s : source->extract.slides) numbers.push_back(s.number);
    // A deck without slides is no failure: going on would leave answered false and give none.
    if (numbers.empty()) co_return std::optional<std::vector<JSONValue>>(std::vector<JSONValue>{});
    platform::TaskGroup<std::optional<Digests>> group;
    for (auto& batch : batches(numbers))
        group.add([this, batch](platform::CancelToken) { return read(batch); });
    bool answered = false;
    Digests merged;
    while (true) {
        auto next = group.next();
        auto result = co_await std::move(next);
        // Two layers of optional: the outer one is empty when the group has nothing left, the
        // inner one when that batch failed. Only the first ends the loop.
        if (!result) break;
        if (!*result) continue;
        answered = true;
        merged.merge(**result);
    }
    if (!answered) co_return std::optional<std::vector<JSONValue>>();
    std::vector<JSONValue> out;
    out.reserve(numbers.size());
    // Batches finish in any order, so the result follows numbers rather than the order of arrival.
    for (auto n : numbers) {
        auto found = merged.find(n);
        out.push_back(found != merged.end() ? std::move(found->second) : fallbackDigest(n));
    }
    co_return std::optional<std::vector<JSONValue>>(std::move(out));
}

// One slide as one line for the planner, such as "3. [chart] (hidden in the file) · Sales rose ·
// numbers: 12%, 4 · continues the previous slide". The digest is a reader's record kept as it
// came, so each member may be missing or of the wrong type: the number then becomes 0, the kind
// "other", and the rest is left out or empty.
std::string DeckPipeline::digestLine(const JSONValue& digest,
                                     const std::set<std::int64_t>& hidden) {
    const JSONValue* slide = digest.member("slide");
    const std::int64_t number = slide ? slide->integer().value_or(0) : 0;
    const std::string* kind = digest.stringMember("kind");
    std::string out = std::to_string(number) + ". [" + (kind ? *kind : "other") + "]";
    if (hidden.count(number)) out += " (hidden in the file)";
    const std::string separator = " \u00b7 ";
    const std::string* says = digest.stringMember("says");
    out += separator + (says ? *says : "");
    // Prints the label only if the list holds at least one string; items of other types are
    // skipped.
    const auto strings = [&](const char* key, const char* label) {
        const JSONValue* list = digest.member(key);
        if (!list || !list->array()) return;
        std::string joined;
        bool any = false;
        for (const auto& item : *list->array()) {
            const auto* text = item.string();
            if (!text) continue;
            if (any) joined += ", ";
            joined += *text;
            any = true;
        }
        if (any) out += separator + label + joined;
    };
    strings("numbers", "numbers: ");
    strings("pictures", "pictures: ");
    if (const auto* more = digest.member("continues_previous"); more && more->boolean().value_or(false))
        out += separator + "continues the previous slide";
    return out;
}

}  // namespace dorediz::agent
