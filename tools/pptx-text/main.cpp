// pptx-text DECK [--markdown | --outline | --slides FIRST-LAST | --pages DRAWN]
// Prints the plain reading of a PowerPoint deck, as the agent sees it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/ZipArchive.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Log.h"

namespace {

constexpr const char* usageText =
    "usage: pptx-text DECK [--markdown | --outline | --slides FIRST-LAST | --pages "
    "DRAWN]\n";
const dorediz::platform::CommandLine commandLine("pptx-text", usageText);

// Hands back the exit status, so main can end with "return usage()" from any branch.
int usage() {
    return commandLine.wrong();
}

// Reads a decimal number that must fill the whole text: "12" gives 12, while "12x" gives nothing.
// The copy is needed because strtoll reads up to a terminator, and a view of the 3 in "3-7" has
// none after it.
std::optional<long long> number(std::string_view text) {
    char* end = nullptr;
    const std::string copy(text);
    const long long value = std::strtoll(copy.c_str(), &end, 10);
    // The empty text needs its own check: its end is the terminator at once, so it would pass as
    // 0.
    if (copy.empty() || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    if (argc < 2 || argc > 4) {
        return usage();
    }
    // An option where the deck belongs (a mistyped one) is a wrong command line.
    if (std::string_view(argv[1]).starts_with("-")) {
        return usage();
    }
    // Without an option the deck is printed as Markdown.
    const std::string mode = argc >= 3 ? argv[2] : "--markdown";
    using dorediz::agent::DeckText;
    try {
        const DeckText deck = DeckText::read(std::filesystem::path(argv[1]));
        // The branches also check the argument count, so "--outline 3" or "--slides" without a
        // range falls through to the usage message. This happens after the deck is read, so an
        // unreadable deck is reported first.
        if (mode == "--markdown" && argc <= 3) {
            std::cout << deck.markdown();
        } else if (mode == "--outline" && argc == 3) {
            std::cout << deck.outline();
        } else if (mode == "--slides" && argc == 4) {
            const std::string_view range = argv[3];
            const auto dash = range.find('-');
            // "3-7" gives 3 and 7. "5" has no dash, so the whole text is the first number and also
            // the last, meaning one slide. "-5" and "3-" leave one side empty and end in the usage
            // message.
            const auto first = number(range.substr(0, dash));
            const auto last =
                dash == std::string_view::npos ? first : number(range.substr(dash + 1));
            if (!first || !last) {
                return usage();
            }
            std::cout << deck.markdown(*first, *last);
        } else if (mode == "--pages" && argc == 4) {
            const auto drawn = number(argv[3]);
            if (!drawn) {
                return usage();
            }
            const auto pages = deck.pages(*drawn);
            // No result means that the count matches neither way of numbering the pages; nothing
            // has been printed by then.
            if (!pages) {
                std::cerr << "pptx-text: " << *drawn
                          << " pages fit neither all slides nor the shown ones\n";
                return 1;
            }
            for (const auto& [slide, page] : *pages) {
                std::cout << "slide " << slide << " -> page " << page << "\n";
            }
        } else {
            return usage();
        }
        // Reached after the reading has been printed. The warning goes to standard error and the
        // exit status stays 0.
        if (const auto unread = deck.unreadSlides(); !unread.empty()) {
            std::cerr << "pptx-text: "
                      << dorediz::platform::Log::escaped(dorediz::agent::unreadPhrase(unread))
                      << "\n";
        }
    } catch (const dorediz::agent::ZipArchive::ZipError& e) {
        std::cerr << "pptx-text: " << dorediz::platform::Log::escaped(e.errorDescription()) << "\n";
        return 1;
    } catch (const DeckText::DeckError& e) {
        std::cerr << "pptx-text: " << dorediz::platform::Log::escaped(e.errorDescription()) << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "pptx-text: " << dorediz::platform::Log::escaped(e.what()) << "\n";
        return 1;
    }
    return 0;
}
