// deck-brief DECK.pptx
// Prints the Markdown brief a model reads of a presentation when it builds a deck from it.
#include <filesystem>
#include <iostream>
#include <string_view>

#include "DoredizAgent/Presentation/DeckBrief.h"
#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/ZipArchive.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Log.h"

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "deck-brief",
        "usage: deck-brief DECK.pptx\n"
        "Prints the brief a model reads of a presentation when it builds a deck from it.\n");
    commandLine.answerStandardOptions(argc, argv);
    // With any other number of arguments arg stays empty, so argv[1] is looked at only when it
    // exists. The size test lets a lone "-" through as a file name, while "-x" gets the usage
    // answer.
    const std::string_view arg = argc == 2 ? argv[1] : "";
    if (argc != 2 || (arg.starts_with('-') && arg.size() > 1)) {
        return commandLine.wrong();
    }
    using namespace dorediz::agent;
    const std::filesystem::path file(argv[1]);
    try {
        const DeckExtract deck = DeckExtract::read(file);
        const DeckText text = DeckText::read(file);
        // Both reads finish before anything is printed, so a deck that fails in either one leaves
        // standard output empty and the status is 1. The heading data gets only the last part of
        // the path, "a.pptx" for "/tmp/a.pptx".
        std::cout << DeckBrief::markdown(deck, file.filename().string(), &text);
    } catch (const ZipArchive::ZipError& e) {
        std::cerr << "deck-brief: " << dorediz::platform::Log::escaped(e.errorDescription())
                  << "\n";
        return 1;
    } catch (const DeckText::DeckError& e) {
        // Handlers are tried in order, so the two error types with their own errorDescription()
        // stand before the general one.
        std::cerr << "deck-brief: " << dorediz::platform::Log::escaped(e.errorDescription())
                  << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "deck-brief: " << dorediz::platform::Log::escaped(e.what()) << "\n";
        return 1;
    }
    return 0;
}
