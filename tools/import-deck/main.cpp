// import-deck WORKSPACE FILE [--id ID --name NAME]
// Imports a presentation (.pptx or PDF) into a workspace the way the chat agent's import tool
// does: every page drawn (a slide LibreOffice cannot draw shows its largest picture, else
// nothing), one original-picture cue per page, the deck, and the answer the model would get.
// An id that is taken or breaks the id rule, or a name the deck rules refuse, changes nothing.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/PDFPageRenderer.h"
#include "DoredizAgent/Presentation/PrivateCopy.h"
#include "DoredizAgent/Presentation/ZipArchive.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"
#include "DoredizAgent/Workspace/WorkspaceLock.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Log.h"

namespace {

using namespace dorediz::agent;

constexpr const char* usageText =
    "usage: import-deck WORKSPACE FILE [--id ID --name NAME]\n";
const dorediz::platform::CommandLine commandLine("import-deck", usageText);

int usage() {
    return commandLine.wrong();
}

// Names from the workspace (a file's, the deck's) can start no line of the tool's and send the
// terminal nothing: every line is escaped as the app's log escapes it, and a file's name is cut
// at the workspace's safe-name length.
void complain(const std::string& text) {
    std::cerr << "import-deck: " << dorediz::platform::Log::escaped(text) << "\n";
}
std::string shownFile(std::string_view name) {
    return dorediz::platform::Log::escaped(name, Workspace::maxFileNameCharacters);
}
// The answer is lines by design; each is kept, escaped.
void answer(std::string_view text) {
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::cout << dorediz::platform::Log::escaped(text.substr(start, end - start)) << "\n";
        start = end + 1;
    }
}

// "Q3 Review.pptx" gives "q3-review".
std::string idFrom(const std::string& stem) {
    std::string out;
    for (const unsigned char c : stem) {
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(std::tolower(c));
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? "deck" : out.substr(0, 40);
}

// Whether two files hold the same bytes, read side by side in small pieces.
bool sameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    std::vector<char> x(65536);
    std::vector<char> y(65536);
    while (left && right) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (left.gcount() != right.gcount() ||
            !std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) {
            return false;
        }
    }
    return left.eof() && right.eof();
}

// A copy this run made in "files", removed again unless the import went through.
struct Copy {
    const Workspace& workspace;
    std::string name;  // empty: nothing was copied
    bool kept = false;
    ~Copy() {
        if (kept || name.empty()) return;
        try {
            workspace.deleteFile(name);
        } catch (const std::exception&) {
        }
    }
};

// The file's name in "files": one already there with the same bytes (its own name first),
// else a new copy (recorded in `copy`).
std::string storedCopy(const Workspace& workspace, const std::filesystem::path& given,
                       const std::string& named, Copy& copy) {
    std::error_code error;
    const auto size = std::filesystem::file_size(given, error);
    const auto same = [&](const std::string& name) {
        std::error_code ignored;
        const auto there = workspace.fileURL(name);
        return !error && there && std::filesystem::is_regular_file(*there, ignored) &&
               std::filesystem::file_size(*there, ignored) == size && !ignored &&
               sameBytes(given, *there);
    };
    if (same(named)) return named;
    for (const FileEntry& entry : workspace.files()) {
        if (same(entry.name)) return entry.name;
    }
    copy.name = workspace.addFile(given);
    return copy.name;
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    if (argc < 3) return usage();
    const std::filesystem::path root = argv[1];
    const std::filesystem::path given = argv[2];
    std::optional<std::string> id;
    std::optional<std::string> name;
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--id" && i + 1 < argc) {
            id = argv[++i];
        } else if (arg == "--name" && i + 1 < argc) {
            name = argv[++i];
        } else {
            return usage();
        }
    }
    try {
        const Workspace workspace(root);
        std::error_code error;
        const auto files = std::filesystem::weakly_canonical(root / "files", error);
        const auto parent = std::filesystem::weakly_canonical(given, error).parent_path();
        const bool inside = parent == files;
        // The name it has, or will have, in "files": the id and name come from it.
        const std::string named =
            inside ? given.filename().string() : Workspace::safeFileName(given.filename().string());
        const std::string stem = std::filesystem::path(named).stem().string();
        const std::string deckID = id.value_or(idFrom(stem));
        const std::string deckName = name.value_or(stem);
        // Refused before anything is copied, drawn or written.
        if (const auto refused = DeckImport::refusal(deckID, deckName, workspace)) {
            complain(*refused);
            return 1;
        }
        // Read and drawn before the workspace is locked (a conversion takes long), from one
        // private copy of the file as it is now (in "files": opened beneath the root), so no
        // reader or helper meets a name swapped meanwhile; that copy goes into "files", and
        // the deck is written, under the lock.
        const auto checked = inside ? PrivateCopy::beneath(root, workspace.filesURL() / named)
                                    : PrivateCopy::of(given);
        if (!checked) {
            complain(shownFile(named) + (inside ? " is not in the workspace" : " cannot be read"));
            return 1;
        }
        const auto reading = std::optional(checked->path());

        DeckImport::Source source;
        if (DeckImport::kindWord(named) == "page") {
            const auto texts = PDFPageRenderer::texts(*reading);
            if (!texts) {
                complain(shownFile(named) + " could not be read as a PDF");
                return 1;
            }
            source = DeckImport::source(*texts, named);
        } else {
            // The slide list tells the count: a deck too large is refused before any slide is
            // read.
            const std::size_t slides = DeckText::slideCount(*reading);
            if (const auto refused = DeckImport::pageCountRefusal(named, slides)) {
                throw WorkspaceError::badDeck(*refused);
            }
            source = DeckImport::source(DeckText::read(*reading), named);
        }

        const DeckImport::Pictures pictures = DeckImport::draw(
            source, *reading, std::clamp(std::thread::hardware_concurrency(), 1u, 6u));

        // Whether the id is still free, the copy and the deck: one step against every other
        // writer, so an import that ran meanwhile leaves this one refused with nothing made.
        const WorkspaceLock hold(workspace.root());
        if (const auto refused = DeckImport::refusal(deckID, deckName, workspace)) {
            complain(*refused);
            return 1;
        }
        Copy copy{workspace, {}};
        const std::string file =
            inside ? named : storedCopy(workspace, checked->path(), named, copy);
        source.file = file;

        bool libraryWasEmpty = true;
        for (const CueRecord& cue : workspace.cues()) {
            libraryWasEmpty = libraryWasEmpty && (cue.id == "name-tag" || DeckImport::isOriginal(cue));
        }

        const auto written =
            DeckImport::writeUndoable(source, deckID, deckName, pictures, workspace);
        copy.kept = true;
        answer(DeckImport::outline(source, written.first.deck, pictures, libraryWasEmpty,
                                   std::nullopt, false));
    } catch (const WorkspaceError& e) {
        complain(e.what());
        return 1;
    } catch (const ZipArchive::ZipError& e) {
        complain(e.errorDescription());
        return 1;
    } catch (const DeckText::DeckError& e) {
        complain(e.errorDescription());
        return 1;
    } catch (const std::exception& e) {
        complain(e.what());
        return 1;
    }
    return 0;
}
