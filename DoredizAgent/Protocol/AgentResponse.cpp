/*
 * Turns a model's JSON answer into text, tool calls, usage and an incomplete reason. parse rejects
 * a non-object, a reported error or a missing output array by throwing, then walks the output
 * items in order and skips those whose shape it doesn't recognise. Message text goes through
 * cleanOutputText, which removes marked citations first, then leftover private-use characters,
 * then spaces before line feeds, and adds source links last. FunctionCall::output builds the item
 * that carries a tool's result back under the same call_id.
 */
#include "DoredizAgent/Protocol/AgentResponse.h"

#include <algorithm>

#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {

namespace {

// U+E200 opens a citation marker, U+E201 closes it; the block U+E200–U+E2FF is private use
// the model's citation machinery leaves behind.
constexpr std::string_view markerOpen = "\xEE\x88\x80";
constexpr std::string_view markerClose = "\xEE\x88\x81";

// Cuts each span from an opening marker through its closing one, content included, plus one space
// before it. With [ and ] standing for the markers, "Fact [x]." becomes "Fact."
std::string removeCitationMarkers(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t open = s.find(markerOpen, i);
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = s.find(markerClose, open + markerOpen.size());
        // An opening marker without a close ends the search and the rest is kept, so an unfinished
        // marker doesn't swallow the text after it. removePrivateCharacters later drops the marker
        // itself.
        if (close == std::string_view::npos) {
            break;
        }
        std::size_t start = open;
        // start > i keeps the step back from going before the string or into text already handled.
        if (start > i && s[start - 1] == ' ') {
            --start;
        }
        out.append(s.substr(i, start - i));
        i = close + markerClose.size();
    }
    out.append(s.substr(i));
    return out;
}

bool inPrivateBlock(char32_t cp) {
    return cp >= 0xE200 && cp <= 0xE2FF;
}

std::string removePrivateCharacters(const std::string& s) {
    // Every scalar of the block is encoded with the lead byte 0xEE.
    if (s.find('\xEE') == std::string::npos) {
        return s;
    }
    std::string out;
    out.reserve(s.size());
    for (std::string_view ch : text::characters(s)) {
        bool drop = false;
        // A character can hold several code points; one from the block drops the whole character.
        for (std::size_t i = 0; i < ch.size() && !drop;) {
            auto cp = text::nextCodePoint(ch, i);
            drop = cp && inPrivateBlock(*cp);
        }
        if (!drop) {
            out.append(ch);
        }
    }
    return out;
}

// Holds spaces back until the next character shows whether they end a line: "a  \nb c" becomes
// "a\nb c". Only the space character is held; a tab is copied like other text.
std::string dropSpacesBeforeLineFeeds(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    std::size_t spaces = 0;
    for (char c : s) {
        if (c == ' ') {
            ++spaces;
            continue;
        }
        if (c != '\n') {
            out.append(spaces, ' ');
        }
        spaces = 0;
        out += c;
    }
    // Spaces at the very end have no line feed after them and are kept.
    out.append(spaces, ' ');
    return out;
}

// A static list lets parse pass a reference in both branches of its conditional, without copying
// annotations.
const std::vector<JSONValue>& emptyList() {
    static const std::vector<JSONValue> empty;
    return empty;
}

}  // namespace

JSONValue FunctionCall::output(std::string result) const {
    return JSONValue(JSONValue::Object{
        {"type", "function_call_output"}, {"call_id", callID}, {"output", std::move(result)}});
}

std::string AgentResponse::cleanOutputText(std::string_view text,
                                           const std::vector<JSONValue>& annotations) {
    std::string cleaned =
        dropSpacesBeforeLineFeeds(removePrivateCharacters(removeCitationMarkers(text)));

    std::vector<std::string> links;
    for (const auto& a : annotations) {
        const std::string* type = a.stringMember("type");
        const std::string* url = a.stringMember("url");
        if (!type || *type != "url_citation" || !url || url->empty()) {
            continue;
        }
        // Compared with the cleaned text, so a URL that stood only inside a removed marker still
        // gets its source line. Repeated URLs are listed once, in order of first appearance.
        if (std::find(links.begin(), links.end(), *url) != links.end() ||
            cleaned.find(*url) != std::string::npos) {
            continue;
        }
        links.push_back(*url);
    }
    if (links.empty()) {
        return cleaned;
    }
    std::string out(text::trimmed(cleaned));
    out += '\n';
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += "Source: " + links[i];
    }
    return out;
}

AgentResponse AgentResponse::parse(const JSONValue& answer) {
    if (!answer.object()) {
        throw AgentError::malformed("no output array");
    }
    // Checked before the output array so that a failed answer without one reports the API's own
    // message. An "error" of null counts as no error.
    if (const JSONValue* error = answer.member("error"); error && !error->isNull()) {
        if (const std::string* message = error->stringMember("message")) {
            throw AgentError::api(*message);
        }
        throw AgentError::api(error->text());
    }
    const JSONValue* output = answer.member("output");
    if (!output || !output->array()) {
        throw AgentError::malformed("no output array");
    }

    AgentResponse response;
    response.items = *output->array();
    std::vector<std::string> texts;
    for (const auto& item : response.items) {
        const std::string* type = item.stringMember("type");
        if (!type) {
            continue;
        }
        if (*type == "message") {
            const JSONValue* content = item.member("content");
            if (!content || !content->array()) {
                continue;
            }
            for (const auto& part : *content->array()) {
                const std::string* partType = part.stringMember("type");
                const std::string* partText = part.stringMember("text");
                if (!partType || *partType != "output_text" || !partText) {
                    continue;
                }
                const JSONValue* annotations = part.member("annotations");
                texts.push_back(cleanOutputText(*partText, annotations && annotations->array()
                                                               ? *annotations->array()
                                                               : emptyList()));
            }
        } else if (*type == "function_call") {
            const std::string* name = item.stringMember("name");
            const std::string* callID = item.stringMember("call_id");
            // Without a name there is no tool to run, and without a call_id no way to tie a result
            // to the call.
            if (!name || !callID) {
                continue;
            }
            // Missing arguments are parsed as "{}". Text that parses to something other than an
            // object is kept as parsed.
            const std::string* argumentText = item.stringMember("arguments");
            // Unreadable arguments keep the call: the tool's own checks tell the model.
            JSONValue arguments = JSONValue::tryParse(argumentText ? *argumentText : "{}")
                                      .value_or(JSONValue(JSONValue::Object{}));
            response.functionCalls.emplace_back(*callID, *name, std::move(arguments));
        }
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            response.text += '\n';
        }
        response.text += texts[i];
    }
    // Text and calls gathered so far are kept; incompleteReason tells the caller the answer was
    // cut short. It falls back to "incomplete" when no reason is given, and stays empty for other
    // statuses.
    if (const std::string* status = answer.stringMember("status");
        status && *status == "incomplete") {
        const JSONValue* details = answer.member("incomplete_details");
        const std::string* reason = details ? details->stringMember("reason") : nullptr;
        response.incompleteReason = reason ? *reason : std::string("incomplete");
    }
    // Stored whatever its type, so a JSON null also fills the optional.
    if (const JSONValue* usage = answer.member("usage")) {
        response.usage = *usage;
    }
    return response;
}

}  // namespace dorediz::agent
