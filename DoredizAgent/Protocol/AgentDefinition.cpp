/*
 * Assembles the instructions, tools, answer schema, effort and token budget of a model role from
 * files under an agent folder. load takes one of three paths: the quick variant of chat, a deck
 * stage driven by the table in stage plus deck-stages.json, or a plain role whose prompt and tool
 * files share its raw name. File reads go through readFile, which reports trouble as nullopt, and
 * the callers turn that into AgentError::definitionMissing with the name of the resource. The
 * effort stored here is settled per request by effortFor.
 */
#include "DoredizAgent/Protocol/AgentDefinition.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "platform/system/Folders.h"

namespace dorediz::agent {

namespace {

// Resource files are small; anything bigger than this is not one of ours.
constexpr std::uintmax_t maxResourceBytes = 4 * 1024 * 1024;

// Returns the bytes unchanged, or nullopt for a missing, non-regular, oversized or unopenable
// path. A file of exactly maxResourceBytes still passes.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) ||
        std::filesystem::file_size(path, ec) > maxResourceBytes || ec) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    // Inserting an empty file sets failbit on out, which is not checked, so an empty file gives an
    // empty string and not nullopt.
    out << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return out.str();
}

// A file that can't be read and one that isn't valid JSON both give nullopt, so callers report
// them with the same error.
std::optional<JSONValue> readJson(const std::filesystem::path& path) {
    auto text = readFile(path);
    return text ? JSONValue::tryParse(*text) : std::nullopt;
}

// Puts one blank line between the two texts and one line feed at the end: "A" and "B" give
// "A\n\nB\n".
std::string joined(std::string_view first, std::string_view second) {
    std::string out(text::trimmedEnd(first));
    out += "\n\n";
    out += text::trimmedEnd(second);
    out += '\n';
    return out;
}

// Null when the tool has no string "name". The pointer refers to the tool's own data, so it must
// not outlive or survive a change of that tool.
const std::string* toolName(const JSONValue& tool) {
    return tool.stringMember("name");
}

}  // namespace

std::filesystem::path AgentDefinition::defaultFolder() {
    return platform::Folders::resources() / "agent";
}

// Having an entry here is what makes a kind a deck stage, for load and isDeckStage alike. Prompt
// names use hyphens while raw values use underscores: deckRead reads prompts/deck-read.md but
// looks up "deck_read" in deck-stages.json.
std::optional<AgentDefinition::Stage> AgentDefinition::stage(AgentKind kind) {
    switch (kind) {
        case AgentKind::deckRead:
            return Stage{"deck-read", "medium", 16000};
        case AgentKind::deckOutline:
            return Stage{"deck-outline", "medium", 32000};
        case AgentKind::deckBuild:
            return Stage{"deck-build", "medium", 16000};
        case AgentKind::chat:
        case AgentKind::watcher:
            break;
    }
    return std::nullopt;
}

std::string AgentDefinition::prompt(const std::filesystem::path& agentFolder,
                                    std::string_view name) {
    const std::string relative = "prompts/" + std::string(name) + ".md";
    auto text = readFile(agentFolder / relative);
    // Invalid UTF-8 is reported like a missing file; an empty prompt is accepted.
    if (!text || !text::isValidUtf8(*text)) {
        throw AgentError::definitionMissing(relative);
    }
    return *text;
}

std::vector<JSONValue> AgentDefinition::toolList(const std::filesystem::path& agentFolder,
                                                 std::string_view name) {
    const std::string relative = "tools/" + std::string(name) + ".json";
    auto json = readJson(agentFolder / relative);
    // Only the root is checked: it must be an array, which may be empty, and its elements are
    // passed on as they are.
    if (!json || !json->array()) {
        throw AgentError::definitionMissing(relative);
    }
    return *json->array();
}

// quick wins over decks and deckPipeline but is ignored for other kinds than chat. decks matters
// only for chat, and deckPipeline only together with decks.
AgentDefinition AgentDefinition::load(const std::filesystem::path& agentFolder, AgentKind kind,
                                      bool decks, bool deckPipeline, bool quick) {
    if (quick && kind == AgentKind::chat) {
        return loadQuick(agentFolder);
    }
    if (auto s = stage(kind)) {
        auto stages = readJson(agentFolder / "deck-stages.json");
        // schema points into stages, so stages has to stay alive until the constructor call below
        // has copied it.
        const JSONValue* schema = stages ? stages->member(rawValue(kind)) : nullptr;
        if (!schema) {
            throw AgentError::definitionMissing("deck-stages.json's " +
                                                std::string(rawValue(kind)));
        }
        return AgentDefinition(prompt(agentFolder, s->prompt), {}, *schema, std::string(s->effort),
                               s->maxTokens);
    }
    const std::string name(rawValue(kind));
    std::string instructions = prompt(agentFolder, name);
    std::vector<JSONValue> tools = toolList(agentFolder, name);
    if (decks && kind == AgentKind::chat) {
        instructions = joined(instructions, prompt(agentFolder, "decks"));
        std::vector<JSONValue> deckTools = toolList(agentFolder, "decks");
        if (deckPipeline) {
            const std::vector<JSONValue> pipeline = toolList(agentFolder, "decks-pipeline");
            // Replaces same-named deck tools in place, keeping their order. A pipeline tool
            // without a counterpart is not added: decks [a, b] with pipeline [b2 named "b", c]
            // gives [a, b2].
            for (auto& tool : deckTools) {
                const std::string* name = toolName(tool);
                if (!name) {
                    continue;
                }
                auto match =
                    std::find_if(pipeline.begin(), pipeline.end(), [&](const JSONValue& p) {
                        const std::string* pn = toolName(p);
                        return pn && *pn == *name;
                    });
                if (match != pipeline.end()) {
                    // name points into tool, so it must not be read after this assignment.
                    tool = *match;
                }
            }
        }
        tools.insert(tools.end(), deckTools.begin(), deckTools.end());
    }
    // The empty effort lets effortFor fall back to the configured one.
    return AgentDefinition(std::move(instructions), std::move(tools), std::nullopt, std::nullopt,
                           std::nullopt);
}

AgentDefinition AgentDefinition::loadQuick(const std::filesystem::path& agentFolder) {
    const std::string chatPrompt = prompt(agentFolder, "chat");
    const std::vector<JSONValue> chatTools = toolList(agentFolder, "chat");
    auto quick = readJson(agentFolder / "quick.json");
    const JSONValue* wanted = quick ? quick->member("tools") : nullptr;
    if (!wanted || !wanted->array()) {
        throw AgentError::definitionMissing("quick.json");
    }
    std::vector<std::string> names;
    for (const auto& e : *wanted->array()) {
        if (const std::string* s = e.string()) {
            names.push_back(*s);
        }
    }
    std::vector<JSONValue> tools;
    // Walks the chat tools, so the result follows the order of tools/chat.json, not that of
    // quick.json.
    for (const auto& tool : chatTools) {
        const std::string* name = toolName(tool);
        if (name && std::find(names.begin(), names.end(), *name) != names.end()) {
            tools.push_back(tool);
        }
    }
    // Catches names without a match: three names with one misspelt find two tools, and 2 != 3
    // throws. A name listed twice in quick.json also fails if chat.json holds it once.
    if (tools.size() != names.size()) {
        throw AgentError::definitionMissing("quick.json's tools in tools/chat.json");
    }
    const std::string quickPrompt = prompt(agentFolder, "quick");
    std::optional<std::string> effort;
    if (const std::string* e = quick->stringMember("effort")) {
        effort = *e;
    }
    return AgentDefinition(joined(chatPrompt, quickPrompt), std::move(tools), std::nullopt,
                           std::move(effort), std::nullopt);
}

// The presence of a schema is what marks a deck stage here; without one, retry has no effect.
std::optional<std::string> AgentDefinition::effortFor(const std::optional<std::string>& configured,
                                                      bool retry) const {
    if (schema) {
        return retry ? std::optional<std::string>(std::string(retryEffort)) : effort;
    }
    return effort ? effort : configured;
}

}  // namespace dorediz::agent
