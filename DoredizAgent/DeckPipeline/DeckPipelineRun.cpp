// The run of one staged "build_deck" call: source, talk, the one undo snapshot, the three
// stages in order with their status lines, and every end's report.

#include <charconv>
#include <cmath>

#include "DoredizAgent/DeckPipeline/DeckPipeline.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Presentation/DeckBrief.h"
#include "DoredizAgent/Workspace/WorkspaceLock.h"
#include "platform/runtime/TaskGroup.h"

namespace dorediz::agent {

namespace {

// The wording that ends up in the tool's error results and in stopError.
std::string describe(const std::exception& error) {
    if (const auto* workspace = dynamic_cast<const WorkspaceError*>(&error))
        return workspace->errorDescription();
    return error.what();
}

// Strips only the characters given in spaces, and from the ends only. Text made of nothing else
// gives an empty string, which run() treats like a missing audience.
std::string trimmed(std::string_view text, std::string_view spaces) {
    const auto begin = text.find_first_not_of(spaces);
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(spaces);
    return std::string(text.substr(begin, end - begin + 1));
}

constexpr std::string_view whiteSpace = " \t\n\r\v\f";

const std::string needsTalk =
    "build_deck needs how long they talk (minutes) and to whom (audience): ask the user once if "
    "they have not said.";

}  // namespace

// Takes a JSON number or a text and gives 0 for whatever it cannot read, which run() refuses along
// with all else below 1. " 20 " and "+20" give 20; "20 min" and "twenty" give 0.
std::int64_t DeckPipeline::minutes(const JSONValue* value) {
    if (!value) return 0;
    if (auto n = value->number()) {
        // Not finite or beyond 64 bits counts as missing.
        return value->integer().value_or(0);
    }
    const auto* text = value->string();
    if (!text) return 0;
    std::string digits = trimmed(*text, " \t");
    std::string_view view = digits;
    // from_chars() does not accept a leading plus, so one is taken off first.
    if (!view.empty() && view.front() == '+') view.remove_prefix(1);
    if (view.empty() || view.front() == '+') return 0;
    std::int64_t out = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), out);
    // The whole text must be used up: for "20 min" from_chars() succeeds with 20 but stops at the
    // space.
    if (error != std::errc() || end != view.data() + view.size()) return 0;
    return out;
}

// The stages run strictly in order, and each saves its result before the next begins, so a later
// call can carry on where this one ended. The deck itself is first written after planning; until
// then an error leaves it as it was.
platform::Task<ToolResult> DeckPipeline::run(JSONValue arguments) {
    const auto start = clock_->uptime();
    summary.staged = true;
    // Each co_return below passes through here, directly or through failed(), so that the time is
    // set before the summary is handed on and the status line is cleared.
    const auto end = [&](ToolResult result) {
        summary.seconds = std::chrono::duration<double>(clock_->uptime() - start).count();
        if (services.deckBuilt) services.deckBuilt(DeckBuild::Summary(summary));
        onStatus(std::nullopt);
        return result;
    };
    // A deck another writer wrote meanwhile ends the run, and what it wrote goes with it.
    const auto failed = [&](const std::exception& error) {
        if (lost_) takeBack();
        return end(ToolResult::error(describe(error)));
    };
    const auto seconds = [&](platform::Clock::TimePoint since) {
        return std::chrono::duration<double>(clock_->uptime() - since).count();
    };

    std::optional<std::string> id;
    if (const auto* text = arguments.stringMember("id")) id = *text;
    std::variant<DeckBuild::Source, DeckBuild::Refusal> found;
    {
        const DeckBuild build{workspace, services};
        auto job = build.source(id);
        found = co_await std::move(job);
    }
    if (auto* refusal = std::get_if<DeckBuild::Refusal>(&found))
        co_return end(ToolResult::error(refusal->message));

    Talk asked;
    asked.minutes = minutes(arguments.member("minutes"));
    if (const auto* audience = arguments.stringMember("audience"))
        asked.audience = trimmed(*audience, whiteSpace);
    if (const auto* asks = arguments.stringMember("asks")) asked.asks = trimmed(*asks, whiteSpace);
    // Checked before the snapshot and before any member is set, so a call without a talk leaves
    // nothing behind.
    if (asked.minutes < 1 || asked.audience.empty()) co_return end(ToolResult::error(needsTalk));

    // Talk and source must be set before resume(): it compares both with the stored file, and the
    // path of that file comes from the source's deck id.
    talk = asked;
    source = std::move(std::get<DeckBuild::Source>(found));
    // Taken once, ahead of the first writeDeck(), so it holds the deck as it was before all of
    // this run's writes. The token goes into the final answer.
    std::optional<UndoToken> token;
    try {
        token = workspace.snapshotDeck(source->deck.id, std::nullopt);
    } catch (const std::exception& error) {
        co_return end(ToolResult::error(describe(error)));
    }

    writer.emplace(workspace, *source);
    // Set before the writer is first used: takeBack() relies on this run's card ids having been
    // free when they were picked.
    writer->freshIDs = true;
    const auto brief = sections(DeckBrief::markdown(source->extract, source->file,
                                                    source->text ? &*source->text : nullptr));
    header = brief.header;
    briefSlides = brief.slides;
    // May bring back digests, outline, cards and fallbacks. The stages below look at progress to
    // decide what is left to do, so this has to come first.
    resume();

    // Reading.
    auto stage = clock_->uptime();
    // Digests taken back from an earlier call spare the whole reading stage.
    if (!progress.count("digests")) {
        onStatus("Reading the slides…");
        auto job = read();
        auto digests = co_await std::move(job);
        if (!digests)
            co_return end(ToolResult::error("Could not read the slides: " +
                                            stopError.value_or("no reader answered") +
                                            ". Nothing changed; build_deck again starts over."));
        progress["digests"] = JSONValue(std::move(*digests));
        // Saved before planning starts, so a failed plan does not cost the readers' work.
        save();
    }
    summary.readSeconds = seconds(stage);

    // Planning.
    stage = clock_->uptime();
    std::optional<Outline> stored;
    if (auto plan = progress.find("outline"); plan != progress.end())
        stored = outlineFrom(plan->second);
    // A stored plan that outlineFrom() cannot read counts as none, and the deck is planned anew
    // from the same digests.
    if (stored) {
        outline = std::move(*stored);
    } else {
        onStatus("Planning the deck…");
        Asked planned;
        try {
            auto job = ask(AgentKind::deckOutline, {textPart(outlinerText())}, {});
            planned = co_await std::move(job);
        } catch (const std::exception& error) {
            co_return end(ToolResult::error("Could not plan the deck: " + describe(error) +
                                            ". The slides are read; build_deck again carries on "
                                            "from there."));
        }
        if (!planned.answer)
            co_return end(ToolResult::error("Could not plan the deck: " +
                                            planned.error.value_or("no answer") +
                                            ". The slides are read; build_deck again carries on "
                                            "from there."));
        outline = clean(*planned.answer,
                        static_cast<std::int64_t>(source->extract.slides.size()));
        // Returned before the plan is stored: a saved empty plan would be taken back by the next
        // call instead of being made again.
        if (outline.cards.empty())
            co_return end(ToolResult::error(
                "Could not plan the deck: the plan put no slide on camera. build_deck again "
                "plans it again."));
        progress["outline"] = outline.json();
        save();
    }
    summary.outlineSeconds = seconds(stage);

    if (!source->extract.logo.empty())
        if (auto logo = DeckBrief::ref(source->extract.logo.front(), source->extract))
            writer->stage(*logo);
    try {
        // The logo and the deck that holds it: one step, so no other build's take-back falls
        // between them.
        const WorkspaceLock hold(workspace.root());
        alwaysOn = writer->alwaysOn(source->deck.alwaysOn, std::nullopt);
        // The deck is written before any builder is asked: entries without a card yet go in as
        // places without one, and cards taken back by resume() are there at once. writeDeck()
        // takes the workspace lock too, so this relies on the lock admitting a holder a second
        // time.
        writeDeck();
    } catch (const std::exception& error) {
        co_return failed(error);
    }

    // Cards.
    stage = clock_->uptime();
    std::vector<Job> pending;
    // A job is left out only if all its entries are done. One with a single open entry runs, and
    // run(job) then accepts cards for the open ones alone.
    for (auto& job : jobs(outline))
        if (std::any_of(job.entries.begin(), job.entries.end(),
                        [&](std::int64_t e) { return !done(e); }))
            pending.push_back(std::move(job));
    onStatus("Writing the cards…");
    {
        platform::TaskGroup<bool> group;
        // The job is captured by copy, so each task has its own.
        for (const auto& job : pending)
            group.add([this, job](platform::CancelToken) { return run(job); });
        std::size_t finished = 0;
        while (true) {
            auto next = group.next();
            auto one = co_await std::move(next);
            // Empty once all jobs have ended. They arrive in the order they finish, so the status
            // counts parts and names none; the bool inside carries nothing, as run(job) records
            // its outcome in the members.
            if (!one) break;
            ++finished;
            onStatus("Writing the cards, " + std::to_string(finished) + " of " +
                     std::to_string(pending.size()) + " parts done…");
        }
    }
    summary.cardsSeconds = seconds(stage);
    bool finished = true;
    // One open entry is enough to make this false. The deck is then still written with what there
    // is, but nothing stale is removed, the progress file stays and the summary is marked as
    // stopped.
    for (std::int64_t e = 0; e < entryCount(); ++e) finished = finished && done(e);
    try {
        // The last deck and the removal of the cards and pictures it no longer holds: one
        // step, so a card another build writes after it is never taken for a stale one.
        const WorkspaceLock hold(workspace.root());
        writeDeck();
        // What is kept is the cue of each card in the deck, the picture files those cards refer
        // to, and the logo's file. The logo is added by itself because no card need mention it,
        // and without that it could be removed as stale.
        if (finished) {
            std::set<std::string> files;
            for (const auto& [e, card] : cards)
                for (const auto& reference : DeckBuild::refs(card.slide.card))
                    if (auto file = writer->pictureFile(reference)) files.insert(*file);
            if (!source->extract.logo.empty())
                if (auto logo = DeckBrief::ref(source->extract.logo.front(), source->extract))
                    if (auto file = writer->pictureFile(*logo)) files.insert(*file);
            std::set<std::string> keep;
            for (const auto& [e, card] : cards) keep.insert(card.cue);
            DeckBuild{workspace, services}.removeStale(DeckImport::stem(source->deck.id), keep,
                                                       files);
        }
    } catch (const std::exception& error) {
        co_return failed(error);
    }

    if (finished) {
        // Only after the last deck is written: if that write fails, the run has returned above and
        // has not removed the resume here.
        removeProgress();
    } else {
        summary.stopped = true;
    }
    co_return end(answer(*token, finished));
}

// One section's builder: one request and at most one repair. It returns true on every path;
// results go to cards, fellBack and stopError, and land() follows each answer or refusal.
platform::Task<bool> DeckPipeline::run(Job job) {
    // Once the deck belongs to another writer, jobs not yet started ask for nothing.
    if (lost_) co_return true;
    std::vector<std::int64_t> positions;
    // Positions count within the job, not within the deck: for entries 4, 5 and 6 with 5 already
    // done they are 0 and 2. Refusals use the same count, hence the look-up through job.entries
    // below.
    for (std::size_t p = 0; p < job.entries.size(); ++p)
        if (!done(job.entries[p])) positions.push_back(static_cast<std::int64_t>(p));
    Asked first;
    try {
        auto asking = ask(AgentKind::deckBuild, builderContent(job), {});
        first = co_await std::move(asking);
    } catch (const std::exception& error) {
        // A thrown error gives these entries neither a card nor a fallback, only the reason in
        // stopError; a missing answer, below, records a fallback for each open entry.
        stopError = describe(error);
        co_return true;
    }
    if (!first.answer) {
        for (auto p : positions)
            fellBack[job.entries[static_cast<std::size_t>(p)]] =
                "builder: " + first.error.value_or("no answer");
        land();
        co_return true;
    }
    std::vector<Refusal> refused;
    {
        auto accepting = accept(*first.answer, job, positions);
        refused = co_await std::move(accepting);
    }
    // Counts the first round only; cards refused again after the repair are not added.
    summary.refusals += static_cast<std::int64_t>(refused.size());
    if (refused.empty() || lost_) {
        land();
        co_return true;
    }
    std::string repair =
        "The app refused these of your cards (numbered within your section). Fix them all and "
        "return your whole section again:\n";
    std::vector<std::int64_t> again;
    for (std::size_t i = 0; i < refused.size(); ++i) {
        if (i) repair += "\n";
        repair += "- " + refused[i].text;
        // The builder is told to return the whole section, but only these positions are accepted
        // from the second answer. If position 2 of four was refused, the cards at 0, 1 and 3 stay
        // as first accepted.
        again.push_back(refused[i].position);
    }
    // The repair continues the same conversation: the first request, then the items of the first
    // answer, then the list of refusals as the new message. Without them the builder would not see
    // the cards it is told to fix.
    std::vector<JSONValue> history;
    history.emplace_back(JSONValue::Object{{"role", "user"},
                                           {"content", JSONValue(builderContent(job))}});
    history.insert(history.end(), first.items.begin(), first.items.end());
    Asked second;
    try {
        auto asking = ask(AgentKind::deckBuild, {textPart(repair)}, std::move(history));
        second = co_await std::move(asking);
    } catch (const std::exception& error) {
        stopError = describe(error);
        // The cards accepted in the first round still land; only the refused entries stay without
        // a result.
        land();
        co_return true;
    }
    if (!second.answer) {
        for (const auto& r : refused)
            fellBack[job.entries[static_cast<std::size_t>(r.position)]] =
                "refused after repair: " + r.text;
        land();
        co_return true;
    }
    std::vector<Refusal> still;
    {
        auto accepting = accept(*second.answer, job, again);
        still = co_await std::move(accepting);
    }
    // What passed the second time is a card by now, so only what is still refused falls back, with
    // its latest reason.
    for (const auto& r : still)
        fellBack[job.entries[static_cast<std::size_t>(r.position)]] =
            "refused after repair: " + r.text;
    land();
    co_return true;
}

platform::Task<ToolResult> DeckPipeline::build(
    Workspace workspace, std::shared_ptr<const AgentTransport> transport, ToolServices services,
    RequestMeta::Context metaContext, JSONValue arguments,
    std::function<void(std::optional<std::string>)> onStatus, std::function<void(bool)> building) {
    // The shared pointer lives in this coroutine's frame, so the pipeline outlasts the run and its
    // parallel tasks, which all work through its this pointer.
    auto pipeline = std::make_shared<DeckPipeline>(std::move(workspace), std::move(transport),
                                                   std::move(services), std::move(metaContext));
    // An empty callback is not passed on, so the pipeline keeps the onStatus it was constructed
    // with.
    if (onStatus) pipeline->onStatus = std::move(onStatus);
    if (building) building(true);
    auto running = pipeline->run(std::move(arguments));
    ToolResult result = co_await std::move(running);
    // Comes after run() has reported its summary and cleared the status line.
    if (building) building(false);
    co_return result;
}

}  // namespace dorediz::agent
