// One slide's exchange with the model: the slide shown, the fenced tool calls, the renders
// measured and shown back, the notes' numbers checked once.
#include <algorithm>
#include <exception>
#include <set>

#include <fmt/format.h>

#include "DoredizAgent/Context/CallState.h"
#include "DoredizAgent/Context/ContextBuilder.h"
#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Decks/DeckCards.h"
#include "DoredizAgent/Presentation/CanvasRender.h"
#include "DoredizAgent/Presentation/FileBytes.h"
#include "DoredizAgent/SlideRebuild/SlideRebuild.h"
#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/Text/DateFormat.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// JPEG and GIF keep their own type; every other name, one that is not an image included, is
// labelled PNG.
std::string imageMime(std::string_view name) {
    const FileEntry::Kind kind(name);
    if (kind.kind() == FileEntry::Kind::Case::image &&
        (kind.mime() == "image/jpeg" || kind.mime() == "image/gif")) {
        return kind.mime();
    }
    return "image/png";
}

// The slide's picture as a data address; none when the file is gone or unreadable.
std::optional<std::string> pictureAddress(const Workspace& workspace, std::string_view name) {
    const auto url = workspace.fileURL(name);
    if (!url) return std::nullopt;
    try {
        // The read is bounded by maxStandInBytes. An exception from reading or encoding becomes an
        // empty result, and rebuildCopy() then opens with the text alone.
        const std::string bytes =
            readFileBytes(*url, static_cast<std::uint64_t>(DeckImport::maxStandInBytes));
        return "data:" + imageMime(name) + ";base64," + text::encodeBase64(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

JSONValue userText(std::string text) {
    return JSONValue::Object{{"role", "user"}, {"content", std::move(text)}};
}

}  // namespace

bool SlideRebuild::cueExists(std::string_view id) const {
    // The id can come straight from the model's arguments, so its form is checked before the
    // workspace is asked for it.
    return CueRecord::isValidID(id) && workspace.cue(id).has_value();
}

std::string SlideRebuild::toolsError() {
    std::string names;
    for (const std::string_view name : tools) {
        if (!names.empty()) names += ", ";
        names += name;
    }
    return "While rebuilding a slide only these tools work: " + names + ".";
}

std::string SlideRebuild::newCueError(std::string_view prefix) {
    return fmt::format("A new cue's id starts with {} here.", prefix);
}

std::string SlideRebuild::foreignCueError(std::string_view id, std::string_view prefix) {
    return fmt::format(
        "{} belongs to the library or an earlier slide: leave it as it is. To put it on this "
        "slide, name it in your reply; for something different, write a new cue starting with "
        "{}.",
        id, prefix);
}

platform::Task<ToolResult> SlideRebuild::run(FunctionCall call, std::string prefix,
                                             std::vector<std::string> written) const {
    // A coroutine member would hold only a pointer to this object. The static one takes a copy of
    // it and owns its arguments, so the task does not depend on the caller keeping this object
    // alive.
    return gateCopy(*this, std::move(call), std::move(prefix), std::move(written));
}

platform::Task<ToolResult> SlideRebuild::gateCopy(SlideRebuild self, FunctionCall call,
                                                  std::string prefix,
                                                  std::vector<std::string> written) {
    // Refusals are returned as tool results, not thrown: the text goes back to the model as the
    // call's output and the exchange goes on.
    if (std::find(tools.begin(), tools.end(), call.name) == tools.end()) {
        co_return ToolResult::error(toolsError());
    }
    if (writesCues(call.name)) {
        const std::string* given = call.arguments.stringMember("id");
        const std::string id = given ? *given : std::string();
        const bool exists = self.cueExists(id);
        // A cue may be written if this rebuild already wrote it, or if it is new and carries the
        // prefix. With prefix "s3-", a new "s3-title" passes and passes again once it is in
        // written, but an "s3-title" left from before is refused as foreign. A missing id counts
        // as an empty one.
        const bool allowed = contains(written, id) || (id.starts_with(prefix) && !exists);
        if (!allowed) {
            co_return ToolResult::error(exists ? foreignCueError(id, prefix) : newCueError(prefix));
        }
    }
    // Works on a copy, since the call itself stays const to the caller's view of it. Arguments
    // that are not an object go to the executor unchanged.
    JSONValue arguments = call.arguments;
    if (arguments.object()) {
        if (call.name == "write_cue") {
            // Overrides whatever the model asked for, so a cue is written hidden while the slide
            // is still being worked on.
            arguments = setting(arguments, "visible", JSONValue(false));
        } else if (call.name == "set_cue") {
            const JSONValue* visible = arguments.member("visible");
            if (visible && visible->boolean() == true) {
                // Only an explicit true is replaced; false, null or an absent member goes through
                // as given.
                arguments = setting(arguments, "visible", JSONValue(nullptr));
            }
        }
    }
    auto pending = self.executor.run(FunctionCall(call.callID, call.name, std::move(arguments)));
    ToolResult result = co_await std::move(pending);
    co_return result;
}

platform::Task<SlideRebuild::Rebuilt> SlideRebuild::rebuild(std::int64_t slide, Deck of,
                                                            DeckImport::Page page, std::string file,
                                                            CueRecord original,
                                                            std::vector<std::string> media,
                                                            std::optional<Talk> talk) const {
    return rebuildCopy(*this, slide, std::move(of), std::move(page), std::move(file),
                       std::move(original), std::move(media), std::move(talk));
}

platform::Task<SlideRebuild::Rebuilt> SlideRebuild::rebuildCopy(
    SlideRebuild self, std::int64_t slide, Deck deck, DeckImport::Page page, std::string file,
    CueRecord original, std::vector<std::string> media, std::optional<Talk> talk) {
    const Workspace& workspace = self.workspace;
    const std::string idPrefix = prefix(original, deck.id, slide);
    const auto picture = DeckImport::pictureFile(original, workspace);
    const Original shown =
        !picture ? Original::none : (picture->standIn ? Original::standIn : Original::drawn);
    const auto theme = self.theme(file);
    std::vector<CueRecord> alwaysOn;
    for (const std::string& id : deck.alwaysOn) {
        // Malformed or missing always-on ids are dropped here for the instruction only; the render
        // below still receives the deck's full list.
        if (!CueRecord::isValidID(id)) continue;
        if (auto record = workspace.cue(id)) alwaysOn.push_back(std::move(*record));
    }
    const std::string told =
        instruction(slide, deck, page, file, idPrefix, media, shown, theme, alwaysOn, talk);

    // The whole conversation, resent at every step: the snapshot, the opening, then each
    // response's items with the tool outputs and renders that follow them. Nothing is removed from
    // it.
    std::vector<JSONValue> input;
    // Taken once, before the first step. Later changes to the workspace reach the model through
    // tool outputs and renders, not through this snapshot.
    input.push_back(JSONValue::Object{
        {"role", "developer"},
        {"content", ContextBuilder::snapshot(workspace, CallState(), std::nullopt,
                                             self.clock->now(), text::systemTimeZoneId())}});
    JSONValue::Array opening{JSONValue::Object{{"type", "input_text"}, {"text", told}}};
    if (picture) {
        if (auto address = pictureAddress(workspace, picture->name)) {
            opening.push_back(JSONValue::Object{
                {"type", "input_image"}, {"detail", "auto"}, {"image_url", std::move(*address)}});
        }
    }
    input.push_back(JSONValue::Object{{"role", "user"}, {"content", std::move(opening)}});

    std::vector<double> known;
    // The figures the notes may use come from the page, its notes and the talk's call. The line
    // breaks keep neighbouring texts apart: "12" followed by "5" must not read as 125.
    for (const auto& figure : DeckCards::values(page.text + "\n" + page.notes + "\n" +
                                                (talk ? talk->call : std::string()))) {
        known.push_back(figure.value);
    }

    RequestMeta meta("", 1, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt,
                     self.metaContext);
    // One turn id covers all steps of this rebuild; seq tells them apart.
    meta.turn = platform::makeUuid();
    int renderShown = 0;
    // Problems found by the latest successful render. A step without a render leaves the count as
    // it was.
    int problems = 0;
    std::optional<std::string> lastReply;
    bool sentBack = false;
    std::vector<std::string> written;
    const std::string closing =
        std::string("This is a slide's rebuild, not the conversation: once the picture is right, "
                    "reply with ") +
        (talk ? "the slide's cue ids on the first line, then its notes starting \"Draft.\"."
              : "only the slide's cue ids.");

    // Ends at the first reply without tool calls, unless that reply is sent back for its numbers,
    // or at maxSteps. Leaving on a step with calls keeps lastReply from an earlier reply, or empty
    // if there was none.
    for (int step = 1;; ++step) {
        meta.seq = step;
        auto pending = self.transport->run(AgentKind::chat, input, meta);
        AgentResponse response = co_await std::move(pending);
        // The response's items go in before any tool output, because an output has to follow the
        // call it answers.
        input.insert(input.end(), response.items.begin(), response.items.end());

        if (!response.functionCalls.empty()) {
            std::set<std::string> touched;
            for (const FunctionCall& call : response.functionCalls) {
                // Calls run one at a time and in order, so a cue created by the first is already
                // in written when a second call in the same response wants to change it.
                auto gated = self.run(call, idPrefix, written);
                ToolResult result = co_await std::move(gated);
                input.push_back(call.output(result.output));
                input.insert(input.end(), result.extraInput.begin(), result.extraInput.end());
                const std::string* id = call.arguments.stringMember("id");
                // Refused calls do not count as writes. touched covers this step alone, written
                // the whole rebuild without duplicates: writing A, then A and B, gives touched {A,
                // B} and written [A, B].
                if (result.workspaceChanged && id) {
                    touched.insert(*id);
                    if (!contains(written, *id)) written.push_back(*id);
                }
            }
            if (!touched.empty()) {
                // The rebuild's cues are written hidden, so they are named to the renderer
                // together with the always-on ones. renderCanvas, used when renderOnly is not set,
                // gets just the touched ids. With neither, the model continues on tool outputs
                // alone.
                std::vector<std::string> ids = deck.alwaysOn;
                ids.insert(ids.end(), written.begin(), written.end());
                std::optional<CanvasRender> render;
                try {
                    if (self.executor.services.renderOnly) {
                        auto job = self.executor.services.renderOnly(ids, touched);
                        render = co_await std::move(job);
                    } else if (self.executor.services.renderCanvas) {
                        auto job = self.executor.services.renderCanvas(touched);
                        render = co_await std::move(job);
                    }
                } catch (const std::exception&) {
                    render.reset();  // a failed render is no render
                }
                if (render) {
                    for (const auto& measured : render->measurements) {
                        if (CueRecord::isValidID(measured.id) && workspace.cue(measured.id)) {
                            workspace.recordSize(measured.id, measured.width, measured.height);
                        }
                    }
                    // Counted over everything written, not just this step's cues, and replaced
                    // each time: 2 problems followed by 0 leaves 0. This runs even when the render
                    // is no longer shown, because the final outcome depends on it.
                    problems = render->reported(
                                         std::set<std::string>(written.begin(), written.end()))
                                   .problems;
                    if (renderShown < maxRenderReports) {
                        JSONValue item = render->inputItem(touched);
                        const JSONValue::Array* parts =
                            item.member("content") ? item.member("content")->array() : nullptr;
                        if (parts && !parts->empty() && (*parts)[0].stringMember("text")) {
                            // parts points into item, so the array is copied and changed before
                            // item is replaced. A render item without a leading text part is sent
                            // as it is, without the closing reminder.
                            JSONValue::Array changed = *parts;
                            changed[0] = setting(changed[0], "text",
                                                 *(*parts)[0].stringMember("text") + "\n" + closing);
                            item = JSONValue::Object{{"role", "user"},
                                                     {"content", std::move(changed)}};
                        }
                        input.push_back(std::move(item));
                        ++renderShown;
                    }
                }
            }
            // Checked after the calls have run and been measured, so the last step's cues still
            // count towards the outcome.
            if (step == maxSteps) break;
            continue;
        }

        lastReply = response.text;
        // Sending back needs a further step for the answer, so a reply at maxSteps is taken as it
        // stands. A second reply with odd numbers is not returned again.
        if (talk && !sentBack && step < maxSteps) {
            const Split reply = split(lastReply);
            if (reply.notes) {
                const auto odd = strange(*reply.notes, known);
                if (!odd.empty()) {
                    input.push_back(userText(numbersLine(odd)));
                    sentBack = true;
                    continue;
                }
            }
        }
        break;
    }

    const Split reply = split(lastReply);
    Rebuilt out;
    // Notes that still hold unknown figures are left out, while the cues of the same reply are
    // judged on their own.
    if (talk && reply.notes && strange(*reply.notes, known).empty()) {
        out.notes = clipped(*reply.notes);
    }
    out.outcome = outcome(reply.cues, written, workspace);
    // Only a successful outcome is downgraded; any other keeps its own reason. One problem reads
    // "1 problem", three read "3 problems".
    if (out.outcome.kind == Outcome::Kind::rebuilt && problems >= 1) {
        out.outcome = Outcome::fellBackFor(fmt::format("the render still found {} problem{}",
                                                       problems, problems > 1 ? "s" : ""));
    }
    // Moved last, since outcome() reads the list. It is filled in even for a rebuild that fell
    // back, so the caller learns which cues were written.
    out.written = std::move(written);
    co_return out;
}

}  // namespace dorediz::agent
