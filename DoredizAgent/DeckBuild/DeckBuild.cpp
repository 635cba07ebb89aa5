// "build_deck" with a whole card list: the source deck and file, the card writer, the render
// check, the assembled deck and the tool call itself.
#include "DoredizAgent/DeckBuild/DeckBuild.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>

#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Decks/DeckEdit.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Presentation/DeckBrief.h"
#include "DoredizAgent/Presentation/FileBytes.h"
#include "DoredizAgent/Presentation/PictureProbe.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"
#include "DoredizAgent/Workspace/WorkspaceLock.h"
#include "platform/runtime/BlockingPool.h"

namespace dorediz::agent {

namespace {

// What one reading of the file yields. The extract is required; the text stays empty when only its
// own reading fails, and run then hands the card check a null pointer.
struct Reading {
    DeckExtract extract;
    std::optional<DeckText> text;
};

std::optional<Reading> readPresentation(const std::filesystem::path& url) {
    Reading reading;
    try {
        reading.extract = DeckExtract::read(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    try {
        reading.text = DeckText::read(url);
    } catch (const std::exception&) {
        reading.text.reset();
    }
    return reading;
}

// The path is captured by value, so the job on the blocking pool has its own copy while the caller
// is suspended.
platform::Task<std::optional<Reading>> readingJob(std::filesystem::path url) {
    return platform::BlockingPool::shared().run([url] { return readPresentation(url); });
}

std::optional<std::string> loadBytes(const std::filesystem::path& url) {
    try {
        return readFileBytes(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Empty text gives false, so isCardID and isPictureName refuse a name with nothing where a number
// belongs.
bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The dynamic type picks the wording, so the error has to arrive by reference: a sliced copy would
// lose the workspace's own description.
std::string describe(const std::exception& error) {
    if (const auto* workspace = dynamic_cast<const WorkspaceError*>(&error))
        return workspace->errorDescription();
    return error.what();
}

// Only a space starts a new word: "big number" becomes "Big Number", while "before-after" becomes
// "Before-after". The casts to unsigned char are needed because toupper and tolower are undefined
// for negative values other than EOF.
std::string capitalised(std::string_view type) {
    std::string out;
    bool start = true;
    for (char c : type) {
        if (c == ' ') {
            start = true;
            out += c;
            continue;
        }
        out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                     : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        start = false;
    }
    return out;
}

std::string joined(const std::vector<std::int64_t>& numbers, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i) out += separator;
        out += std::to_string(numbers[i]);
    }
    return out;
}

std::string refusalList(const std::vector<std::string>& lines) {
    std::string out =
        "Nothing was built. Change these and call build_deck again with the whole spec:\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\n";
        out += "- " + lines[i];
    }
    return out;
}

// The plural is the word with an "s" added, so only words that form it that way fit. 1 gives "1
// slide" and 0 gives "0 slides".
std::string plural(std::int64_t count, std::string_view word) {
    return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

}  // namespace

// ---- Names

bool DeckBuild::isCardID(std::string_view stem, std::string_view id) {
    // The length test comes first so that the character after the stem can be read. With the stem
    // "q3", "q3-12-card" and "q3-12-card-2" pass; "q3-logo" has no second dash and fails, which
    // keeps the logo cue out of removeStale's sweep.
    if (id.size() <= stem.size() + 1 || id.substr(0, stem.size()) != stem || id[stem.size()] != '-')
        return false;
    std::string_view rest = id.substr(stem.size() + 1);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash))) return false;
    rest = rest.substr(dash + 1);
    if (rest.substr(0, 4) != "card") return false;
    rest = rest.substr(4);
    if (rest.empty()) return true;
    return rest[0] == '-' && allDigits(rest.substr(1));
}

bool DeckBuild::isPictureName(std::string_view stem, std::string_view name) {
    // With the stem "q3", "q3-s4e12.png" passes: digits up to the "e", digits up to the dot, then
    // lower-case letters. "q3-s4e12.mp4" fails for the digit in its extension. CardWriter::extract
    // builds the names this has to recognise, so the two must change together.
    if (name.size() <= stem.size() + 2 || name.substr(0, stem.size()) != stem ||
        name.substr(stem.size(), 2) != "-s")
        return false;
    std::string_view rest = name.substr(stem.size() + 2);
    const auto e = rest.find('e');
    if (e == std::string_view::npos || !allDigits(rest.substr(0, e))) return false;
    rest = rest.substr(e + 1);
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos || !allDigits(rest.substr(0, dot))) return false;
    const std::string_view ext = rest.substr(dot + 1);
    return !ext.empty() &&
           std::all_of(ext.begin(), ext.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Gives the references in the order picture, rows, steps, people, with duplicates kept. That is
// harmless to stage and pictureFile, which both pass over a reference they already hold. A card
// that is not an object gives an empty list.
std::vector<std::string> DeckBuild::refs(const JSONValue& card) {
    std::vector<std::string> out;
    if (!card.object()) return out;
    if (const auto* picture = card.stringMember("picture")) out.push_back(*picture);
    for (const char* list : {"rows", "steps", "people"}) {
        const JSONValue* member = card.member(list);
        if (!member || !member->array()) continue;
        for (const JSONValue& item : *member->array()) {
            if (!item.object()) continue;
            if (const auto* icon = item.stringMember("icon")) out.push_back(*icon);
            if (const auto* photo = item.stringMember("photo")) out.push_back(*photo);
        }
    }
    return out;
}

// The order is that of DeckCards::types(), not of the slides, and a type no slide uses is left
// out. Two slides of type "a" and one of "b" give "a:2,b:1" when "a" is listed first.
std::string DeckBuild::types(const std::vector<DeckCards::Slide>& slides) {
    std::string out;
    for (const std::string& name : DeckCards::types()) {
        std::int64_t count = 0;
        for (const auto& slide : slides) {
            if (!slide.card.object()) continue;
            const auto* type = slide.card.stringMember("type");
            if (type && *type == name) ++count;
        }
        if (count == 0) continue;
        if (!out.empty()) out += ",";
        out += name + ":" + std::to_string(count);
    }
    return out;
}

// ---- Source

DeckBuild::PageMap DeckBuild::originals(const Deck& deck) const {
    // Maps the page numbers of the imported file to the cue and file each came from. Claims are
    // gathered from each slide's recorded original, from the cues on the slide and from the merged
    // originals DeckEdit reports. A cue whose record names no origin adds nothing, so a deck that
    // was not imported ends with an empty map.
    PageMap map;
    auto claim = [&](const std::string& id) {
        if (!CueRecord::isValidID(id)) return;
        std::optional<CueRecord> record;
        try {
            // A record that cannot be read costs only its own claim; the other cues are still
            // looked at.
            record = workspace.cue(id);
        } catch (const std::exception&) {
            return;
        }
        if (!record) return;
        const auto origin = DeckImport::origin(*record);
        if (!origin) return;
        // The first claim on a page stands, so a slide's recorded original wins over the other
        // cues on that slide. Plain assignment would let the last one win.
        map.try_emplace(origin->page, Original{id, origin->file});
    };
    for (const auto& slide : deck.slides) {
        if (slide.original) claim(*slide.original);
        for (const auto& ref : slide.cues) claim(ref.id);
    }
    // Comes last so that merged originals fill only pages no slide has claimed. If it fails, the
    // claims made so far still count.
    try {
        for (const auto& id : DeckEdit::mergedOriginals(deck, workspace.cues(), workspace.decks()))
            claim(id);
    } catch (const std::exception&) {
    }
    return map;
}

platform::Task<std::variant<DeckBuild::Source, DeckBuild::Refusal>> DeckBuild::source(
    std::optional<std::string> id) const {
    using Answer = std::variant<Source, Refusal>;
    // Answers with either a Source or a Refusal whose message goes to the caller. The lookups in
    // the workspace come before the costly reading of the file. A missing id, an unknown deck and
    // one that cannot be read all end in the same message.
    std::optional<Deck> deck;
    if (id) {
        try {
            deck = workspace.deck(*id);
        } catch (const std::exception&) {
            deck.reset();
        }
    }
    if (!deck) {
        Answer refused = Refusal{"There is no deck '" + id.value_or("") +
                                 "'. The snapshot lists the decks."};
        co_return refused;
    }
    const PageMap pages = originals(*deck);
    const std::string notImported =
        deck->name + " was not imported from a file: build_deck rebuilds an imported .pptx deck.";
    if (pages.empty()) {
        Answer refused = Refusal{notImported};
        co_return refused;
    }
    // One entry names the file for the whole deck; the other pages are taken to come from the same
    // one. begin() is valid because an empty map was refused above.
    const std::string file = pages.begin()->second.file;
    const auto url = workspace.fileURL(file);
    if (!url) {
        Answer refused = Refusal{notImported};
        co_return refused;
    }
    if (FileEntry::Kind(file).kind() != FileEntry::Kind::Case::pptx) {
        Answer refused = Refusal{deck->name + " comes from " + file +
                                 ", a PDF: use rebuild_slides for it."};
        co_return refused;
    }
    std::optional<Reading> reading;
    try {
        auto job = readingJob(*url);
        reading = co_await std::move(job);
    } catch (const std::exception&) {
        reading.reset();
    }
    if (!reading) {
        Answer refused = Refusal{"'" + file + "' could not be read as a PowerPoint file."};
        co_return refused;
    }
    if (reading->extract.isFlattened()) {
        Answer refused = Refusal{file +
                                 " holds pictures of slides, no text to build cards from: use "
                                 "rebuild_slides."};
        co_return refused;
    }
    // The deck is handed on as it was read here; changedSince later compares it with the stored
    // one to notice a change made during the build.
    Answer found = Source{*deck, file, *url, reading->extract, reading->text, pages};
    co_return found;
}

// ---- Render check

platform::Task<std::optional<std::string>> DeckBuild::overflow(
    std::string cue, std::vector<std::string> alwaysOn) const {
    // An empty answer means that no problem was reported. It also covers a missing renderer, a
    // render that throws and one that gives nothing, so a card is refused only on a reported
    // problem.
    std::optional<std::string> none;
    if (!services.renderOnly) co_return none;
    // The always-on cues are drawn together with the card, while the focus given to reported()
    // below names the card alone.
    std::vector<std::string> ids{cue};
    ids.insert(ids.end(), alwaysOn.begin(), alwaysOn.end());
    std::optional<CanvasRender> render;
    try {
        auto job = services.renderOnly(ids, std::set<std::string>{});
        render = co_await std::move(job);
    } catch (const std::exception&) {
        render.reset();
    }
    if (!render) co_return none;
    for (const auto& measurement : render->measurements) {
        // These ids come back from the renderer, so they are held to the id rule before a size is
        // recorded. Sizes of always-on cues are recorded too, not just the card's.
        if (!CueRecord::isValidID(measurement.id)) continue;
        workspace.recordSize(measurement.id, measurement.width, measurement.height);
    }
    const CanvasRender::Focus focus = std::set<std::string>{cue};
    const auto reported = render->reported(focus);
    if (reported.problems < 1) co_return none;
    std::string line;
    std::size_t start = 0;
    const std::string prefix = "- " + cue;
    // Looks for the first report line that starts with "- " and the cue's id, and keeps it without
    // the "- ". The last line needs no line break: end is then the text's size, start becomes one
    // more than that and the loop stops. A reported problem counts even when no line matches.
    while (start <= reported.text.size()) {
        auto end = reported.text.find('\n', start);
        if (end == std::string::npos) end = reported.text.size();
        const std::string_view candidate(reported.text.data() + start, end - start);
        if (candidate.substr(0, prefix.size()) == prefix) {
            line = std::string(candidate.substr(2));
            break;
        }
        start = end + 1;
    }
    std::optional<std::string> problem = "too much for the card (" + line + "): cut words or items.";
    co_return problem;
}

// ---- Assembly

DeckBuild::Assembled DeckBuild::deck(const std::vector<Placed>& placed, const Source& source,
                                     const std::vector<std::string>& alwaysOn) const {
    // Builds the new deck in memory and writes nothing. The placed entries come first in their
    // given order, then the imported pages none of them covered, as hidden slides.
    const auto& slides = source.extract.slides;
    auto fileNotes = [&](const std::vector<std::int64_t>& pages) {
        std::string out;
        for (auto page : pages) {
            // Pages count from 1 and the vector from 0. A page outside the file, such as 0 or 13
            // in a file of 12 slides, adds no notes.
            if (page < 1 || page > static_cast<std::int64_t>(slides.size())) continue;
            const std::string& notes = slides[static_cast<std::size_t>(page - 1)].notes;
            if (notes.empty()) continue;
            if (!out.empty()) out += "\n";
            out += notes;
        }
        return out;
    };
    auto pageSlide = [&](const std::string& cue, std::string notes, bool hidden) {
        Deck::Slide slide;
        slide.cues.push_back(Deck::CueRef{cue, {}});
        slide.notes = DeckImport::clipped(notes);
        slide.hidden = hidden;
        slide.original = cue;
        return slide;
    };
    Assembled out;
    std::set<std::int64_t> covered;
    for (const auto& one : placed) {
        if (one.card) {
            covered.insert(one.pages.begin(), one.pages.end());
            std::string notes = fileNotes(one.pages);
            // The file's own notes win; the card's draft is used only when none of its pages has
            // any.
            if (notes.empty()) notes = one.card->slide.notes;
            Deck::Slide slide;
            slide.cues.push_back(Deck::CueRef{one.card->cue, {}});
            slide.notes = DeckImport::clipped(notes);
            slide.hidden = one.card->slide.hidden;
            if (!one.pages.empty()) {
                // The first page stands for the card's origin: a card made from pages 3 and 4
                // records the cue of page 3. originals() reads this field when the deck is built
                // again, so without it the link to the page would hang on other claims.
                const auto entry = source.pages.find(one.pages.front());
                if (entry != source.pages.end()) slide.original = entry->second.cue;
            }
            out.deck.slides.push_back(std::move(slide));
        } else if (!one.hidden) {
            for (auto page : one.pages) {
                const auto entry = source.pages.find(page);
                // A page an earlier entry covered is not shown twice, and one with no imported cue
                // has nothing to show.
                if (covered.count(page) || entry == source.pages.end()) continue;
                covered.insert(page);
                out.deck.slides.push_back(pageSlide(entry->second.cue, fileNotes({page}), false));
            }
        }
    }
    // Has to run after all placed entries, when covered is complete. With pages 1 to 5 imported
    // and cards made from 1 and 3, pages 2, 4 and 5 follow as hidden slides and rest is 3.
    for (const auto& [page, original] : source.pages) {
        if (covered.count(page)) continue;
        out.deck.slides.push_back(pageSlide(original.cue, fileNotes({page}), true));
        ++out.rest;
    }
    out.deck.id = source.deck.id;
    out.deck.name = source.deck.name;
    out.deck.alwaysOn = alwaysOn;
    // One clock reading feeds both dates, so they are equal after a build; a rebuild starts
    // createdAt anew as well.
    out.deck.createdAt = workspace.now();
    out.deck.updatedAt = out.deck.createdAt;
    return out;
}

// ---- Removals

void DeckBuild::removeStale(const std::string& stem, const std::set<std::string>& keepingCues,
                            const std::set<std::string>& files) const {
    // Whether a deck holds a card and its removal are one step.
    std::optional<WorkspaceLock> hold;
    // Without the lock nothing is swept. Old cards then simply stay, and a later build of the deck
    // can still remove them.
    try {
        hold.emplace(workspace.root());
    } catch (const std::exception&) {
        return;
    }
    std::vector<CueRecord> cues;
    try {
        cues = workspace.cues();
    } catch (const std::exception&) {
    }
    for (const auto& record : cues) {
        // Only ids in the form CardWriter gives its cards are candidates, so a cue with another
        // kind of name is left alone even when no deck holds it.
        if (keepingCues.count(record.id) || !isCardID(stem, record.id)) continue;
        try {
            // A card that some deck still holds stays. run writes the new deck before it calls
            // this, so the cards only the old deck held are free by now; in the other order they
            // would all be kept.
            if (workspace.decks(record.id).empty()) workspace.deleteCue(record.id);
        } catch (const std::exception&) {
        }
    }
    std::vector<FileEntry> entries;
    try {
        entries = workspace.files();
    } catch (const std::exception&) {
    }
    for (const auto& entry : entries) {
        // The name and the set alone decide here, so `files` must hold each picture the new cards
        // and the logo use.
        if (files.count(entry.name) || !isPictureName(stem, entry.name)) continue;
        const auto url = workspace.fileURL(entry.name);
        if (!url) continue;
        std::error_code ignored;
        // The overload with an error code does not throw on a file system error, so one file that
        // cannot be removed does not end the sweep.
        std::filesystem::remove(*url, ignored);
    }
}

// Each id has its own try, so one failure does not keep the others from being removed. Errors are
// not passed on; run looks afterwards for cards that stayed.
void DeckBuild::removeCards(const std::vector<std::string>& ids) const {
    for (const auto& id : ids) {
        try {
            // removeWritten already holds a lock when it calls this, so the code relies on
            // WorkspaceLock being able to nest within one thread.
            const WorkspaceLock hold(workspace.root());
            if (workspace.decks(id).empty()) workspace.deleteCue(id);
        } catch (const std::exception&) {
        }
    }
}

// Takes back what one build wrote: cards and logo first, pictures after them. The order matters,
// since the pictures are checked against the cues that are left, and a card still there would keep
// its own pictures alive.
void DeckBuild::removeWritten(const CardWriter& writer,
                              const std::vector<std::string>& cards) const {
    std::optional<WorkspaceLock> hold;
    try {
        hold.emplace(workspace.root());
    } catch (const std::exception&) {
        return;
    }
    std::vector<std::string> ids = cards;
    // madeLogo is set only when this build created the logo cue. One that was there before is not
    // removed.
    if (writer.madeLogo) ids.push_back(*writer.madeLogo);
    removeCards(ids);
    if (writer.madeFiles.empty()) return;
    std::set<std::string> shown;
    try {
        std::vector<std::string> every;
        for (const CueRecord& cue : workspace.cues()) every.push_back(cue.id);
        // All remaining cues are asked, not just this deck's, so a new picture that another cue
        // has come to show is kept.
        shown = workspace.filesShown(every);
    } catch (const std::exception&) {
        return;  // a picture some cue may show stays
    }
    for (const std::string& name : writer.madeFiles) {
        if (shown.count(name)) continue;
        try {
            workspace.deleteFile(name);
        } catch (const std::exception&) {
        }
    }
}

// Empty means unchanged. The whole deck is compared, so an edit counts as much as another build,
// and a deck that was deleted or cannot be read counts as changed too. To decide a write, the call
// has to be made under the same lock as that write, or the deck could change between the two.
std::optional<std::string> DeckBuild::changedSince(const Deck& read) const {
    std::optional<Deck> now;
    try {
        now = workspace.deck(read.id);
    } catch (const std::exception&) {
        now.reset();
    }
    if (now && *now == read) return std::nullopt;
    return read.name + " changed while this build ran (another build or an edit wrote it), so "
                       "nothing was built. Call build_deck again to build it as it is now.";
}

// ---- Card writer

DeckBuild::CardWriter::CardWriter(Workspace workspace, Source source)
    : workspace(std::move(workspace)), source(std::move(source)) {
    // this-> is needed here and below: plain `source` names the parameter, which has already been
    // moved from.
    stem_ = DeckImport::stem(this->source.deck.id);
    // If the file cannot be loaded or opened as a zip, zip stays empty and construction still
    // succeeds. extract then finds no picture.
    if (auto bytes = loadBytes(this->source.url)) {
        try {
            zip.emplace(std::move(*bytes));
        } catch (const std::exception&) {
            zip.reset();
        }
    }
}

// Reads a picture out of the file and names it without touching the workspace, so it needs no
// lock. With the stem "q3", the reference "s4e12" and a path ending in "image3.JPEG", the name is
// "q3-s4e12.jpg".
std::optional<DeckBuild::CardWriter::Extracted> DeckBuild::CardWriter::extract(
    const std::string& reference) {
    const auto element = source.extract.picture(reference);
    if (!element) return std::nullopt;
    const auto path = element->second.picturePath();
    if (!path || !zip) return std::nullopt;
    Extracted out;
    try {
        out.bytes = zip->read(*path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::string ext;
    if (const auto dot = path->rfind('.'); dot != std::string::npos) ext = path->substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "jpeg") ext = "jpg";
    out.name = stem_ + "-" + reference + "." + ext;
    if (const auto probe = PictureProbe::probe(out.bytes)) {
        // A picture can be neither: a lightness of 0.5 lies between the limits, and one of 0.9
        // with a clear value of 0.05 misses the second condition. One that cannot be probed keeps
        // the defaults of Extracted.
        out.dark = probe->lightness < 0.35;
        out.light = probe->lightness > 0.8 && probe->clear >= 0.1;
    }
    return out;
}

// Does the unpacking ahead of the locked step, so that pictureFile only has the write left to do
// there. A reference that yields nothing is not remembered; pictureFile tries it once more.
void DeckBuild::CardWriter::stage(const std::string& reference) {
    if (files.count(reference) || staged_.count(reference)) return;
    if (auto picture = extract(reference)) staged_.emplace(reference, std::move(*picture));
}

// Writes a picture on its first use and answers from `files` after that. A failure is not
// remembered, so the next call tries again; the staged copy is used up by then and the picture is
// extracted afresh.
std::optional<std::string> DeckBuild::CardWriter::pictureFile(const std::string& reference) {
    if (const auto found = files.find(reference); found != files.end()) return found->second;
    std::optional<Extracted> picture;
    if (auto staged = staged_.find(reference); staged != staged_.end()) {
        picture = std::move(staged->second);
        staged_.erase(staged);
    } else {
        picture = extract(reference);
    }
    if (!picture) return std::nullopt;
    try {
        // Whether the file was there and its write are one step: a file another build
        // added meanwhile is never counted as this one's.
        const WorkspaceLock hold(workspace.root());
        const bool existed = workspace.fileURL(picture->name).has_value();
        workspace.writeFile(picture->name, picture->bytes);
        // Only files this build added are noted, because removeWritten deletes what is listed
        // here.
        if (!existed) madeFiles.insert(picture->name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (picture->dark) dark.insert(reference);
    if (picture->light) light.insert(reference);
    // run makes removeStale's keep list from this map, so a picture in use but missing here could
    // be deleted as stale.
    files[reference] = picture->name;
    return picture->name;
}

// Where the deck's logo and cards go: the slot, or the place with the most room below it in
// the slot's column or the same one at the right edge, clear of every cue on camera that is
// not a deck's (such as the welcome card and the agenda): a slide's card never covers a card
// the user keeps on camera.
DeckBuild::CardWriter::Place DeckBuild::CardWriter::place() {
    // Worked out once per writer, so the logo and all the cards share one place even if the cues
    // on camera change in between.
    if (place_) return *place_;
    constexpr std::int64_t canvasWidth = 1920, canvasHeight = 1080, margin = 64, gap = 24;
    constexpr std::int64_t unmeasuredWidth = 560, unmeasuredHeight = 240;
    const std::int64_t right = canvasWidth - margin - DeckCards::slot.width;
    const std::int64_t bottom = canvasHeight - margin;
    std::vector<CueRecord> cues;
    std::set<std::string> onCamera;
    try {
        cues = workspace.cues();
        onCamera = workspace.onCamera(cues);
    } catch (const std::exception&) {
        // With no cues to avoid, both columns have the same room and the search ends at the slot's
        // own place.
        cues.clear();
    }
    struct Span {
        std::int64_t top, bottom;
    };
    place_ = Place{DeckCards::slot.x, DeckCards::logoSlot.y};
    // Below any usable room, so a candidate with a room of 0 can still be taken, while one with
    // negative room cannot.
    std::int64_t most = -1;
    // The slot's own column comes first and only strictly more room replaces a place. A tie
    // therefore keeps that column and, within a column, the higher position.
    for (const std::int64_t x : {DeckCards::slot.x, right}) {
        std::vector<Span> spans;
        for (const CueRecord& cue : cues) {
            if (!onCamera.count(cue.id) || !workspace.decks(cue.id).empty()) continue;
            const std::int64_t w = cue.width.value_or(unmeasuredWidth), h = cue.height.value_or(unmeasuredHeight);
            // Only the horizontal extent is tested, and strictly, as in CuePlacement::overlap: a
            // cue that merely touches the column's edge is not in the way.
            if (cue.x < x + DeckCards::slot.width && x < cue.x + w) spans.push_back({cue.y, cue.y + h});
        }
        // A free stretch can begin only at the logo's own height or below a cue, so these are all
        // the positions worth trying.
        std::vector<std::int64_t> tops{DeckCards::logoSlot.y};
        for (const Span& s : spans) tops.push_back(s.bottom + gap);
        std::sort(tops.begin(), tops.end());
        for (const std::int64_t top : tops) {
            std::int64_t end = bottom;
            for (const Span& s : spans) {
                // Room ends at the nearest cue that reaches below this top. Suppose one cue spans
                // 300 to 500 and the logo's height is 64: from 64 the room is 300 - 64 = 236, from
                // 500 + 24 = 524 it is 1016 - 524 = 492, so 524 wins. A cue that starts above the
                // candidate and reaches past it gives negative room.
                if (s.bottom > top) end = std::min(end, s.top);
            }
            if (end - top > most) {
                most = end - top;
                place_ = Place{x, top};
            }
        }
    }
    return *place_;
}

std::string DeckBuild::CardWriter::write(const DeckCards::Slide& card) {
    // 0 stands for a card that comes from no page, and the default id prefix then carries that 0.
    const std::int64_t first = card.from.empty() ? 0 : card.from.front();
    std::string prefix = stem_ + "-" + std::to_string(first) + "-";
    if (const auto entry = source.pages.find(first); entry != source.pages.end()) {
        if (auto rebuilt = DeckImport::rebuiltPrefix(entry->second.cue)) prefix = *rebuilt;
    }
    // The id is picked against what the workspace holds now and the card written before any
    // other writer looks.
    const WorkspaceLock hold(workspace.root());
    std::string id;
    // Tries "card", "card-2", "card-3" and so on. With the prefix "q3-4-", two cards from page 4
    // become "q3-4-card" and "q3-4-card-2".
    for (std::int64_t n = 1;; ++n) {
        id = n == 1 ? prefix + "card" : prefix + "card-" + std::to_string(n);
        // Covers the ids this writer has already used. No deck holds those cards yet, so the next
        // test would not notice them.
        if (taken.count(id)) continue;
        if (!workspace.decks(id).empty()) continue;
        // With freshIDs a cue that exists rules its id out even when no deck holds it; without it,
        // such a cue would be written over. run needs this because taking a build back deletes by
        // id, which must not hit a card that was there before.
        if (freshIDs) {
            std::optional<CueRecord> existing;
            try {
                existing = workspace.cue(id);
            } catch (const std::exception&) {
                existing.reset();
            }
            if (existing) continue;
        }
        break;
    }
    taken.insert(id);
    // Fills `dark` and `light`, which html receives as arguments, so this has to come first. The
    // lookup passed to html then finds the written pictures in `files`.
    for (const auto& reference : refs(card.card)) pictureFile(reference);
    const std::string html = DeckCards::html(
        card.card, id, source.extract.look, dark, light,
        [this](const std::string& reference) { return pictureFile(reference); });
    const auto now = workspace.now();
    const std::string name =
        card.title.empty() ? "Slide " + std::to_string(first) + " of " + source.file : card.title;
    const std::string summary = capitalised(card.type()) + " card from slide " +
                                joined(card.from, ", ") + " of " + source.file +
                                ", in the file's look";
    const Place at = place();
    // The card keeps the slot's distance below the logo. With a slot y of 200, a logo y of 64 and
    // a top of 524, it goes to 524 + 200 - 64 = 660; at the default place the sum is the slot's
    // own y.
    const CueRecord record(id, name, summary, at.x, at.top + DeckCards::slot.y - DeckCards::logoSlot.y, false,
                           "card: slide " + std::to_string(first) + " of " + source.file,
                           std::nullopt, now, now);
    try {
        workspace.writeCue(record, html, std::nullopt);
    } catch (...) {
        // The id is noted before the error goes on, because the caller never gets it as a return
        // value and would otherwise have nothing to remove if part of the cue was stored.
        failed.push_back(id);
        throw;
    }
    return id;
}

// Writes the logo cue and returns the ids with it added. Without a logo, without its picture or
// after a failed write the ids come back as they were: a missing logo does not stop a build.
std::vector<std::string> DeckBuild::CardWriter::alwaysOn(std::vector<std::string> ids,
                                                         const std::optional<std::string>& logo) {
    std::optional<std::string> reference = logo;
    // The logo named in the spec wins; the first one the file offers is only the fallback.
    if (!reference && !source.extract.logo.empty())
        reference = DeckBrief::ref(source.extract.logo.front(), source.extract);
    if (!reference) return ids;
    const auto file = pictureFile(*reference);
    if (!file) return ids;
    // The id is fixed for the deck, so a rebuild writes over the same logo cue instead of adding a
    // second one.
    const std::string id = stem_ + "-logo";
    const auto now = workspace.now();
    const CueRecord record(id, "Logo", "The logo from " + source.file + ", always on with the deck",
                           place().x, place().top, false,
                           "card: logo of " + source.file, std::nullopt, now, now);
    try {
        const WorkspaceLock hold(workspace.root());
        const bool existed = workspace.cue(id).has_value();
        workspace.writeCue(record, DeckCards::logoHTML(id, *file, source.extract.look), std::nullopt);
        if (!existed) madeLogo = id;
    } catch (const std::exception&) {
        return ids;
    }
    // Set only after the cue was written. keepLogo does nothing without it.
    logoReference = reference;
    // A deck that was built before already lists its logo, so the id is added only when absent.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    return ids;
}

// Called just before the deck lands, since the lock was free during the render check and another
// build may have removed the logo cue or its picture. When both are still there nothing is
// written.
void DeckBuild::CardWriter::keepLogo() {
    if (!logoReference) return;
    try {
        const WorkspaceLock hold(workspace.root());
        const auto file = files.find(*logoReference);
        if (workspace.cue(stem_ + "-logo") && file != files.end() &&
            workspace.fileURL(file->second))
            return;
        // Without this, pictureFile would answer from `files` and not write the missing picture
        // again.
        if (file != files.end()) files.erase(file);
        // The returned list is not needed, as the assembled deck already names the logo's id.
        alwaysOn({}, logoReference);
    } catch (const std::exception&) {
    }
}

// ---- The tool call

platform::Task<ToolResult> DeckBuild::run(JSONValue args) const {
    const auto start = workspace.now();
    Summary summary;
    ToolResult result;
    // Has to run on each way out of this method, refusals included, so that the summary is passed
    // on with its duration. A new early return must call it as well.
    auto finish = [&]() {
        summary.seconds = std::chrono::duration<double>(workspace.now() - start).count();
        if (services.deckBuilt) services.deckBuilt(summary);
    };
    std::optional<std::string> id;
    if (args.object())
        if (const auto* text = args.stringMember("id")) id = *text;

    auto sourceJob = source(id);
    auto found = co_await std::move(sourceJob);
    if (auto* refusal = std::get_if<Refusal>(&found)) {
        result = ToolResult::error(refusal->message);
        finish();
        co_return result;
    }
    const Source src = std::get<Source>(found);

    const auto checked =
        DeckCards::check(args, src.extract, src.text ? &*src.text : nullptr);
    // Nothing has been written at this point, so a refusal needs no taking back.
    if (!checked.spec) {
        summary.refusals = static_cast<std::int64_t>(checked.refusals.size());
        result = ToolResult::error(refusalList(checked.refusals));
        finish();
        co_return result;
    }
    const DeckCards::Spec& spec = *checked.spec;

    // The pictures are read out of the file first; the cards are then written in one step
    // under the workspace's lock, drawn without it, and land in a second step that first makes
    // sure the deck is still the one they were built from. Two builds at once end as one after
    // the other: the first lands, the second is refused and takes back what it wrote.
    CardWriter writer(workspace, src);
    writer.freshIDs = true;
    for (const auto& slide : spec.slides)
        for (const auto& reference : refs(slide.card)) writer.stage(reference);
    // Makes the same choice as CardWriter::alwaysOn, the spec's logo and else the file's first, so
    // that the picture staged is the one asked for later. The two have to change together.
    if (spec.logo) {
        writer.stage(*spec.logo);
    } else if (!src.extract.logo.empty()) {
        if (auto logo = DeckBrief::ref(src.extract.logo.front(), src.extract)) writer.stage(*logo);
    }

    // Empty until the landing step has saved the old deck, so an event from an earlier failure
    // carries no undo.
    std::optional<UndoToken> token;
    // What this call wrote is taken back; anything that stays (a failed removal) is told.
    auto takeBack = [&](const std::vector<std::string>& ids, std::string message) {
        removeWritten(writer, ids);
        result = ToolResult::error(message);
        // The removal swallows its errors, so the workspace is asked what is still there. A card
        // that a deck holds does not count as left behind, and one whose state cannot be read
        // does. One event speaks for all of them, hence the break.
        for (const auto& cue : ids) {
            bool left = false;
            try {
                left = workspace.cue(cue) && workspace.decks(cue).empty();
            } catch (const std::exception&) {
                left = true;
            }
            if (!left) continue;
            result.events.emplace_back("Left cards of " + src.deck.name + " behind", std::nullopt,
                                       token, src.deck.id);
            break;
        }
    };

    // On-camera cards come first, then the backups. This order carries through to the slides of
    // the assembled deck and to the slide numbers in the problem list.
    std::vector<DeckCards::Slide> cards = spec.onCamera();
    const std::vector<DeckCards::Slide> backups = spec.backups();
    cards.insert(cards.end(), backups.begin(), backups.end());
    std::vector<PlacedCard> placed;
    std::vector<std::string> placedIDs;
    std::vector<std::string> alwaysOn;
    std::optional<std::string> failure;
    try {
        const WorkspaceLock hold(workspace.root());
        // The deck was read without the lock, and the file was read after that. This check comes
        // before the first write, so a change noticed here leaves nothing to take back.
        if (const auto changed = changedSince(src.deck)) {
            result = ToolResult::error(*changed);
            finish();
            co_return result;
        }
        for (const auto& slide : spec.slides)
            for (const auto& reference : refs(slide.card)) writer.pictureFile(reference);
        for (const auto& card : cards) {
            try {
                const std::string cue = writer.write(card);
                placed.push_back(PlacedCard{card, cue});
                placedIDs.push_back(cue);
            } catch (const std::exception& error) {
                // The card that failed is not in placedIDs, so its id comes from writer.failed.
                // One failing card ends the whole build; a deck with only some of its cards is not
                // written.
                std::vector<std::string> remove = placedIDs;
                remove.insert(remove.end(), writer.failed.begin(), writer.failed.end());
                takeBack(remove, "slide " +
                                     std::to_string(card.from.empty() ? 0 : card.from.front()) +
                                     ": " + describe(error));
                finish();
                co_return result;
            }
        }
        alwaysOn = writer.alwaysOn(src.deck.alwaysOn, spec.logo);
    } catch (const std::exception& error) {
        // The lock itself could not be taken.
        failure = describe(error);
    }
    if (failure) {
        takeBack(placedIDs, *failure);
        finish();
        co_return result;
    }

    std::vector<std::string> problems;
    // The lock of the writing step has been released, so other writers can go on while the cards
    // are drawn. All cards are checked before answering, so that one refusal lists every problem
    // found.
    for (std::size_t i = 0; i < placed.size(); ++i) {
        auto check = overflow(placed[i].cue, alwaysOn);
        const std::optional<std::string> sentence = co_await std::move(check);
        if (sentence)
            problems.push_back("slide " + std::to_string(i + 1) + " (" + placed[i].slide.title +
                               "): " + *sentence);
    }
    if (!problems.empty()) {
        // A build that landed meanwhile took this one's cards for stale ones: what was drawn
        // is not what this build wrote, and the deck is the thing to tell.
        const std::optional<std::string> changed = changedSince(src.deck);
        // The problems count as refusals only when the deck is unchanged; otherwise the change is
        // what gets reported.
        if (!changed) summary.refusals = static_cast<std::int64_t>(problems.size());
        takeBack(placedIDs, changed ? *changed : refusalList(problems));
        finish();
        co_return result;
    }

    std::vector<Placed> slides;
    // The false here does not decide whether a slide is hidden: for an entry with a card, deck()
    // reads that from the card itself.
    for (const auto& one : placed) slides.push_back(Placed{one.slide.from, false, one});
    const Assembled assembled = deck(slides, src, alwaysOn);
    try {
        const WorkspaceLock hold(workspace.root());
        // The render check ran without the lock, so the deck is compared once more. This check,
        // the snapshot and the write share one lock, and nothing that respects it can come between
        // them.
        if (const auto changed = changedSince(src.deck)) {
            takeBack(placedIDs, *changed);
            finish();
            co_return result;
        }
        // Comes before the deck is written, so that its always-on list does not name a logo
        // another build has just removed.
        writer.keepLogo();
        try {
            // The snapshot has to precede the write, since it is the old deck that an undo brings
            // back.
            token = workspace.snapshotDeck(src.deck.id, src.deck.id);
            workspace.writeDeck(assembled.deck);
        } catch (const std::exception& error) {
            takeBack(placedIDs, describe(error));
            finish();
            co_return result;
        }
        // The file names are collected after keepLogo, which may have written the logo's picture
        // anew. The sweep follows the write of the deck, so that cards only the old deck held are
        // no longer in use.
        std::set<std::string> keepFiles;
        for (const auto& [reference, name] : writer.files) keepFiles.insert(name);
        removeStale(DeckImport::stem(src.deck.id),
                    std::set<std::string>(placedIDs.begin(), placedIDs.end()), keepFiles);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (failure) {
        takeBack(placedIDs, *failure);
        finish();
        co_return result;
    }

    const auto onCamera = static_cast<std::int64_t>(spec.onCamera().size());
    const auto backupCount = static_cast<std::int64_t>(backups.size());
    summary.built = true;
    // Counts all slides of the deck, the hidden page copies included: 8 cards on camera, 2 backup
    // cards and 5 remaining pages make 15.
    summary.slides = static_cast<std::int64_t>(assembled.deck.slides.size());
    summary.onCamera = onCamera;
    summary.backupCards = backupCount;
    summary.originalBackups = assembled.rest;
    summary.types = types(spec.slides);

    const std::string output =
        "Built " + src.deck.name + " from " + src.file + ": " + std::to_string(onCamera) +
        " slides on camera, " + plural(backupCount, "backup card") + ", and " +
        plural(assembled.rest, "more backup") + " showing the file's own page.\n" +
        "Every card sits in the same place in the file's look; the file's notes are kept where "
        "it had them, your drafts elsewhere.\n" +
        "Reply in two or three sentences: the counts, then each gap in the file once (no ask, "
        "numbers older than a year or without a source, numbers that disagree, template text). "
        "Never list the slides.";
    // The token ties this event to the snapshot taken before the write, and the deck's id names
    // what was built.
    ToolEvent event("Built " + src.deck.name + ": " + plural(onCamera, "slide") + " on camera",
                    std::nullopt, token, src.deck.id);
    result = ToolResult(output, false, {event}, {}, std::nullopt, true);
    finish();
    co_return result;
}

}  // namespace dorediz::agent
