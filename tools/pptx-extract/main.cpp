// pptx-extract DECK [--json]
// Prints the geometric reading of a PowerPoint deck: boxes, runs, colours, notes, look, logo.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/ZipArchive.h"
#include "platform/system/CommandLine.h"

namespace {

using dorediz::agent::DeckExtract;
using nlohmann::ordered_json;

template <typename T>
ordered_json optional(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json element(const DeckExtract::Element& e) {
    ordered_json out;
    out["id"] = e.id;
    out["box"] = {{"x", e.box.x}, {"y", e.box.y}, {"width", e.box.width}, {"height", e.box.height}};
    if (const auto* picture = std::get_if<DeckExtract::Element::Picture>(&e.kind)) {
        out["picture"] = {{"path", picture->path}, {"description", picture->description}};
        return out;
    }
    ordered_json paragraphs = ordered_json::array();
    for (const DeckExtract::Paragraph& p : e.paragraphs()) {
        ordered_json runs = ordered_json::array();
        for (const DeckExtract::Run& r : p.runs) {
            runs.push_back({{"text", r.text},
                            {"color", optional(r.color)},
                            {"inherited", r.inherited},
                            {"px", optional(r.px)},
                            {"font", optional(r.font)},
                            {"bold", r.bold},
                            {"italic", r.italic},
                            {"underline", r.underline}});
        }
        paragraphs.push_back({{"level", p.level}, {"runs", runs}});
    }
    out["paragraphs"] = paragraphs;
    return out;
}

// Writes `text` with every line after the first shifted right by `indent` spaces.
void printIndented(std::ostream& os, std::string_view text, std::size_t indent) {
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto end = text.find('\n', at);
        const std::string_view line =
            text.substr(at, end == std::string_view::npos ? text.npos : end - at);
        if (at > 0) {
            // One write per line: a deck of many slides prints millions of them.
            static const std::string spaces(256, ' ');
            os.put('\n');
            for (std::size_t left = indent; left > 0;) {
                const std::size_t n = std::min(left, spaces.size());
                os.write(spaces.data(), static_cast<std::streamsize>(n));
                left -= n;
            }
        }
        os.write(line.data(), static_cast<std::streamsize>(line.size()));
        if (end == std::string_view::npos) {
            break;
        }
        at = end + 1;
    }
}

// Writes `text` (a dump with indent 2) with the empty array of its first `"key": []` filled
// by `count` items, each written by `item` as a dump of its own with indent 2, as one dump
// of the whole would have printed them.
template <typename Item>
void printSpliced(std::ostream& os, const std::string& text, std::string_view key,
                  std::size_t count, const Item& item, std::size_t indent = 0) {
    const std::string empty = "\"" + std::string(key) + "\": []";
    const auto at = text.find(empty);
    if (count == 0 || at == std::string::npos) {
        printIndented(os, text, indent);
        return;
    }
    // The key's own line starts at the column after the last line break before it.
    const auto lineStart = text.rfind('\n', at);
    const std::size_t column = at - (lineStart == std::string::npos ? 0 : lineStart + 1);
    printIndented(os, std::string_view(text).substr(0, at + empty.size() - 1), indent);
    std::ostringstream piece;
    for (std::size_t i = 0; i < count; ++i) {
        os << (i > 0 ? ",\n" : "\n") << std::string(indent + column + 2, ' ');
        piece.str({});
        item(piece, i);
        printIndented(os, piece.view(), indent + column + 2);
    }
    os << '\n' << std::string(indent + column, ' ');
    printIndented(os, std::string_view(text).substr(at + empty.size() - 1), indent);
}

const char* faultName(dorediz::agent::SlideFault fault) {
    using dorediz::agent::SlideFault;
    switch (fault) {
        case SlideFault::none:
            return "none";
        case SlideFault::missing:
            return "missing";
        case SlideFault::damaged:
            return "damaged";
        case SlideFault::tooLarge:
            return "tooLarge";
        case SlideFault::overBudget:
            return "overBudget";
    }
    return "none";
}

const char* faultName(dorediz::agent::PartFault fault) {
    using dorediz::agent::PartFault;
    switch (fault) {
        case PartFault::damaged:
            return "damaged";
        case PartFault::tooLarge:
            return "tooLarge";
        case PartFault::overBudget:
            return "overBudget";
    }
    return "damaged";
}

}  // namespace

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine("pptx-extract",
                                                     "usage: pptx-extract DECK [--json]\n");
    commandLine.answerStandardOptions(argc, argv);
    // An option where the deck belongs (a mistyped one) is a wrong command line.
    if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--json") ||
        std::string(argv[1]).starts_with("-")) {
        return commandLine.wrong();
    }
    std::ios::sync_with_stdio(false);
    try {
        const DeckExtract deck = DeckExtract::read(std::filesystem::path(argv[1]));
        // Printed piece by piece: one JSON tree of a deck of 160,000 slides, or of a slide
        // of 80,000 pictures, takes several times the reading's own memory. The output is
        // the same as one dump(2) of the whole.
        ordered_json out;
        out["slides"] = ordered_json::array();
        out["logo"] = deck.logo;
        out["look"] = {{"surface", deck.look.surface},
                       {"ink", deck.look.ink},
                       {"ink2", deck.look.ink2},
                       {"accent", deck.look.accent},
                       {"font", optional(deck.look.font)}};
        out["flattened"] = deck.isFlattened();
        if (!deck.faults.empty()) {
            ordered_json faults = ordered_json::array();
            for (const auto& f : deck.faults) {
                faults.push_back({{"part", f.path}, {"fault", faultName(f.fault)}});
            }
            out["faults"] = faults;
        }
        printSpliced(std::cout, out.dump(2), "slides", deck.slides.size(),
                     [&](std::ostream& os, std::size_t i) {
                         const DeckExtract::Slide& s = deck.slides[i];
                         ordered_json slide = {{"number", s.number},
                                               {"hidden", s.hidden},
                                               {"background", optional(s.background)},
                                               {"dominant", optional(s.dominant)},
                                               {"elements", ordered_json::array()},
                                               {"notes", s.notes}};
                         // Only slides that could not be read whole say why.
                         if (s.fault != dorediz::agent::SlideFault::none) {
                             slide["fault"] = faultName(s.fault);
                         }
                         printSpliced(os, slide.dump(2), "elements", s.elements.size(),
                                      [&](std::ostream& inner, std::size_t j) {
                                          inner << element(s.elements[j]).dump(2);
                                      });
                     });
        std::cout << "\n";
        if (const auto unread = deck.unreadSlides(); !unread.empty()) {
            std::cerr << "pptx-extract: " << dorediz::agent::unreadPhrase(unread) << "\n";
        }
    } catch (const dorediz::agent::ZipArchive::ZipError& e) {
        std::cerr << "pptx-extract: " << e.errorDescription() << "\n";
        return 1;
    } catch (const dorediz::agent::DeckText::DeckError& e) {
        std::cerr << "pptx-extract: " << e.errorDescription() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "pptx-extract: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
