#include "dorediz/Connect/ConnectionsModel.h"

#include <algorithm>

#include "DoredizAgent/Text/Utf8.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "dorediz/Account/AccountError.h"
#include "platform/runtime/CancelToken.h"
#include "platform/system/Iso8601.h"

namespace dorediz::model {

using agent::HTTP;
using agent::JSONValue;
using platform::Task;

ConnectionsModel::ConnectionsModel(Environment environment)
    : backend_(environment.backend ? environment.backend : &account::DoredizBackend::shared()),
      network_(environment.network),
      clock_(environment.clock ? environment.clock : &platform::Clock::system()) {}

ConnectionsModel::~ConnectionsModel() = default;

Task<JSONValue::Object> ConnectionsModel::post(JSONValue::Object body, TokenProvider token) {
    const auto guard = lifetime_.guard();
    const QUrl url = backend_->backendURL(path);
    QNetworkAccessManager& manager = network_ ? *network_ : HTTP::session();
    platform::Clock& clock = *clock_;

    auto tokenTask = token();
    const std::string idToken = co_await std::move(tokenTask);
    if (!guard) {
        throw platform::CancelledError();
    }
    QByteArray bytes = HTTP::jsonBytes(JSONValue(std::move(body)));
    if (bytes.isEmpty()) {
        throw account::AccountError::unexpectedResponse("the request could not be written");
    }
    auto exchange = HTTP::exchange(
        manager, url, std::move(bytes),
        {{"Authorization", "Bearer " + idToken}, {"Content-Type", "application/json"}},
        HTTP::Limits{requestTimeout, HTTP::resourceTimeout, maxAnswerBytes}, {}, clock);
    const HTTP::Answer answer = co_await std::move(exchange);
    const std::string_view text(answer.body.constData(), static_cast<std::size_t>(answer.body.size()));
    if (answer.status < 200 || answer.status > 299) {
        std::optional<std::string> detail;
        if (text::isValidUtf8(text)) {
            detail = HTTP::errorText(answer.body);
        }
        throw account::AccountError::httpStatus(answer.status, std::move(detail));
    }
    std::optional<JSONValue> parsed = JSONValue::tryParse(text);
    if (!parsed) {
        throw account::AccountError::unexpectedResponse("the connections reply is not JSON");
    }
    if (const JSONValue::Object* object = parsed->object()) {
        co_return *object;
    }
    co_return JSONValue::Object{};
}

Task<void> ConnectionsModel::load(TokenProvider token) {
    const auto guard = lifetime_.guard();
    if (state().kind != State::Kind::loaded) {
        state.set(State::loading());
    }
    std::optional<std::vector<Connection>> list;
    try {
        auto request = post(JSONValue::Object{{"op", JSONValue(std::string("list"))}}, std::move(token));
        const JSONValue::Object reply = co_await std::move(request);
        list = connections(reply);
    } catch (...) {
    }
    if (!guard) {
        co_return;
    }
    state.set(list ? State::loaded(std::move(*list)) : State::failed(loadFailure));
}

Task<void> ConnectionsModel::revoke(Connection connection, TokenProvider token) {
    const auto guard = lifetime_.guard();
    std::set<std::string> inFlight = revoking();
    inFlight.insert(connection.id);
    revoking.set(std::move(inFlight));

    bool done = false;
    try {
        auto request = post(JSONValue::Object{{"op", JSONValue(std::string("revoke"))}, {"id", JSONValue(connection.id)}},
                            token);
        co_await std::move(request);
        done = true;
    } catch (const account::AccountError& error) {
        done = error.kind() == account::AccountError::Kind::httpStatus && error.status() == 404;
    } catch (...) {
    }
    if (!guard) {
        co_return;
    }
    if (done) {
        auto reload = load(std::move(token));
        co_await std::move(reload);
        if (!guard) {
            co_return;
        }
    } else {
        state.set(State::failed(revokeFailure(connection.client)));
    }
    std::set<std::string> left = revoking();
    left.erase(connection.id);
    revoking.set(std::move(left));
}

std::vector<ConnectionsModel::Connection> ConnectionsModel::connections(const JSONValue::Object& reply) {
    std::vector<Connection> out;
    const auto entries = reply.find("connections");
    const JSONValue::Array* list = entries == reply.end() ? nullptr : entries->second.array();
    if (!list || !std::all_of(list->begin(), list->end(), [](const JSONValue& v) { return v.object(); })) {
        return out;
    }
    out.reserve(list->size());
    for (const JSONValue& entry : *list) {
        const std::string* id = entry.stringMember("id");
        if (!id) {
            continue;
        }
        const std::string* client = entry.stringMember("client");
        out.push_back({*id, client ? *client : std::string(unnamedClient), date(entry.member("createdAt"))});
    }
    return out;
}

std::optional<platform::Clock::WallTime> ConnectionsModel::date(const JSONValue* value) {
    const std::string* text = value ? value->string() : nullptr;
    if (!text) {
        return std::nullopt;
    }
    if (auto precise = platform::parseInternetDateTimeWithFraction(*text)) {
        return precise;
    }
    return platform::parseInternetDateTime(*text);
}

std::string ConnectionsModel::revokeFailure(const std::string& client) {
    return client + " could not be disconnected. Try again.";
}

namespace {

// A coroutine of its own with its argument by value: the provider outlives the page that made
// it, the account service does not.
platform::Task<std::string> validToken(account::AccountService* service) {
    auto session = service->validSession();
    const account::AuthSession valid = co_await std::move(session);
    co_return valid.idToken;
}

}  // namespace

ConnectionsModel::TokenProvider ConnectionsModel::sessionToken(account::AccountService& service) {
    return [service = &service] { return validToken(service); };
}

}  // namespace dorediz::model
