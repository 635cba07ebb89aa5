// import-deck WORKSPACE FILE [--id ID --name NAME]
// Imports a presentation (.pptx or PDF) into a workspace the way the chat agent's import tool
// does: every page drawn (a slide LibreOffice cannot draw shows its largest picture, else
// nothing), one original-picture cue per page, the deck, and the answer the model would get.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/PDFPageRenderer.h"
#include "DoredizAgent/Presentation/ZipArchive.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"

namespace {

using namespace dorediz::agent;

int usage() {
    std::cerr << "usage: import-deck WORKSPACE FILE [--id ID --name NAME]\n";
    return 2;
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

}  // namespace

int main(int argc, char** argv) {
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
        const std::string file =
            parent == files ? given.filename().string() : workspace.addFile(given);
        const auto path = workspace.fileURL(file);
        if (!path) {
            std::cerr << "import-deck: " << file << " is not in the workspace\n";
            return 1;
        }
        const std::string stem = std::filesystem::path(file).stem().string();
        const std::string deckID = id.value_or(idFrom(stem));
        const std::string deckName = name.value_or(stem);

        DeckImport::Source source;
        if (DeckImport::kindWord(file) == "page") {
            const auto texts = PDFPageRenderer::texts(*path);
            if (!texts) {
                std::cerr << "import-deck: " << file << " could not be read as a PDF\n";
                return 1;
            }
            source = DeckImport::source(*texts, file);
        } else {
            source = DeckImport::source(DeckText::read(*path), file);
        }

        bool libraryWasEmpty = true;
        for (const CueRecord& cue : workspace.cues()) {
            libraryWasEmpty = libraryWasEmpty && (cue.id == "name-tag" || DeckImport::isOriginal(cue));
        }

        const DeckImport::Pictures pictures = DeckImport::draw(
            source, *path, std::clamp(std::thread::hardware_concurrency(), 1u, 6u));

        if (CueRecord::isValidID(deckID)) {
            workspace.snapshotDeck(deckID);
        }
        const auto skeleton = DeckImport::writeSkeleton(source, deckID, deckName, pictures, workspace);
        std::cout << DeckImport::outline(source, skeleton.deck, pictures, libraryWasEmpty,
                                         std::nullopt, false)
                  << "\n";
    } catch (const WorkspaceError& e) {
        std::cerr << "import-deck: " << e.what() << "\n";
        return 1;
    } catch (const ZipArchive::ZipError& e) {
        std::cerr << "import-deck: " << e.errorDescription() << "\n";
        return 1;
    } catch (const DeckText::DeckError& e) {
        std::cerr << "import-deck: " << e.errorDescription() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "import-deck: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
