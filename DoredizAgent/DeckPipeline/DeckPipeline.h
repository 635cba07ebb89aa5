#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "DoredizAgent/DeckBuild/DeckBuild.h"
#include "DoredizAgent/DeckPipeline/Limiter.h"
#include "DoredizAgent/Decks/DeckCards.h"
#include "DoredizAgent/Protocol/AgentKind.h"
#include "DoredizAgent/Protocol/AgentResponse.h"
#include "DoredizAgent/Protocol/RequestMeta.h"
#include "DoredizAgent/Protocol/ToolResult.h"
#include "DoredizAgent/Services/ToolServices.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Transport/AgentTransport.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// The staged "build_deck": the app itself reads an imported presentation with the model
// ("deck_read"), has it plan the talk ("deck_outline") and write the cards section by section
// ("deck_build"), checks and writes every card, and keeps each stage's result in a progress
// file so that a later call carries on. One object per tool call; main thread only. Its
// model requests are bounded to five in flight and its card renders to one.
//
// Entry index: the outline's cards followed by its backups form one list; `cards` and
// `fellBack` are keyed by the 0-based position in it, and an entry is done when it is in
// either.
class DeckPipeline {
  public:
    struct Talk {
        std::int64_t minutes = 0;
        std::string audience;
        std::string asks;  // what the presenter asked of the deck, maybe empty

        std::string line() const;
        JSONValue json() const;
        friend bool operator==(const Talk&, const Talk&) = default;
    };

    // One planned slide of the new deck.
    struct Entry {
        std::vector<std::int64_t> from;  // the file's slides it draws on
        std::string type;
        std::string point;
        std::string section;
        std::string handoff;
        bool hidden = false;  // a backup, shown only on demand

        JSONValue json() const;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    struct Outline {
        std::vector<Entry> cards;    // on camera, in order
        std::vector<Entry> backups;  // hidden, in order
        std::vector<std::string> gaps;

        JSONValue json() const;
        friend bool operator==(const Outline&, const Outline&) = default;
    };

    // One card-writing section.
    struct Job {
        std::string name;
        std::vector<std::int64_t> entries;
        friend bool operator==(const Job&, const Job&) = default;
    };

    struct Accepted {
        DeckCards::Slide slide;
        std::string cue;
    };

    // What `ask` gives: the answer read as a JSON object, the output items it came with (the
    // history of a follow-up request) and why there is no answer.
    struct Asked {
        std::optional<JSONValue> answer;
        std::vector<JSONValue> items;
        std::optional<std::string> error;
    };

    // Plan limits.
    static constexpr std::size_t requestPermits = 5;
    static constexpr std::size_t renderPermits = 1;
    static constexpr std::size_t batchLimit = 12;
    static constexpr std::size_t maxBackups = 4;

    DeckPipeline(Workspace workspace, std::shared_ptr<const AgentTransport> transport,
                 ToolServices services, RequestMeta::Context metaContext,
                 platform::Clock& clock = platform::Clock::system());
    DeckPipeline(const DeckPipeline&) = delete;
    DeckPipeline& operator=(const DeckPipeline&) = delete;

    // False only for an object with a "slides" key: that call is a whole card list for the
    // tool executor.
    static bool handles(const JSONValue& arguments);

    // ---- Stage requests
    // One model step under the request limiter; counts it in the summary whatever its end.
    platform::Task<AgentResponse> request(AgentKind kind, const std::vector<JSONValue>& input,
                                          bool retry);
    // The content as one user message after `history`; an answer cut short (not refused) is
    // sent once more with the retry flag. Transport errors are rethrown.
    platform::Task<Asked> ask(AgentKind kind, std::vector<JSONValue> content,
                              std::vector<JSONValue> history);
    // A model answer read as a JSON object: trimmed, a fenced answer cut to its outermost
    // braces; anything but an object is none.
    static std::optional<JSONValue> json(std::string_view text);
    // {"type": "input_text", "text": text}
    static JSONValue textPart(std::string text);

    // ---- Reading stage
    struct Sections {
        std::string header;
        std::map<std::int64_t, std::string> slides;
    };
    static Sections sections(std::string_view brief);
    // Consecutive runs of at most twelve slide numbers, as even as the count allows.
    static std::vector<std::vector<std::int64_t>> batches(const std::vector<std::int64_t>& numbers);
    // The file's own page of a slide as a data-URL picture part, or none.
    std::optional<JSONValue> picture(std::int64_t slide) const;
    // One digest per slide in file order; none when no batch was answered.
    platform::Task<std::optional<std::vector<JSONValue>>> read();
    platform::Task<std::optional<std::map<std::int64_t, JSONValue>>> read(
        std::vector<std::int64_t> batch);
    static JSONValue fallbackDigest(std::int64_t slide);
    static std::string digestLine(const JSONValue& digest, const std::set<std::int64_t>& hidden);

    // ---- Outline stage
    std::string outlinerText() const;
    static Outline clean(const JSONValue& answer, std::int64_t slides);
    // A plan as the progress file keeps it (no cleaning); none when unusable.
    static std::optional<Outline> outlineFrom(const JSONValue& stored);
    std::string outlineText() const;
    std::string line(std::int64_t index) const;
    // The entry at an index of the cards followed by the backups.
    const Entry& entry(std::int64_t index) const;
    std::int64_t entryCount() const;

    // A card as a builder writes it or the progress file keeps it; none without slides.
    static std::optional<DeckCards::Slide> slide(const JSONValue& card);

    // ---- The run
    // The whole tool call; never throws. Every end reports the summary through
    // services.deckBuilt and clears the status line.
    platform::Task<ToolResult> run(JSONValue arguments);
    // One card job: its request, acceptance, one repair request and its landing.
    platform::Task<bool> run(Job job);  // true when it ends
    // "minutes" as a number (truncated) or a decimal text with an optional sign, trimmed of
    // spaces and tabs; anything else, not finite or beyond 64 bits is 0.
    static std::int64_t minutes(const JSONValue* value);

    // What the chat turn does with a "build_deck" call that `handles` takes: a fresh pipeline
    // for the call, `building(true)` while it runs and `building(false)` after, its status
    // lines forwarded to `onStatus` (none at every end), and the result to give the model.
    // `services.deckBuilt` hears the summary once.
    static platform::Task<ToolResult> build(
        Workspace workspace, std::shared_ptr<const AgentTransport> transport,
        ToolServices services, RequestMeta::Context metaContext, JSONValue arguments,
        std::function<void(std::optional<std::string>)> onStatus,
        std::function<void(bool)> building);

    // ---- Progress file and resume
    static constexpr std::size_t maxProgressBytes = 64 * 1024 * 1024;
    // ".deck-builds/<deck id>.json" under the workspace root.
    std::filesystem::path progressURL() const;
    // Writes `progress` (pretty, keys sorted) atomically; failures only lose the resume.
    void save();
    void record(std::int64_t index, JSONValue value);
    // A fresh progress document, or the stored one of the same file (name and SHA-256) and
    // talk, with its plan, cards and fallbacks taken back.
    void resume();
    // The deck as planned with the cards made so far; throws the workspace's error. Written
    // only over the deck this run last wrote (at first the one it read): a deck another build
    // or an edit wrote meanwhile throws WorkspaceError::badDeck and marks the run lost.
    void writeDeck();

    // ---- Card stage
    struct Refusal {
        std::int64_t position = 0;
        std::string text;
        friend bool operator==(const Refusal&, const Refusal&) = default;
    };
    static std::vector<Job> jobs(const Outline& outline);
    std::vector<JSONValue> builderContent(const Job& job) const;
    static std::vector<std::string> problems(const JSONValue& card, std::string_view place,
                                             const DeckBuild::Source& source);
    platform::Task<std::vector<Refusal>> accept(JSONValue answer, Job job,
                                                std::vector<std::int64_t> positions);
    void land();
    ToolResult answer(const UndoToken& undo, bool finished);

    // ---- Services
    Workspace workspace;
    std::shared_ptr<const AgentTransport> transport;
    ToolServices services;
    std::function<void(std::optional<std::string>)> onStatus = [](std::optional<std::string>) {};
    RequestMeta meta;
    // Shared with the posted release tasks, which may run after a request returned.
    std::shared_ptr<Limiter> limiter = std::make_shared<Limiter>(requestPermits);
    std::shared_ptr<Limiter> renderLimiter = std::make_shared<Limiter>(renderPermits);
    DeckBuild::Summary summary;
    std::optional<std::string> stopError;
    std::optional<DeckBuild::Source> source;
    std::optional<DeckBuild::CardWriter> writer;
    std::vector<std::string> alwaysOn;
    Talk talk;
    std::string header;
    std::map<std::int64_t, std::string> briefSlides;
    std::map<std::string, JSONValue> progress;
    Outline outline;  // the plan
    std::map<std::int64_t, Accepted> cards;
    std::map<std::int64_t, std::string> fellBack;

  private:
    bool done(std::int64_t index) const { return cards.count(index) || fellBack.count(index); }
    // The cards, logo and pictures this run wrote, unless a deck holds them.
    void takeBack();
    // Removes the progress file when it still holds what this run saved last.
    void dropProgress();
    void removeProgress() const;

    std::optional<Deck> landed_;  // the deck as this run last wrote it
    // Why another writer's deck stands; from then on nothing more is asked, written or saved.
    std::optional<std::string> lost_;
    std::string saved_;  // the progress file as this run last wrote it

    platform::Clock* clock_;
    std::string fileSHA256_;  // of the presentation file, empty when it could not be read
};

}  // namespace dorediz::agent
