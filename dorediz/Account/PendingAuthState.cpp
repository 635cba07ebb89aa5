#include "dorediz/Account/PendingAuthState.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::account {

std::optional<PendingAuthState> PendingAuthStateStore::read() const {
    const auto data = defaults_.getData(key_);
    if (!data) {
        return std::nullopt;
    }
    const auto value = agent::JSONValue::tryParse(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!value || !value->object()) {
        return std::nullopt;
    }
    const std::string* state = value->member("state") ? value->member("state")->string() : nullptr;
    const std::string* provider =
        value->member("provider") ? value->member("provider")->string() : nullptr;
    const agent::JSONValue* createdAt = value->member("createdAt");
    if (!state || !provider || !createdAt || !createdAt->number()) {
        return std::nullopt;
    }
    return PendingAuthState{*state, *provider, fromReferenceSeconds(*createdAt->number())};
}

void PendingAuthStateStore::save(const PendingAuthState& record) {
    const double created = referenceSeconds(record.createdAt);
    if (!std::isfinite(created)) {
        return;
    }
    const nlohmann::json object = {
        {"state", record.state}, {"provider", record.provider}, {"createdAt", created}};
    const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    defaults_.set(key_, platform::Defaults::Data(text.begin(), text.end()));
}

void PendingAuthStateStore::remove() {
    defaults_.remove(key_);
}

}  // namespace dorediz::account
