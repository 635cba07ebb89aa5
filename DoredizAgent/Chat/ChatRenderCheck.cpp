// Before any Qt header: Qt defines "emit" as a macro, and Log has a member of that name.
#include "platform/system/Log.h"

#include <exception>
#include <utility>

#include "DoredizAgent/Chat/ChatTurnState.h"
#include "DoredizAgent/Chat/CompactGuard.h"

namespace dorediz::agent {

namespace {

const platform::Log& logger() {
    static const platform::Log instance("com.revudizer.dorediz", "chat");
    return instance;
}

constexpr std::string_view overlapLine =
    ", cues on one slide that overlap; move one or split the slide: ";
constexpr std::string_view noOverlapLine = ": no slide has cues overlapping on camera.";
constexpr std::string_view stripLine =
    " On a strip slide the camera fills x 0 to 640, so these cover it; move the slide's own cues "
    "right of x 680, and ask the user before moving one every slide shares: ";

// The separator goes between items only: an empty list gives an empty string, and a single item
// stands without one.
std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += lines[i];
    }
    return out;
}

}  // namespace

// An id with no deck behind it is skipped. A deck named Q3 without overlaps gives a line break and
// "The deck Q3: no slide has cues overlapping on camera."; with overlaps a and b, the line ends in
// "a; b."
std::string ChatAgent::deckLines(const std::vector<std::string>& ids, const Workspace& workspace) {
    std::string out;
    for (const std::string& id : ids) {
        const std::optional<Deck> deck = workspace.deck(id);
        if (!deck) {
            continue;
        }
        out += "\nThe deck " + deck->name;
        const Workspace::SlideOverlaps overlaps = workspace.slideOverlaps(*deck);
        if (!overlaps.lines.empty()) {
            out += std::string(overlapLine) + joined(overlaps.lines, "; ") + ".";
        } else {
            out += noOverlapLine;
        }
        // Independent of the overlap test, so the strip warning can also follow the line that
        // reports no overlaps.
        if (!overlaps.strip.empty()) {
            out += std::string(stripLine) + joined(overlaps.strip, "; ") + ".";
        }
    }
    return out;
}

// Draws what the step changed, stores new sizes, reports the render and, if the model may see it,
// appends it to the turn's input for the next model step. Every early return leaves that input as
// it was.
platform::Task<void> ChatAgent::renderCheck(TurnState& turn, const StepState& step) {
    // A copy, because the owner may replace the executor while the render is awaited.
    const ToolServices::RenderCanvas render = executor.services.renderCanvas;
    if (!render) {
        co_return;
    }
    // No focus at all means every cue and goes on to the render; an empty set means there is no
    // cue to look at.
    if (step.focus && step.focus->empty()) {
        // Only decks changed, or nothing a cue event named.
        co_return;
    }
    const platform::Lifetime::Guard guard = lifetime_.guard();
    status(std::string(lookingStatus));
    std::optional<CanvasRender> drawn;
    try {
        auto rendering = render(step.focus);
        drawn = co_await std::move(rendering);
    } catch (const std::exception& error) {
        logger().error("ChatAgent: render check failed: {}", error.what());
    }
    // The guard comes before any use of the workspace. A failed render ends just this check, not
    // the turn.
    if (!guard || !drawn) {
        co_return;
    }
    for (const CanvasRender::Measurement& measured : drawn->measurements) {
        // Each record is a file written safely; a size already stored is not written again.
        const std::optional<CueRecord> stored = workspace.cue(measured.id);
        // A difference in either dimension writes both. A measured id without a stored record is
        // passed over.
        if (stored && (stored->width != measured.width || stored->height != measured.height)) {
            workspace.recordSize(measured.id, measured.width, measured.height);
        }
    }
    // The count is read before it is raised, so 0, 1 and 2 allow a render and 3 does not. A render
    // held back from the model still reaches onRender and has had its sizes stored.
    const bool shown = !step.asked && turn.rendersShown < maxRendersShown;
    if (onRender) {
        onRender(*drawn, step.focus, shown);
    }
    if (!shown) {
        co_return;
    }
    JSONValue item = drawn->inputItem(step.focus);
    ++turn.rendersShown;
    const JSONValue* content = item.object() ? item.member("content") : nullptr;
    const JSONValue::Array* parts = content ? content->array() : nullptr;
    const std::string* first = parts && !parts->empty() && parts->front().object()
                                   ? parts->front().stringMember("text")
                                   : nullptr;
    // Deck lines and the last-render note are added to the text of the first content part. An item
    // without such a part is sent unchanged, though it still counts as shown.
    if (first) {
        std::string text = *first + deckLines(step.touchedDecks, workspace);
        // The count was raised above, so this is true for the third render, the last one shown. A
        // quick edit gets the long note even while a call is being prepared.
        if (turn.rendersShown == maxRendersShown) {
            const bool preparing = turn.message.call.preparingCall && !turn.message.quick;
            text += "\n";
            text += preparing ? shortLastRenderLine : lastRenderLine;
        }
        // The pointers first and parts lead into item, so the parts are copied and edited here,
        // and item is replaced last. Parts after the first are kept.
        JSONValue::Array replaced = *parts;
        replaced.front() = JSONValue(JSONValue::Object{{"type", JSONValue("input_text")},
                                                       {"text", JSONValue(std::move(text))}});
        item = JSONValue(JSONValue::Object{{"role", JSONValue("user")},
                                           {"content", JSONValue(std::move(replaced))}});
    }
    turn.input.push_back(std::move(item));
}

// Finds the cue's measurement in a fresh render and multiplies each run's size by the cue's scale:
// 40 px at scale 0.5 counts as 20. After the wait it uses only its own copies, which is why it
// needs no guard.
platform::Task<std::optional<ChatAgent::TextRuns>> ChatAgent::drawnTexts(
    std::optional<std::string> of) {
    if (!of) {
        co_return std::nullopt;
    }
    const std::optional<CueRecord> cue = workspace.cue(*of);
    if (!cue) {
        co_return std::nullopt;
    }
    const ToolServices services = executor.services;
    std::optional<CanvasRender> drawn;
    try {
        // Drawing this one cue is preferred; otherwise the canvas render is used and the cue is
        // picked out by id below. With neither service, the answer is none.
        if (services.renderOnly) {
            auto rendering = services.renderOnly({*of}, {});
            drawn = co_await std::move(rendering);
        } else if (services.renderCanvas) {
            auto rendering = services.renderCanvas(std::set<std::string>());
            drawn = co_await std::move(rendering);
        }
    } catch (const std::exception& error) {
        logger().error("ChatAgent: measuring {} failed: {}", *of, error.what());
    }
    if (!drawn) {
        co_return std::nullopt;
    }
    for (const CanvasRender::Measurement& measured : drawn->measurements) {
        if (measured.id != *of) {
            continue;
        }
        // A cue without text has no sizes to compare, so it counts as not measurable.
        if (measured.texts.empty()) {
            co_return std::nullopt;
        }
        TextRuns runs = measured.texts;
        const double scale = cue->scale.value_or(1);
        for (CanvasRender::TextRun& run : runs) {
            run.px *= scale;
        }
        co_return runs;
    }
    co_return std::nullopt;
}

// Measures the cue again after the write and compares it with the sizes taken before. When that
// cannot be done, or no text shrank, the write stands.
platform::Task<ToolResult> ChatAgent::keepTextSizes(ToolResult result, std::string of,
                                                    TextRuns before) {
    std::vector<UndoToken> tokens;
    for (const ToolEvent& event : result.events) {
        if (event.cueID == of && event.undo) {
            tokens.push_back(*event.undo);
        }
    }
    // An error, an unchanged workspace or a write without an undo token leaves nothing to take
    // back, so the render is spared.
    if (result.isError || !result.workspaceChanged || tokens.empty()) {
        co_return result;
    }
    const platform::Lifetime::Guard guard = lifetime_.guard();
    auto measuring = drawnTexts(of);
    const std::optional<TextRuns> after = co_await std::move(measuring);
    if (!guard || !after) {
        co_return result;
    }
    const std::vector<CompactGuard::Shrink> shrinks = CompactGuard::shrinks(before, *after);
    if (shrinks.empty()) {
        co_return result;
    }
    // For a cue that went from A to B to C, the later token leads back to B and the earlier one to
    // A; the opposite order would end at B.
    try {
        // Newest first; each restore also drops its snapshot, so the write leaves no trace
        // in the history the model or the user could restore.
        for (auto token = tokens.rbegin(); token != tokens.rend(); ++token) {
            workspace.withdraw(*token);
        }
    } catch (const std::exception& error) {
        logger().error("ChatAgent: taking back a compact edit failed: {}", error.what());
        co_return result;
    }
    const std::string refusal = CompactGuard::refusal(shrinks, before);
    logger().notice("ChatAgent: More compact took back a write to {}: {}", of, refusal);
    // A new error result replaces the write's own, so the events of the withdrawn write are not
    // passed on.
    co_return ToolResult::error(refusal);
}

}  // namespace dorediz::agent
