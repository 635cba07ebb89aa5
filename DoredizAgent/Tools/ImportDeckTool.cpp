// import_deck: a .pptx or PDF from "files" made into a deck of original pictures, one slide
// per page, with the model's next step in the answer.
#include <exception>
#include <memory>
#include <variant>
#include <string>
#include <vector>

#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Presentation/DeckBrief.h"
#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/PrivateCopy.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Tools/ToolArguments.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"
#include "DoredizAgent/Workspace/WorkspaceLock.h"
#include "platform/runtime/BlockingPool.h"

namespace dorediz::agent {

namespace {

using Brief = std::optional<std::string>;

// The three background jobs, built in plain functions (g++ 12 and coroutine lambdas).
Brief briefOf(const std::filesystem::path& url, const std::string& file, const DeckText* text) {
    // Having no brief is an ordinary outcome: a flattened extract and a standard exception both
    // end as nullopt, and the import can go on without one.
    try {
        const DeckExtract extract = DeckExtract::read(url);
        if (extract.isFlattened()) return std::nullopt;
        return DeckBrief::markdown(extract, file, text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Brief unbuiltBrief(const std::filesystem::path& url, const std::string& file) {
    // The text and the brief are tried separately. If the text cannot be read, briefOf still runs,
    // with a null pointer in its place.
    std::optional<DeckText> text;
    try {
        text = DeckText::read(url);
    } catch (const std::exception&) {
    }
    return briefOf(url, file, text ? &*text : nullptr);
}

std::optional<DeckText> presentationText(const std::filesystem::path& url) {
    // A read failure becomes nullopt, which lets importDeck answer in its own words.
    try {
        return DeckText::read(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The path and file name are copied into the pool's lambda, so the job does not depend on the
// caller's variables still existing when it runs. The other jobs here follow the same rule.
platform::Task<Brief> unbuiltBriefJob(std::filesystem::path url, std::string file) {
    return platform::BlockingPool::shared().run(
        [url, file] { return unbuiltBrief(url, file); });
}

// Nullopt means the count is unknown, not zero; importDeck then skips its early size check.
std::optional<std::size_t> slideCount(const std::filesystem::path& url) {
    try {
        return DeckText::slideCount(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

platform::Task<std::optional<std::size_t>> slideCountJob(std::filesystem::path url) {
    return platform::BlockingPool::shared().run([url] { return slideCount(url); });
}

platform::Task<std::optional<DeckText>> textJob(std::filesystem::path url) {
    return platform::BlockingPool::shared().run([url] { return presentationText(url); });
}

platform::Task<Brief> newBriefJob(std::filesystem::path url, std::string file,
                                  std::shared_ptr<const DeckText> text) {
    // The lambda holds its own shared_ptr, so the DeckText outlives the job and the raw pointer
    // briefOf borrows stays valid.
    return platform::BlockingPool::shared().run(
        [url, file, text] { return briefOf(url, file, text.get()); });
}

// A dropped pool job (the app closing) counts as a job that gave nothing.
template <typename T>
platform::Task<std::optional<T>> settled(platform::Task<std::optional<T>> job) {
    // Folds an exception and an empty result into the same nullopt, so callers have one thing to
    // test after the await.
    std::optional<T> value;
    try {
        value = co_await std::move(job);
    } catch (const std::exception&) {
        value.reset();
    }
    co_return value;
}

// Empty is meant loosely: the cue with id "name-tag" and originals that came from an import do not
// count. One other cue is enough to make this false.
bool libraryIsEmpty(const Workspace& workspace) {
    for (const CueRecord& cue : workspace.cues()) {
        if (cue.id != "name-tag" && !DeckImport::isOriginal(cue)) return false;
    }
    return true;
}

// Blocking work the import does between its awaits, kept off the main thread.
std::optional<PDFPageRender> drawnBy(ToolServices::RenderPage render, std::filesystem::path url,
                                     std::int64_t page) {
    // A renderer that throws counts as one that drew nothing, so the page moves on to its
    // substitute instead of ending the import.
    try {
        return render(url, page);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

platform::Task<std::optional<PDFPageRender>> drawJob(ToolServices::RenderPage render,
                                                     std::filesystem::path url, std::int64_t page) {
    return platform::BlockingPool::shared().run(
        [render, url, page] { return drawnBy(render, url, page); });
}

std::optional<std::vector<std::string>> pageTexts(ToolServices::PDFText read,
                                                  std::filesystem::path url) {
    // Nullopt stands for a failed read and differs from an empty list, which importDeck accepts as
    // a PDF that was read.
    try {
        return read(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

platform::Task<std::optional<std::vector<std::string>>> pdfTextJob(ToolServices::PDFText read,
                                                                   std::filesystem::path url) {
    return platform::BlockingPool::shared().run([read, url] { return pageTexts(read, url); });
}

std::optional<DeckImport::Picture> substituteFor(DeckImport::Page page, std::filesystem::path url) {
    // The last attempt at a picture for a page; nullopt leaves that page without one.
    try {
        return DeckImport::standIn(page, url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

platform::Task<std::optional<DeckImport::Picture>> substituteJob(DeckImport::Page page,
                                                                 std::filesystem::path url) {
    return platform::BlockingPool::shared().run(
        [page, url] { return substituteFor(page, url); });
}

// Null means no copy could be made. Exceptions are not caught here but by the try around the await
// in importDeck, which treats them like null.
std::shared_ptr<const PrivateCopy> privateCopy(const std::filesystem::path& root,
                                                const std::filesystem::path& url) {
    std::optional<PrivateCopy> made = PrivateCopy::beneath(root, url);
    return made ? std::make_shared<const PrivateCopy>(std::move(*made)) : nullptr;
}

platform::Task<std::shared_ptr<const PrivateCopy>> copyJob(std::filesystem::path root,
                                                           std::filesystem::path url) {
    return platform::BlockingPool::shared().run([root, url] { return privateCopy(root, url); });
}

// What a successful write hands back to importDeck: the deck for the outline, the undo token for
// the event, and how the library stood beforehand.
struct Written {
    DeckImport::Skeleton skeleton;
    UndoToken token;
    bool libraryWasEmpty = false;
};

// The library test, the snapshot and the skeleton; a failure's description, or what was made.
std::variant<Written, std::string> writeDeck(const Workspace& workspace,
                                             const DeckImport::Source& source,
                                             const std::string& id, const std::string& name,
                                             const DeckImport::Pictures& pictures) {
    try {
        // What the library held, the id still free and the writes: one step.
        const WorkspaceLock hold(workspace.root());
        // Tested under the lock and before the write, so the answer describes the library as this
        // import found it.
        const bool wasEmpty = libraryIsEmpty(workspace);
        auto [skeleton, token] = DeckImport::writeUndoable(source, id, name, pictures, workspace);
        return Written{std::move(skeleton), std::move(token), wasEmpty};
    } catch (const WorkspaceError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        // The string alternative means failure. An exception's text may be empty, so importDeck
        // puts its own words in place of an empty one.
        return std::string(e.what());
    }
}

using WriteOutcome = std::variant<Written, std::string>;

platform::Task<WriteOutcome> writeJob(Workspace workspace,
                                      std::shared_ptr<const DeckImport::Source> source,
                                      std::string id, std::string name,
                                      std::shared_ptr<const DeckImport::Pictures> pictures) {
    // Copying the shared pointers into the lambda costs two pointers, not the pages and their
    // pictures, and keeps both alive until the write is done.
    return platform::BlockingPool::shared().run([workspace, source, id, name, pictures] {
        return writeDeck(workspace, *source, id, name, *pictures);
    });
}

}  // namespace

// Finds the first deck that still holds nothing but this file's pages: each slide has exactly one
// cue, that cue is the slide's original, and its record's origin names the file. One slide that
// has gained a second cue is enough to rule a deck out.
std::optional<Deck> ChatToolExecutor::unbuiltDeck(std::string_view file) const {
    for (const Deck& deck : workspace.decks()) {
        // Without this, a deck with no slides would pass the loop below unchecked and match any
        // file.
        if (deck.slides.empty()) continue;
        bool matches = true;
        for (const Deck::Slide& slide : deck.slides) {
            if (slide.cues.size() != 1 || !slide.original || slide.cues.front().id != *slide.original) {
                matches = false;
                break;
            }
            const std::optional<CueRecord> record = workspace.cue(*slide.original);
            const std::optional<DeckImport::Origin> origin =
                record ? DeckImport::origin(*record) : std::nullopt;
            // A missing record yields no origin, so a deck whose original has left the library
            // does not match either.
            if (!origin || origin->file != file) {
                matches = false;
                break;
            }
        }
        if (matches) return deck;
    }
    return std::nullopt;
}

// Goes from argument checks through the reuse of an unbuilt deck, the id and name refusals, a
// private copy, reading and drawing to one locked write. No deck is written before writeJob, so
// the refusals above it carry no undo. The executor and the call are taken by value, so the
// coroutine keeps its own copies across each co_await.
platform::Task<ToolResult> ChatToolExecutor::importDeck(ChatToolExecutor self, FunctionCall call) {
    const ToolArguments args(call.arguments);
    const std::string* fileArg = args.text("file");
    const std::string file = fileArg ? *fileArg : std::string();
    const std::optional<std::filesystem::path> url =
        fileArg ? self.workspace.fileURL(file) : std::nullopt;
    // A missing file argument and a name that leads to no file get the same answer.
    if (!url) {
        co_return ToolResult::error(WorkspaceError::fileNotFound(file).errorDescription());
    }
    const std::string* idArg = args.text("id");
    const std::string id = idArg ? *idArg : std::string();
    if (!idArg || !CueRecord::isValidID(id)) {
        co_return ToolResult::error(WorkspaceError::invalidDeckID(id).errorDescription());
    }
    const FileEntry::Kind kind(file);
    const bool isPPTX = kind.kind() == FileEntry::Kind::Case::pptx;
    const bool staged = self.services.deckPipeline;

    if (isPPTX) {
        // Asking again for a presentation whose slides still stand unbuilt points back to that
        // deck instead of making a second one. This comes before the name is checked, so such a
        // call needs no name.
        if (const std::optional<Deck> existing = self.unbuiltDeck(file)) {
            auto job = settled(unbuiltBriefJob(*url, file));
            const Brief brief = co_await std::move(job);
            // Without a brief this shortcut is dropped and the call goes on as an ordinary import.
            if (brief) {
                std::string out = "The deck " + existing->id + " \"" + existing->name +
                                  "\" already holds " + file +
                                  "'s slides, not built yet; no new deck was made.\n\n";
                // In the staged flow the brief serves only as a test and stays out of the answer;
                // otherwise its text is given in full, to build from.
                if (staged) {
                    out += "Next: build_deck " + existing->id +
                           " now, in this turn, with how long they talk and to whom.";
                } else {
                    out += std::string(text::trimmed(*brief)) + "\n\nNext: build_deck " +
                           existing->id + " now, in this turn, with every card at once.";
                }
                ToolResult answer = ToolResult::text(std::move(out));
                co_return answer;
            }
        }
    }
    // A deck of that id first, then the name (the deck rules too), before anything is read,
    // drawn or written.
    const std::string* nameArg = args.text("name");
    const bool named = nameArg && !text::trimmed(*nameArg).empty();
    // A call without a name still gets here if the id is taken, with an empty name passed on, so
    // the existing deck can be reported first. With a free id and no name, refusal is skipped and
    // the message below applies.
    if (named || self.workspace.deck(id)) {
        if (const std::optional<std::string> refused =
                DeckImport::refusal(id, named ? *nameArg : std::string(), self.workspace)) {
            co_return ToolResult::error(*refused);
        }
    }
    // Also guards the dereference of nameArg further down, which may be null until this point.
    if (!named) {
        co_return ToolResult::error("import_deck needs a name.");
    }
    const std::string name = *nameArg;

    // Every reader and helper below gets the file as it is now, opened beneath the root and
    // copied into a job folder of its own: a name swapped for a link meanwhile is not read.
    std::shared_ptr<const PrivateCopy> copy;
    try {
        auto pending = copyJob(self.workspace.root(), *url);
        copy = co_await std::move(pending);
    } catch (const std::exception&) {
        copy.reset();
    }
    if (!copy) {
        co_return ToolResult::error(WorkspaceError::fileNotFound(file).errorDescription());
    }
    // The shared pointer stays in scope to the end of the coroutine, so the copy behind this path
    // outlives the jobs that read or draw from it.
    const std::filesystem::path checked = copy->path();

    DeckImport::Source source;
    Brief brief;
    // At most one of these two gets set. The asynchronous one is preferred, and the synchronous
    // one serves PDFs when renderOriginal is absent. With neither, each page goes straight to its
    // substitute.
    ToolServices::RenderPageAsync renderer;
    ToolServices::RenderPage syncRenderer;
    if (kind.kind() == FileEntry::Kind::Case::pdf) {
        if (!self.services.pdfText) {
            co_return ToolResult::error("This build cannot read a PDF's pages into a deck.");
        }
        std::optional<std::vector<std::string>> texts;
        try {
            auto pending = pdfTextJob(self.services.pdfText, checked);
            texts = co_await std::move(pending);
        } catch (const std::exception&) {
            texts.reset();
        }
        if (!texts) {
            co_return ToolResult::error("'" + file + "' could not be read as a PDF.");
        }
        source = DeckImport::source(*texts, file);
        if (self.services.renderOriginal) {
            renderer = self.services.renderOriginal;
        } else {
            syncRenderer = self.services.renderPDFPage;
        }
    } else if (isPPTX) {
        // The slide list tells the count: a deck too large is refused before any slide is read.
        auto counting = settled(slideCountJob(checked));
        const std::optional<std::size_t> slides = co_await std::move(counting);
        // An unknown count is not refused here; reading the text below decides whether the file
        // can be used.
        if (slides) {
            if (const auto refused = DeckImport::pageCountRefusal(file, *slides)) {
                co_return ToolResult::error(*refused);
            }
        }
        auto job = settled(textJob(checked));
        std::optional<DeckText> reading = co_await std::move(job);
        if (!reading) {
            co_return ToolResult::error("'" + file + "' could not be read as a PowerPoint file.");
        }
        source = DeckImport::source(*reading, file);
        // Moves the text out of reading, so the source above has to be built first. The brief's
        // job shares this object instead of reading the slides' text again.
        auto shared = std::make_shared<const DeckText>(std::move(*reading));
        auto briefJob = settled(newBriefJob(checked, file, shared));
        // May be empty without harm to the import: outline takes the brief as an optional, and a
        // PDF never has one.
        brief = co_await std::move(briefJob);
        renderer = self.services.renderOriginal ? self.services.renderOriginal
                                                : self.services.renderSlide;
    } else {
        co_return ToolResult::error(
            "import_deck takes a PowerPoint file (.pptx) or a PDF; '" + file +
            "' is neither.");
    }

    DeckImport::Pictures pictures;
    // At 150 pages pictures are still drawn; at 151 the loop is skipped and the write gets an
    // empty picture map.
    if (source.pages.size() <= 150) {
        // Pages go one at a time: each drawing is awaited before the next begins, and a failure
        // costs only that page its drawing.
        for (const DeckImport::Page& page : source.pages) {
            std::optional<PDFPageRender> drawn;
            try {
                if (renderer) {
                    auto pending = renderer(checked, page.number);
                    drawn = co_await std::move(pending);
                } else if (syncRenderer) {
                    auto pending = drawJob(syncRenderer, checked, page.number);
                    drawn = co_await std::move(pending);
                }
            } catch (const std::exception&) {
                drawn.reset();
            }
            // A render that came back without a picture is treated like a failed one and falls
            // through to the substitute.
            if (drawn && drawn->picture()) {
                pictures[page.number] = DeckImport::picture(*drawn->picture());
                continue;
            }
            std::optional<DeckImport::Picture> substitute;
            try {
                auto pending = substituteJob(page, checked);
                substitute = co_await std::move(pending);
            } catch (const std::exception&) {
                substitute.reset();
            }
            // A page with neither picture stays out of the map. Keys are page numbers, not
            // positions, so a gap at page 2 leaves page 3 under 3.
            if (substitute) {
                pictures[page.number] = std::move(*substitute);
            }
        }
    }

    // Three outcomes fit in here: empty when the job itself was dropped or threw, a string when
    // the write failed, and Written when the deck was made.
    std::optional<WriteOutcome> outcome;
    try {
        // Source and pictures are copied into shared objects for the job, because the outline
        // below still reads the coroutine's own.
        auto pending = writeJob(self.workspace, std::make_shared<const DeckImport::Source>(source),
                                id, name, std::make_shared<const DeckImport::Pictures>(pictures));
        outcome = co_await std::move(pending);
    } catch (const std::exception&) {
        outcome.reset();
    }
    if (!outcome) {
        co_return ToolResult::error("The app is closing; import_deck did not run.");
    }
    if (const std::string* failure = std::get_if<std::string>(&*outcome)) {
        co_return ToolResult::error(failure->empty() ? "The import failed." : *failure);
    }
    // The string alternative has already returned, so this get cannot throw. The reference points
    // into outcome, which lives to the end of the coroutine.
    const Written& written = std::get<Written>(*outcome);
    // Called only after the write has succeeded, so a refused or failed import is not announced.
    if (self.services.deckMade) {
        self.services.deckMade(id, "import");
    }
    // The outline takes the deck as it was written, along with the pictures map, which shows the
    // pages that got none.
    std::string out = DeckImport::outline(source, written.skeleton.deck, pictures,
                                          written.libraryWasEmpty, brief, staged);
    // One event carries the undo token for the import, unlike duplicateDeck, which adds an event
    // for each copied card.
    ToolEvent event("Made the deck " + name + " from " + file, std::nullopt, written.token, id);
    ToolResult answer(std::move(out), false, {std::move(event)}, {}, std::nullopt, true);
    co_return answer;
}

}  // namespace dorediz::agent
