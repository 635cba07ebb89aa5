// pptx-extract DECK [--json]
// Prints the geometric reading of a PowerPoint deck: boxes, runs, colours, notes, look, logo.
#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/ZipArchive.h"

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

const char* faultName(dorediz::agent::SlideFault fault) {
    using dorediz::agent::SlideFault;
    switch (fault) {
        case SlideFault::none: return "none";
        case SlideFault::missing: return "missing";
        case SlideFault::damaged: return "damaged";
        case SlideFault::tooLarge: return "tooLarge";
        case SlideFault::overBudget: return "overBudget";
    }
    return "none";
}

const char* faultName(dorediz::agent::PartFault fault) {
    using dorediz::agent::PartFault;
    switch (fault) {
        case PartFault::damaged: return "damaged";
        case PartFault::tooLarge: return "tooLarge";
        case PartFault::overBudget: return "overBudget";
    }
    return "damaged";
}

}  // namespace

int main(int argc, char** argv) {
    // An option where the deck belongs (-h, --help or a mistyped one) asks for the usage.
    if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--json") ||
        std::string(argv[1]).starts_with("-")) {
        std::cerr << "usage: pptx-extract DECK [--json]\n";
        return 2;
    }
    try {
        const DeckExtract deck = DeckExtract::read(std::filesystem::path(argv[1]));
        ordered_json out;
        ordered_json slides = ordered_json::array();
        for (const DeckExtract::Slide& s : deck.slides) {
            ordered_json elements = ordered_json::array();
            for (const DeckExtract::Element& e : s.elements) {
                elements.push_back(element(e));
            }
            ordered_json slide = {{"number", s.number},
                                  {"hidden", s.hidden},
                                  {"background", optional(s.background)},
                                  {"dominant", optional(s.dominant)},
                                  {"elements", elements},
                                  {"notes", s.notes}};
            // Only slides that could not be read whole say why.
            if (s.fault != dorediz::agent::SlideFault::none) {
                slide["fault"] = faultName(s.fault);
            }
            slides.push_back(std::move(slide));
        }
        out["slides"] = slides;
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
        std::cout << out.dump(2) << "\n";
        if (const auto unread = deck.unreadSlides(); !unread.empty()) {
            std::cerr << "pptx-extract: " << (unread.size() == 1 ? "slide " : "slides ")
                      << dorediz::agent::numberRanges(unread) << " could not be read whole\n";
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
