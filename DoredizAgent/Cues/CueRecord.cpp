/*
 * Turns a cue record into a JSON object and back, and holds the rule for cue ids. Reading goes
 * through small typed lookups: the required ones give null or an empty optional for a missing key,
 * the optional ones report success and fill their field only when a value is there. fromJSON
 * gathers the required values before it builds a record, then fills the optional fields in place,
 * so a failure at any point returns nothing. It does not apply the id rule; a caller that depends
 * on a valid id has to ask isValidID.
 */
#include "DoredizAgent/Cues/CueRecord.h"

#include <utility>

#include "platform/system/Iso8601.h"

namespace dorediz::agent {

namespace {

// A required member of the wanted type, or nothing.
const std::string* requiredString(const JSONValue::Object& o, const char* key) {
    // The pointer comes from the value held in the object, so it is to be used only while that
    // object lives.
    auto it = o.find(key);
    return it == o.end() ? nullptr : it->second.string();
}

std::optional<std::int64_t> requiredInteger(const JSONValue::Object& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() ? std::nullopt : it->second.wholeInteger();
}

std::optional<CueRecord::Date> requiredDate(const JSONValue::Object& o, const char* key) {
    const std::string* text = requiredString(o, key);
    return text ? platform::parseInternetDateTimeClamped(*text) : std::nullopt;
}

// Optional members: absent or null leave the field empty (true); a wrong type fails (false).
bool optionalString(const JSONValue::Object& o, const char* key, std::optional<std::string>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->second.isNull()) {
        return true;
    }
    if (const std::string* s = it->second.string()) {
        out = *s;
        return true;
    }
    return false;
}

bool optionalInteger(const JSONValue::Object& o, const char* key,
                     std::optional<std::int64_t>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->second.isNull()) {
        return true;
    }
    // The field is assigned before it is tested, so a value of the wrong type leaves it empty and
    // fails the read.
    out = it->second.wholeInteger();
    return out.has_value();
}

bool optionalNumber(const JSONValue::Object& o, const char* key, std::optional<double>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->second.isNull()) {
        return true;
    }
    out = it->second.number();
    return out.has_value();
}

}  // namespace

CueRecord::CueRecord(std::string id, std::string name, std::string summary, std::int64_t x,
                     std::int64_t y, bool visible, std::optional<std::string> source,
                     std::optional<std::string> liveTask, Date createdAt, Date updatedAt)
    : id(std::move(id)),
      name(std::move(name)),
      summary(std::move(summary)),
      x(x),
      y(y),
      visible(visible),
      source(std::move(source)),
      liveTask(std::move(liveTask)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

bool CueRecord::isValidIDCharacter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool CueRecord::isValidID(std::string_view id) {
    // Every allowed character is one ASCII byte, so bytes count characters here: anything
    // whose byte and character counts differ fails the character rule anyway.
    if (id.empty() || id.size() > maxIDLength) {
        return false;
    }
    for (char c : id) {
        // The cast keeps a byte of 128 or above between 128 and 255 whether or not char is signed,
        // so it fails the character rule.
        if (!isValidIDCharacter(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    // front() needs the emptiness check above. "-a" is refused here, while "a-" passes.
    return id.front() != '-';
}

JSONValue CueRecord::json() const {
    JSONValue::Object o;
    o["id"] = id;
    o["name"] = name;
    o["summary"] = summary;
    o["x"] = x;
    o["y"] = y;
    o["visible"] = visible;
    if (source) {
        o["source"] = *source;
    }
    if (liveTask) {
        o["liveTask"] = *liveTask;
    }
    if (scale) {
        o["scale"] = *scale;
    }
    if (width) {
        o["width"] = *width;
    }
    if (height) {
        o["height"] = *height;
    }
    o["createdAt"] = platform::formatInternetDateTime(createdAt);
    o["updatedAt"] = platform::formatInternetDateTime(updatedAt);
    return JSONValue(std::move(o));
}

std::optional<CueRecord> CueRecord::fromJSON(const JSONValue& value) {
    const JSONValue::Object* o = value.object();
    if (!o) {
        return std::nullopt;
    }
    const std::string* id = requiredString(*o, "id");
    const std::string* name = requiredString(*o, "name");
    const std::string* summary = requiredString(*o, "summary");
    const auto x = requiredInteger(*o, "x");
    const auto y = requiredInteger(*o, "y");
    const auto visible =
        value.member("visible") ? value.member("visible")->boolean() : std::nullopt;
    const auto createdAt = requiredDate(*o, "createdAt");
    const auto updatedAt = requiredDate(*o, "updatedAt");
    // These tests ask whether a value is present, not what it is: an x of 0 and a visible of false
    // both pass.
    if (!id || !name || !summary || !x || !y || !visible || !createdAt || !updatedAt) {
        return std::nullopt;
    }
    // Each dereference relies on the check above. source and liveTask start empty and are filled
    // below.
    CueRecord record(*id, *name, *summary, *x, *y, *visible, std::nullopt, std::nullopt, *createdAt,
                     *updatedAt);
    if (!optionalString(*o, "source", record.source) ||
        !optionalString(*o, "liveTask", record.liveTask) ||
        !optionalNumber(*o, "scale", record.scale) || !optionalInteger(*o, "width", record.width) ||
        !optionalInteger(*o, "height", record.height)) {
        return std::nullopt;
    }
    return record;
}

}  // namespace dorediz::agent
