// The request side of the Messages transport: Responses-style items to Messages messages,
// definition tools to Messages tools, and the request body.
#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/Transport/AnthropicTransport.h"
#include "DoredizAgent/Transport/HTTP.h"

namespace dorediz::agent {

namespace {

using Blocks = std::vector<JSONValue>;

JSONValue textBlock(std::string text) {
    return JSONValue(JSONValue::Object{{"type", "text"}, {"text", std::move(text)}});
}

// The separator goes between pieces only: one piece comes back unchanged and no pieces give an
// empty string.
std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += pieces[i];
    }
    return out;
}

const std::string* typeOf(const JSONValue& item) {
    return item.stringMember("type");
}

bool hasType(const JSONValue& item, std::string_view type) {
    // An item without a text "type" gives null here and so matches no type.
    const std::string* t = typeOf(item);
    return t && *t == type;
}

// The message list of one conversion with its pending context.
class Conversion {
  public:
    explicit Conversion(bool contextAsSystem) : contextAsSystem_(contextAsSystem) {}

    // Appends blocks under a role, merging them into the last message if it has the same role. Two
    // tool results in a row thus become one user message with two blocks. Empty blocks return
    // before anything else happens, so an assistant turn without content neither adds a message
    // nor releases waiting context.
    void add(const std::string& role, Blocks blocks) {
        if (blocks.empty()) {
            return;
        }
        // Context that arrived before this reply has to stand before it in the list. flushContext
        // may call add again, but with "user", which skips this branch, so the recursion ends
        // there.
        if (role == "assistant") {
            flushContext();
        }
        if (!list_.empty() && list_.back().first == role) {
            auto& content = list_.back().second;
            content.insert(content.end(), std::make_move_iterator(blocks.begin()),
                           std::make_move_iterator(blocks.end()));
        } else {
            list_.emplace_back(role, std::move(blocks));
        }
    }

    // Without contextAsSystem the text goes into the list at once. With it, the text waits for the
    // next assistant message or the end. For result A, context, result B, the two results
    // therefore still merge into one user message and the context follows them.
    void addContext(std::string text) {
        if (text.empty()) {
            return;
        }
        pending_.push_back(std::move(text));
        if (!contextAsSystem_) {
            flushContext();
        }
    }

    void flushContext() {
        if (pending_.empty()) {
            return;
        }
        std::string joined = join(pending_, "\n\n");
        pending_.clear();
        // A system message is added only right after a user message. With an empty list or an
        // assistant message last, the context goes out as user text inside app_context tags
        // instead.
        if (contextAsSystem_ && !list_.empty() && list_.back().first == "user") {
            // Its own message, never merged with a neighbour.
            list_.emplace_back("system", Blocks{textBlock(std::move(joined))});
            return;
        }
        add("user", Blocks{textBlock("<app_context>\n" + joined + "\n</app_context>")});
    }

    // Places the remaining context, drops assistant messages at the start and builds the JSON.
    // What is left is empty or opens with a user message, since a system message is added only
    // behind a user one.
    std::vector<JSONValue> finish() {
        flushContext();
        std::size_t first = 0;
        while (first < list_.size() && list_[first].first == "assistant") {
            ++first;
        }
        std::vector<JSONValue> out;
        for (std::size_t i = first; i < list_.size(); ++i) {
            JSONValue::Array content;
            // The Messages API wants tool results ahead of other content in a message. Two passes
            // do this and keep the order within each group: text, result A, image, result B
            // becomes result A, result B, text, image.
            for (const auto& b : list_[i].second) {
                if (hasType(b, "tool_result")) {
                    content.push_back(b);
                }
            }
            for (const auto& b : list_[i].second) {
                if (!hasType(b, "tool_result")) {
                    content.push_back(b);
                }
            }
            out.emplace_back(
                JSONValue::Object{{"role", list_[i].first}, {"content", std::move(content)}});
        }
        return out;
    }

  private:
    // True lets context go out as system messages; false wraps it as user text as soon as it
    // arrives.
    bool contextAsSystem_;
    // Role and blocks of each message in order. Neighbours never share a role, because add merges
    // them and a system entry follows a user one.
    std::vector<std::pair<std::string, Blocks>> list_;
    // Context texts not yet placed in the list; flushContext joins them with a blank line between.
    std::vector<std::string> pending_;
};

// The fallback stands in for a missing member only; one that is present is copied whatever its
// type.
JSONValue memberOr(const JSONValue& item, std::string_view key, JSONValue fallback) {
    const JSONValue* m = item.member(key);
    return m ? *m : std::move(fallback);
}

// Converts one content part to a Messages block. An empty result means the part is left out: an
// unlisted type, empty text, or an image or file that is not given as a data URL.
std::optional<JSONValue> element(const JSONValue& part) {
    const std::string* type = typeOf(part);
    if (!part.object() || !type) {
        return std::nullopt;
    }
    if (*type == "input_text" || *type == "output_text" || *type == "text") {
        const std::string* t = part.stringMember("text");
        if (t && !t->empty()) {
            return textBlock(*t);
        }
        return std::nullopt;
    }
    if (*type == "input_image") {
        const auto data = AnthropicTransport::dataURL(part.stringMember("image_url"));
        if (!data) {
            return std::nullopt;
        }
        // `data` holds the media type first and the payload second. For images the type is taken
        // from the bytes where they are recognised, because the declared one may not match them;
        // the document block below uses the declared type as it is.
        return JSONValue(JSONValue::Object{
            {"type", "image"},
            {"source", JSONValue::Object{
                           {"type", "base64"},
                           {"media_type", AnthropicTransport::imageType(data->second, data->first)},
                           {"data", data->second},
                       }}});
    }
    if (*type == "input_file") {
        const auto data = AnthropicTransport::dataURL(part.stringMember("file_data"));
        if (!data) {
            return std::nullopt;
        }
        return JSONValue(JSONValue::Object{{"type", "document"},
                                           {"title", memberOr(part, "filename", JSONValue())},
                                           {"source", JSONValue::Object{
                                                          {"type", "base64"},
                                                          {"media_type", data->first},
                                                          {"data", data->second},
                                                      }}});
    }
    return std::nullopt;
}

JSONValue emptySchema() {
    return JSONValue(JSONValue::Object{{"type", "object"}, {"properties", JSONValue::Object{}}});
}

// Maps one definition tool to a Messages tool. Web search becomes the API's own server tool, whose
// version depends on whether the model name contains "haiku" in lower case. Other tools are
// copied, with "parameters" renamed to "input_schema".
JSONValue tool(const JSONValue& definitionTool, const std::string& model) {
    if (hasType(definitionTool, "web_search")) {
        const bool haiku = model.find("haiku") != std::string::npos;
        return JSONValue(JSONValue::Object{
            {"type", haiku ? "web_search_20250305" : "web_search_20260209"},
            {"name", "web_search"},
            {"max_uses", 5},
        });
    }
    if (!definitionTool.object()) {
        return JSONValue(
            JSONValue::Object{{"name", ""}, {"description", ""}, {"input_schema", emptySchema()}});
    }
    JSONValue::Object t{
        {"name", memberOr(definitionTool, "name", "")},
        {"description", memberOr(definitionTool, "description", "")},
        {"input_schema", memberOr(definitionTool, "parameters", emptySchema())},
    };
    // The flag is sent only when it is true; false and a missing flag both leave it out.
    if (const JSONValue* strict = definitionTool.member("strict");
        strict && strict->boolean() == true) {
        t.emplace("strict", true);
    }
    return JSONValue(std::move(t));
}

}  // namespace

AnthropicTransport::AnthropicTransport(std::string apiKey, std::optional<std::string> workspaceID,
                                       std::string model,
                                       std::map<AgentKind, AgentDefinition> definitions,
                                       std::optional<std::string> effort, bool contextAsSystem)
    : apiKey(std::move(apiKey)),
      workspaceID(std::move(workspaceID)),
      model(std::move(model)),
      definitions(std::move(definitions)),
      effort(std::move(effort)),
      contextAsSystem(contextAsSystem) {}

// Walks the items in order and hands their blocks to one Conversion, which handles merging,
// context placement and final order. The type is checked before the role, so tool calls and
// results need no role of their own; items that are no JSON object are skipped.
std::vector<JSONValue> AnthropicTransport::messages(const std::vector<JSONValue>& items,
                                                    bool contextAsSystem) {
    Conversion conversion(contextAsSystem);
    for (const auto& item : items) {
        if (!item.object()) {
            continue;
        }
        // Tested before the type, so a marked item is left out whatever it holds.
        if (const JSONValue* echo = item.member("anthropic_echo");
            echo && echo->boolean() == true) {
            continue;
        }
        const std::string* type = typeOf(item);
        if (type && *type == "anthropic_turn") {
            const JSONValue* content = item.member("content");
            if (content && content->array()) {
                // These blocks go in as they are, without passing through parts().
                conversion.add("assistant", *content->array());
            }
            continue;
        }
        if (type && *type == "function_call") {
            const std::string* arguments = item.stringMember("arguments");
            // The arguments arrive as JSON text while tool_use wants a value. Missing or
            // unparsable text becomes an empty object, so the call keeps its place and its result
            // still has a tool_use to refer to.
            JSONValue input = JSONValue::tryParse(arguments ? *arguments : "{}")
                                  .value_or(JSONValue(JSONValue::Object{}));
            conversion.add("assistant", Blocks{JSONValue(JSONValue::Object{
                                            {"type", "tool_use"},
                                            {"id", memberOr(item, "call_id", "")},
                                            {"name", memberOr(item, "name", "")},
                                            {"input", std::move(input)},
                                        })});
            continue;
        }
        if (type && *type == "function_call_output") {
            const std::string* output = item.stringMember("output");
            JSONValue::Object block{
                {"type", "tool_result"},
                {"tool_use_id", memberOr(item, "call_id", "")},
                {"content", output ? *output : std::string()},
            };
            // rfind from position 0 is a prefix test: "Error: no such file" is flagged, "Result:
            // Error: x" is not.
            if (output && output->rfind("Error:", 0) == 0) {
                block.emplace("is_error", true);
            }
            conversion.add("user", Blocks{JSONValue(std::move(block))});
            continue;
        }
        const std::string* roleText = item.stringMember("role");
        // An item without a role counts as the user's, and so does one with a role not named
        // below.
        const std::string role = roleText ? *roleText : "user";
        const JSONValue* content = item.member("content");
        if (role == "assistant") {
            conversion.add("assistant", parts(content));
        } else if (role == "developer" || role == "system") {
            if (content && content->string()) {
                conversion.addContext(*content->string());
            } else {
                // Content that is not plain text goes through parts() first; blocks without a
                // "text" member, such as images, add nothing to the context.
                std::vector<std::string> texts;
                for (const auto& b : parts(content)) {
                    if (const std::string* t = b.stringMember("text")) {
                        texts.push_back(*t);
                    }
                }
                conversion.addContext(join(texts, "\n"));
            }
        } else {
            conversion.add("user", parts(content));
        }
    }
    return conversion.finish();
}

// Accepts both shapes of content, a list of parts or a plain string. Null content, an empty string
// and a list with no usable part give no blocks, and Conversion::add then ignores the item.
std::vector<JSONValue> AnthropicTransport::parts(const JSONValue* content) {
    std::vector<JSONValue> out;
    if (!content) {
        return out;
    }
    if (const auto* list = content->array()) {
        for (const auto& part : *list) {
            if (auto block = element(part)) {
                out.push_back(std::move(*block));
            }
        }
    } else if (const std::string* text = content->string(); text && !text->empty()) {
        out.push_back(textBlock(*text));
    }
    return out;
}

// Splits a data URL into media type and payload. In "data:image/png;base64,AAAA" the comma is at
// 21, so the header is the 16 characters from 5, "image/png;base64"; cutting it at the semicolon
// leaves "image/png", and "AAAA" is the payload. The payload is returned undecoded.
std::optional<std::pair<std::string, std::string>> AnthropicTransport::dataURL(
    const std::string* text) {
    if (!text || text->rfind("data:", 0) != 0) {
        return std::nullopt;
    }
    const std::size_t comma = text->find(',');
    if (comma == std::string::npos) {
        return std::nullopt;
    }
    // The media type is the part before any parameter; "data:;base64," names none (a
    // parameter such as "base64" is never a media type).
    const std::string_view header = std::string_view(*text).substr(5, comma - 5);
    // With no semicolon, find gives npos and substr takes the whole header: "data:text/plain,hi"
    // yields "text/plain".
    std::string mediaType(header.substr(0, header.find(';')));
    if (mediaType.empty()) {
        mediaType = "application/octet-stream";
    }
    return std::pair{mediaType, text->substr(comma + 1)};
}

std::string AnthropicTransport::imageType(std::string_view base64, const std::string& declared) {
    // Sixteen base64 characters decode to 12 bytes, just enough for the longest check, WebP, which
    // reads bytes 8 to 11. A shorter prefix would break it, and a length that is no multiple of
    // four would cut a group.
    const auto bytes = text::decodeBase64(base64.substr(0, 16));
    if (!bytes) {
        return declared;
    }
    const auto& b = *bytes;
    auto startsWith = [&](std::initializer_list<std::uint8_t> magic, std::size_t at = 0) {
        if (b.size() < at + magic.size()) {
            return false;
        }
        return std::equal(magic.begin(), magic.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    };
    if (startsWith({0x89, 0x50, 0x4E, 0x47})) {
        return "image/png";
    }
    if (startsWith({0xFF, 0xD8, 0xFF})) {
        return "image/jpeg";
    }
    if (startsWith({'G', 'I', 'F', '8'})) {
        return "image/gif";
    }
    // A RIFF container holds other formats too, so the name at offset 8 decides; bytes 4 to 7 are
    // the length and are not compared.
    if (startsWith({'R', 'I', 'F', 'F'}) && b.size() >= 12 && startsWith({'W', 'E', 'B', 'P'}, 8)) {
        return "image/webp";
    }
    return declared;
}

// Builds the JSON body of one request from the definition, the converted messages and the effort.
// Optional settings are left out entirely when unset.
JSONValue AnthropicTransport::requestBody(const AgentDefinition& definition,
                                          const std::vector<JSONValue>& messages,
                                          const std::optional<std::string>& effort) const {
    JSONValue::Array tools;
    for (const auto& t : definition.tools) {
        tools.push_back(tool(t, model));
    }
    JSONValue::Object b{
        {"model", model},
        {"max_tokens", definition.maxTokens.value_or(maxTokens)},
        {"system", definition.instructions},
        {"tools", std::move(tools)},
        {"messages", JSONValue::Array(messages)},
        {"thinking", JSONValue::Object{{"type", "adaptive"}}},
        {"cache_control", JSONValue::Object{{"type", "ephemeral"}}},
    };
    std::optional<JSONValue::Object> outputConfig;
    // Null and empty effort are treated alike: no effort key is sent.
    if (effort && !effort->empty()) {
        outputConfig = JSONValue::Object{{"effort", *effort}};
    }
    // A definition with a schema asks for an answer in that JSON form, and its tools are removed
    // from the request. The format joins any effort already in output_config instead of replacing
    // it.
    if (definition.schema) {
        b.erase("tools");
        if (!outputConfig) {
            outputConfig.emplace();
        }
        outputConfig->emplace(
            "format", JSONValue::Object{{"type", "json_schema"}, {"schema", *definition.schema}});
    }
    if (outputConfig) {
        b.emplace("output_config", std::move(*outputConfig));
    }
    return JSONValue(std::move(b));
}

// Keeps the scheme, host and port of `origin` but replaces its path and removes its query and
// fragment.
QUrl AnthropicTransport::endpoint() const {
    QUrl url = origin;
    url.setPath("/v1/messages");
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QNetworkAccessManager& AnthropicTransport::session() {
    // One static pointer serves every transport in the process. QPointer turns null when the
    // manager is destroyed, so it is not left dangling.
    static QPointer<QNetworkAccessManager> own;
    return HTTP::session(own);
}

}  // namespace dorediz::agent
