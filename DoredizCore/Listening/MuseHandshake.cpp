/*
 * Builds the opening message of a speech stream as JSON text and maps the modes to and from their
 * wire names. json() writes the object by hand, so a new member must be put at its sorted place;
 * each variable text goes through appendString, whose exception leaves the caller with no partial
 * message.
 */
#include "DoredizCore/Listening/MuseHandshake.h"


#include "DoredizCore/Control/JsonText.h"
#include "DoredizCore/Listening/SpeechText.h"

namespace dorediz::core {

namespace {

constexpr std::string_view kBearer = "Bearer ";

void appendString(std::string& out, std::string_view text) {
    // Checked before writing, so invalid bytes never reach the output.
    if (!isValidUtf8(text))
        throw MuseJsonError("text is not valid UTF-8");
    writeJsonString(out, text);
}

void appendStrings(std::string& out, const std::vector<std::string>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += ',';
        appendString(out, list[i]);
    }
    out += ']';
}

}  // namespace

std::string_view rawValue(MuseMode mode) {
    switch (mode) {
        case MuseMode::pushToTalk:
            return "PUSH_TO_TALK";
        case MuseMode::endpointing:
            return "ENDPOINTING";
        case MuseMode::diarization:
            return "DIARIZATION";
    }
    return "ENDPOINTING";
}

std::optional<MuseMode> museModeFromRaw(std::string_view raw) {
    // The match is exact, including case, and a mode missing from this list cannot be parsed.
    for (auto mode : {MuseMode::pushToTalk, MuseMode::endpointing, MuseMode::diarization}) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

std::string_view MuseHandshake::audioEncoding() const {
    return sampleRate == 24000 ? "PCM_24KHZ" : "PCM_16KHZ";
}

std::string MuseHandshake::json() const {
    // Members in sorted key order; the empty hint lists are left out altogether.
    std::string out = "{\"audioEncoding\":";
    appendString(out, audioEncoding());
    out += ",\"authorization\":{\"accessToken\":";
    // The prefix is added only when absent: "abc" becomes "Bearer abc", and "Bearer abc" stays as
    // it is.
    const bool bearer = std::string_view(accessToken).substr(0, kBearer.size()) == kBearer;
    appendString(out, bearer ? accessToken : std::string(kBearer) + accessToken);
    out += "},\"emitAudioProgress\":false";
    if (!keywords.empty()) {
        out += ",\"keywords\":";
        appendStrings(out, keywords);
    }
    if (!languageBias.empty()) {
        out += ",\"languageBias\":";
        appendStrings(out, languageBias);
    }
    out += ",\"mode\":";
    appendString(out, rawValue(mode));
    out += ",\"model\":";
    appendString(out, model);
    out += ",\"partialMode\":\"CUMULATIVE\"}";
    return out;
}

}  // namespace dorediz::core
