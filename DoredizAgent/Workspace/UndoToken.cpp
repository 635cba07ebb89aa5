/*
 * Makes undo tokens and moves them to and from JSON. Reading is stricter than it is for unknown
 * keys: a known key of the wrong type rejects the whole token, while an optional key that is null
 * counts as absent.
 */
#include "DoredizAgent/Workspace/UndoToken.h"

namespace dorediz::agent {

// The fields follow declaration order: no deck, existed false, style true; file keeps its empty
// default.
UndoToken UndoToken::styleSnapshot(std::string id) {
    return UndoToken{std::move(id), ".style", std::nullopt, false, true};
}

JSONValue UndoToken::json() const {
    JSONValue::Object o;
    o["id"] = id;
    o["cueID"] = cueID;
    if (deckID) {
        o["deckID"] = *deckID;
    }
    o["existed"] = existed;
    // Left out when false, which fromJSON reads back as false, so a token survives the round trip
    // unchanged.
    if (style) {
        o["style"] = true;
    }
    if (file) {
        o["file"] = *file;
    }
    return JSONValue(std::move(o));
}

std::optional<UndoToken> UndoToken::fromJSON(const JSONValue& value) {
    if (!value.object()) {
        return std::nullopt;
    }
    const JSONValue* id = value.member("id");
    const JSONValue* cueID = value.member("cueID");
    const JSONValue* existed = value.member("existed");
    if (!id || !id->string() || !cueID || !cueID->string() || !existed || !existed->boolean()) {
        return std::nullopt;
    }
    // Starts from a plain cue token; the optional keys below turn it into another kind.
    UndoToken out{*id->string(), *cueID->string(), std::nullopt, *existed->boolean(), false};
    if (const JSONValue* deck = value.member("deckID"); deck && !deck->isNull()) {
        if (!deck->string()) {
            return std::nullopt;
        }
        out.deckID = *deck->string();
    }
    if (const JSONValue* style = value.member("style"); style && !style->isNull()) {
        if (!style->boolean()) {
            return std::nullopt;
        }
        out.style = *style->boolean();
    }
    if (const JSONValue* file = value.member("file"); file && !file->isNull()) {
        if (!file->string()) {
            return std::nullopt;
        }
        out.file = *file->string();
    }
    return out;
}

}  // namespace dorediz::agent
