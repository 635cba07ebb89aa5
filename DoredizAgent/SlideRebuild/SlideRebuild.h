#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Protocol/AgentResponse.h"
#include "DoredizAgent/Protocol/RequestMeta.h"
#include "DoredizAgent/Protocol/ToolResult.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Transport/AgentTransport.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// The counts of one "rebuild_slides" run, handed to the app's deckRebuilt hook.
struct SlideRebuildSummary {
    std::int64_t recommended = 0;  // slide numbers the model had recommended
    std::int64_t agreed = 0;       // slide numbers it asked to rebuild
    std::int64_t rebuilt = 0;
    std::int64_t pictures = 0;  // rebuilt as cues that only show the slide's own pictures
    std::int64_t empty = 0;
    std::int64_t kept = 0;
    std::int64_t fellBack = 0;
    std::int64_t skipped = 0;
    std::int64_t notes = 0;
    bool stopped = false;
    double seconds = 0;

    friend bool operator==(const SlideRebuildSummary&, const SlideRebuildSummary&) = default;
};

// The "rebuild_slides" tool: the agreed slides of an imported deck, whose slides each show one
// original-picture cue, rebuilt one after another as a few cues written by the model in a
// short exchange of its own, with draft speaker notes. The exchange may only read and write
// cues, and only write cues of the slide's own id prefix, hidden; its renders are measured and
// shown to it. The deck itself changes only here, after each slide.
//
// A value made for one call; everything runs on the main thread. The deck is the run's only
// progress: calling again with the same slides resumes where a stopped run left off.
struct SlideRebuild {
    using Summary = SlideRebuildSummary;
    using Status = std::function<void(const std::optional<std::string>&)>;
    // File name -> its reading, for one run: each file is read once.
    using PageCache = std::map<std::string, DeckImport::Source, std::less<>>;

    // Where a slide sits in the talk; given only when notes are to be written.
    struct Talk {
        std::string call;
        std::int64_t position = 0;  // from 1, among the slides of the run
        std::int64_t count = 0;
        std::optional<std::string> before;
        std::optional<std::string> after;
        friend bool operator==(const Talk&, const Talk&) = default;
    };

    // Which picture stands for the slide: the whole page drawn, its largest picture, none.
    enum class Original { drawn, standIn, none };

    struct Outcome {
        enum class Kind { rebuilt, fellBack, empty, kept };
        Kind kind = Kind::fellBack;
        std::vector<std::string> cues;  // rebuilt: 1 to 16 ids, in reply order
        std::string reason;             // fellBack

        static Outcome rebuiltAs(std::vector<std::string> cues) {
            return {Kind::rebuilt, std::move(cues), {}};
        }
        static Outcome fellBackFor(std::string reason) {
            return {Kind::fellBack, {}, std::move(reason)};
        }
        static Outcome emptied() { return {Kind::empty, {}, {}}; }
        static Outcome keptOriginal() { return {Kind::kept, {}, {}}; }
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // A reply cut into its cue line and its notes.
    struct Split {
        std::optional<std::string> cues;
        std::optional<std::string> notes;
        friend bool operator==(const Split&, const Split&) = default;
    };

    // What one slide's exchange ended with.
    struct Rebuilt {
        Outcome outcome;
        std::optional<std::string> notes;
        std::vector<std::string> written;  // cues its tool calls changed, first change first
        friend bool operator==(const Rebuilt&, const Rebuilt&) = default;
    };

    // The tools a slide's model may call, ascending; the last three write cues.
    static constexpr std::array<std::string_view, 6> tools{"edit_cue",  "read_cue", "read_file",
                                                           "read_style", "set_cue", "write_cue"};
    static bool writesCues(std::string_view tool);

    static constexpr int maxSteps = 6;
    static constexpr int maxRenderReports = 2;
    static constexpr std::size_t maxMedia = 6;
    static constexpr std::int64_t maxMediaBytes = 16777216;
    static constexpr std::size_t maxCues = 16;
    static constexpr std::size_t maxCallCharacters = 300;
    static constexpr std::size_t maxNotesBytes = 4000;

    Workspace workspace;
    std::shared_ptr<const AgentTransport> transport;
    ChatToolExecutor executor;
    RequestMeta::Context metaContext;
    Status onStatus;
    // The run's duration and the snapshot's time.
    const platform::Clock* clock = &platform::Clock::system();

    SlideRebuild(Workspace workspace, std::shared_ptr<const AgentTransport> transport,
                 ChatToolExecutor executor, RequestMeta::Context metaContext, Status onStatus)
        : workspace(std::move(workspace)),
          transport(std::move(transport)),
          executor(std::move(executor)),
          metaContext(std::move(metaContext)),
          onStatus(std::move(onStatus)) {}

    // The whole tool: the call's arguments in, its answer out. Never throws; the value is
    // copied into the run, so the caller need not keep it.
    platform::Task<ToolResult> run(JSONValue arguments) const;

    // ---- One slide (public for their tests)
    // The slide's exchange with the model; throws only what the transport throws.
    platform::Task<Rebuilt> rebuild(std::int64_t slide, Deck of, DeckImport::Page page,
                                    std::string file, CueRecord original,
                                    std::vector<std::string> media,
                                    std::optional<Talk> talk) const;
    // The tool gate of a slide's model: the six tools only, cue writes fenced to the prefix
    // (or to cues the slide already wrote), new cues hidden, nothing shown.
    platform::Task<ToolResult> run(FunctionCall call, std::string prefix,
                                   std::vector<std::string> written) const;
    // Writes the slide's result into the deck, counts it and answers its line. Clean-up
    // removes only the slide's own leftovers: cues of its prefix that this exchange wrote
    // (`written`), did not keep and no deck uses, each saved in the history first.
    std::string apply(const Outcome& outcome, const std::optional<std::string>& notes,
                      std::int64_t slide, std::string_view deck, const CueRecord& original,
                      const std::vector<std::string>& media,
                      const std::vector<std::string>& written, Summary& summary) const;

    // ---- What a slide's model is told
    static std::string instruction(std::int64_t slide, const Deck& deck,
                                   const DeckImport::Page& page, std::string_view file,
                                   std::string_view prefix, const std::vector<std::string>& media,
                                   Original original, const std::optional<std::string>& theme,
                                   const std::vector<CueRecord>& alwaysOn,
                                   const std::optional<Talk>& talk);
    // The page behind an original-picture cue, read through the cache; a failed read leaves
    // no cache entry, so a later look-up tries again.
    std::optional<DeckImport::Page> page(const DeckImport::Origin& origin, PageCache& cache) const;
    // 'slide 2, "Agenda"' for deck slide n (from 1).
    std::optional<std::string> headline(std::int64_t slide, const Deck& deck,
                                        PageCache& cache) const;
    std::optional<std::string> theme(std::string_view file) const;
    // The slide's first six pictures copied out of the .pptx as "PREFIX-mI.EXT"; a picture
    // that cannot be copied keeps its number.
    std::vector<std::string> saveMedia(const DeckImport::Page& page, std::string_view file,
                                       std::string_view prefix) const;
    static std::string prefix(const CueRecord& original, std::string_view deck,
                              std::int64_t slide);

    // ---- Reading the reply
    static Split split(const std::optional<std::string>& reply);
    // The numbers of the notes (outside [brackets]) that no known value supports.
    static std::vector<std::string> strange(std::string_view notes,
                                            const std::vector<double>& known);
    static std::string numbersLine(const std::vector<std::string>& numbers);
    static std::string clipped(std::string_view text);
    static JSONValue setting(const JSONValue& object, std::string_view key, JSONValue value);
    static Outcome outcome(const std::optional<std::string>& reply,
                           const std::vector<std::string>& written, const Workspace& workspace);

    // ---- Texts
    static std::string toolsError();
    static std::string newCueError(std::string_view prefix);
    static std::string foreignCueError(std::string_view id, std::string_view prefix);
    static constexpr std::string_view slidesError =
        "slides lists the slides to rebuild by number, like \"1, 4-6, 9\".";

  private:
    static platform::Task<ToolResult> runCopy(SlideRebuild self, JSONValue arguments);
    static platform::Task<Rebuilt> rebuildCopy(SlideRebuild self, std::int64_t slide, Deck of,
                                               DeckImport::Page page, std::string file,
                                               CueRecord original, std::vector<std::string> media,
                                               std::optional<Talk> talk);
    static platform::Task<ToolResult> gateCopy(SlideRebuild self, FunctionCall call,
                                               std::string prefix,
                                               std::vector<std::string> written);
    bool cueExists(std::string_view id) const;
};

}  // namespace dorediz::agent
