/*
 * Looks up one tool argument by key and hands it back as the JSON type asked for. Each typed
 * getter goes through value(), and whole() goes through number(), so a missing key, a wrong type
 * and arguments that are no object all come out as null or an empty optional.
 */
#include "DoredizAgent/Tools/ToolArguments.h"

#include "DoredizAgent/Text/Numbers.h"

namespace dorediz::agent {

ToolArguments::NotWhole::NotWhole(std::string_view key)
    : std::runtime_error(std::string(key) + " must be a whole number.") {}

const JSONValue* ToolArguments::value(std::string_view key) const {
    if (object_ == nullptr) {
        return nullptr;
    }
    const auto found = object_->find(std::string(key));
    // The pointer leads into the arguments' own object, so it holds only while they stay alive and
    // unchanged.
    return found == object_->end() ? nullptr : &found->second;
}

const std::string* ToolArguments::text(std::string_view key) const {
    const JSONValue* v = value(key);
    return v == nullptr ? nullptr : v->string();
}

std::optional<double> ToolArguments::number(std::string_view key) const {
    const JSONValue* v = value(key);
    return v == nullptr ? std::nullopt : v->number();
}

const JSONValue::Array* ToolArguments::array(std::string_view key) const {
    const JSONValue* v = value(key);
    return v == nullptr ? nullptr : v->array();
}

std::optional<std::int64_t> ToolArguments::whole(std::string_view key) const {
    const std::optional<double> n = number(key);
    if (!n) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> cut = text::checkedInt64(*n);
    if (!cut) {
        throw NotWhole(key);
    }
    return cut;
}

}  // namespace dorediz::agent
