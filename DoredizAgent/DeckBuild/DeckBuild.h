#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "DoredizAgent/Decks/DeckCards.h"
#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/ZipArchive.h"
#include "DoredizAgent/Protocol/ToolResult.h"
#include "DoredizAgent/Services/ToolServices.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/Task.h"

namespace dorediz::agent {

// Telemetry of one "build_deck" call, handed to the app's deckBuilt hook.
struct DeckBuildSummary {
    bool built = false;
    std::int64_t refusals = 0;
    std::int64_t slides = 0;
    std::int64_t onCamera = 0;
    std::int64_t backupCards = 0;
    std::int64_t originalBackups = 0;
    std::string types;
    double seconds = 0;
    // Staged-pipeline figures; a build from a whole card list leaves them empty.
    bool staged = false;
    std::int64_t fallbacks = 0;
    std::int64_t requests = 0;
    double slowestRequest = 0;
    double readSeconds = 0;
    double outlineSeconds = 0;
    double cardsSeconds = 0;
    bool resumed = false;
    bool stopped = false;

    DeckBuildSummary() = default;
    DeckBuildSummary(bool built, std::int64_t refusals, std::int64_t slides, std::int64_t onCamera,
                     std::int64_t backupCards, std::int64_t originalBackups, std::string types,
                     double seconds)
        : built(built),
          refusals(refusals),
          slides(slides),
          onCamera(onCamera),
          backupCards(backupCards),
          originalBackups(originalBackups),
          types(std::move(types)),
          seconds(seconds) {}
    friend bool operator==(const DeckBuildSummary&, const DeckBuildSummary&) = default;
};

// Rebuilds an imported .pptx deck as card cues in the file's look; the file's own pages stay
// as hidden backup slides. One value per tool call.
struct DeckBuild {
    using Summary = DeckBuildSummary;

    struct Original {
        std::string cue;
        std::string file;
        friend bool operator==(const Original&, const Original&) = default;
    };
    using PageMap = std::map<std::int64_t, Original>;

    struct Source {
        Deck deck;
        std::string file;
        std::filesystem::path url;
        DeckExtract extract;
        std::optional<DeckText> text;
        PageMap pages;
    };

    struct Refusal {
        std::string message;
        friend bool operator==(const Refusal&, const Refusal&) = default;
    };

    struct PlacedCard {
        DeckCards::Slide slide;
        std::string cue;
    };
    struct Placed {
        std::vector<std::int64_t> pages;
        bool hidden = false;
        std::optional<PlacedCard> card;
    };

    struct Assembled {
        Deck deck;
        std::int64_t rest = 0;
    };

    // Writes card cues, extracted pictures and the logo cue of one build. Each card's id is
    // picked and the card written under the workspace's lock, so two builds at once never
    // write the same card.
    class CardWriter {
      public:
        CardWriter(Workspace workspace, Source source);

        // Reads a picture out of the file ahead of its write, so the write itself is short.
        void stage(const std::string& reference);
        std::optional<std::string> pictureFile(const std::string& reference);
        // Throws the workspace's error after noting the id in `failed`.
        std::string write(const DeckCards::Slide& card);
        std::vector<std::string> alwaysOn(std::vector<std::string> ids,
                                          const std::optional<std::string>& logo);
        // The logo cue and its picture written again when they are gone since alwaysOn: a build
        // at once that wrote them first took them back with its own refusal.
        void keepLogo();

        Workspace workspace;
        Source source;
        std::optional<ZipArchive> zip;
        std::map<std::string, std::string> files;
        std::set<std::string> dark;
        std::set<std::string> light;
        std::set<std::string> taken;
        std::vector<std::string> failed;
        // Skips ids of existing cues too, not only those a deck holds.
        bool freshIDs = false;
        // What this writer added that was not there before it: picture files and the logo cue.
        std::set<std::string> madeFiles;
        std::optional<std::string> madeLogo;
        std::optional<std::string> logoReference;  // the picture the logo cue shows

      private:
        struct Extracted {
            std::string name;
            std::string bytes;
            bool dark = false;
            bool light = false;
        };
        std::optional<Extracted> extract(const std::string& reference);

        // The left edge of the logo and the cards, and the logo's top; the cards stand below it.
        struct Place {
            std::int64_t x = 0;
            std::int64_t top = 0;
        };
        Place place();

        std::string stem_;
        std::optional<Place> place_;  // worked out at the first card, kept for the deck
        std::map<std::string, Extracted> staged_;
    };

    Workspace workspace;
    ToolServices services;

    platform::Task<ToolResult> run(JSONValue args) const;

    platform::Task<std::variant<Source, Refusal>> source(std::optional<std::string> id) const;
    PageMap originals(const Deck& deck) const;
    platform::Task<std::optional<std::string>> overflow(std::string cue,
                                                        std::vector<std::string> alwaysOn) const;
    Assembled deck(const std::vector<Placed>& placed, const Source& source,
                   const std::vector<std::string>& alwaysOn) const;
    void removeStale(const std::string& stem, const std::set<std::string>& keepingCues,
                     const std::set<std::string>& files) const;
    void removeCards(const std::vector<std::string>& ids) const;
    // The cards given and what the writer added (the logo cue, pictures no cue shows now),
    // unless a deck holds them; one step under the workspace's lock.
    void removeWritten(const CardWriter& writer, const std::vector<std::string>& cards) const;
    // Why the build cannot land: the deck is no longer the one it was built from.
    std::optional<std::string> changedSince(const Deck& read) const;

    static std::vector<std::string> refs(const JSONValue& card);
    static std::string types(const std::vector<DeckCards::Slide>& slides);

    // Card cues and extracted pictures of a stem, as the writer names them.
    static bool isCardID(std::string_view stem, std::string_view id);
    static bool isPictureName(std::string_view stem, std::string_view name);
};

}  // namespace dorediz::agent
