// Figures for the deck cards: a 150-card list checked against a 150-slide deck
// written by LibreOffice, and that deck's brief.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "DoredizAgent/Decks/DeckCards.h"
#include "DoredizAgent/Presentation/DeckBrief.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"

namespace {

using namespace dorediz::agent;

// One deck file read in two ways, as an extract and as text, with the card list to check against
// it.
struct Fixture {
    DeckExtract deck;
    DeckText text;
    JSONValue spec;
};

// Built on the first call and then shared by both benchmarks, which call it ahead of their loops
// so that LibreOffice's run isn't timed. If the deck can't be written the exception leaves the
// static unset, and the next call tries again.
const Fixture& fixture() {
    static testing::TempFolder folder;
    static const Fixture f = [] {
        const auto path = folder.path() / "deck150.pptx";
        nlohmann::json slides = nlohmann::json::array();
        for (int i = 1; i <= 150; ++i) {
            slides.push_back({{"title", "Slide " + std::to_string(i) + ": quarterly review"},
                              {"body",
                               {"Revenue grew in every region", "Hiring stays on plan",
                                "Customer churn fell to 2.1%", "Next: the partner programme"}},
                              {"notes", "Speaker notes for slide " + std::to_string(i)}});
        }
        const nlohmann::json description = {
            {"decks", {{{"path", path.string()}, {"slides", slides}}}}};
        if (const std::string error = testing::writeDecksWithLibreOffice(description, folder.path());
            !error.empty()) {
            throw std::runtime_error(error);
        }
        // The spec starts empty and is filled in below, once the cards exist.
        Fixture out{DeckExtract::read(path), DeckText::read(path), {}};
        JSONValue::Array cards;
        for (int i = 1; i <= 150; ++i) {
            // Card i points at slide i and reuses that slide's own wording and its 2.1% figure.
            // For i = 7 this gives "from": [7] and the kicker "Slide 7".
            cards.push_back(JSONValue::parse(
                R"({"from": [)" + std::to_string(i) +
                R"(], "title": "Review", "notes": "Churn fell to 2.1% and hiring stays on plan.",
                    "card": {"type": "rows", "title": "Quarterly review", "kicker": "Slide )" +
                std::to_string(i) + R"(", "rows": [{"text": "Revenue grew in every region"},
                    {"text": "Hiring stays on plan"}, {"text": "Customer churn fell to 2.1%"}]}})"));
        }
        out.spec = JSONValue(JSONValue::Object{{"slides", std::move(cards)}});
        return out;
    }();
    return f;
}

void BM_Check150Cards(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        const DeckCards::Checked checked = DeckCards::check(f.spec, f.deck, &f.text);
        // An empty spec means the list was refused. The first refusal becomes the error message,
        // so a fixture that no longer passes shows up as a failure and not as a fast time.
        if (!checked.spec) {
            state.SkipWithError(checked.refusals.front().c_str());
            return;
        }
        benchmark::DoNotOptimize(checked);
    }
}
BENCHMARK(BM_Check150Cards)->Unit(benchmark::kMillisecond);

void BM_Brief150Slides(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        // Passes the extract and the text together, as the check above does; the text goes by
        // pointer.
        benchmark::DoNotOptimize(DeckBrief::markdown(f.deck, "deck150.pptx", &f.text));
    }
}
BENCHMARK(BM_Brief150Slides)->Unit(benchmark::kMillisecond);

}  // namespace
