/*
 * Turns a report bundle into a POST body that fits the size limit and sends it below the sign-in
 * origin with a bearer token. Encoding runs on the blocking pool and upload waits for it before
 * touching the network. Network errors, timeouts, system errors and statuses outside 200 to 299
 * leave as DiagnosticsFailure, while a 2xx answer yields a receipt whatever its body holds.
 */
#include "dorediz/Support/DiagnosticsUploader.h"

#include <QNetworkReply>

#include <system_error>

#include "DoredizAgent/Transport/HTTP.h"
#include "dorediz/Support/DiagnosticsBundle.h"
#include "platform/runtime/BlockingPool.h"

namespace dorediz::support {

using Json = nlohmann::json;

DiagnosticsUploader::Body DiagnosticsUploader::encoded(const Json& bundle, const std::string& reason) {
    // Written by hand so the three keys keep this order; the JSON library sorts its objects.
    const std::string head = R"({"kind":"overlay","reason":)" + Json(reason).dump() + R"(,"bundle":)";
    // Step 0 is the whole bundle. Steps 1 to 3 each trim the full bundle again, not the previous
    // result, and the size tested includes the wrapper; exactly 524288 bytes still fits.
    for (int step = 0; step <= 3; ++step) {
        std::string text = head;
        text += (step == 0 ? bundle : DiagnosticsBundle::trimmed(bundle, step)).dump();
        text += '}';
        if (text.size() <= maxBodyBytes) {
            return {std::move(text), step};
        }
    }
    throw model::DiagnosticsFailure::tooLarge();
}

platform::Task<DiagnosticsUploader::Receipt> DiagnosticsUploader::upload(Json bundle, std::string reason,
                                                                          std::string idToken,
                                                                          Target target) {
    // Made before the co_await: g++ 12 destroys a capturing lambda made inside one twice.
    platform::Task<Body> encoding = platform::BlockingPool::shared().run(
        [bundle = std::move(bundle), reason] { return encoded(bundle, reason); });
    const Body body = co_await std::move(encoding);

    QString base = target.signInOrigin.toString(QUrl::FullyEncoded);
    while (base.endsWith('/')) {
        base.chop(1);
    }
    std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Type", "application/json"}, {"Authorization", "Bearer " + idToken}};
    // Both pointers are borrowed and used across a suspension, so what they point to has to
    // outlive the task.
    QNetworkAccessManager& manager = target.network ? *target.network : agent::HTTP::session();
    platform::Clock& clock = target.clock ? *target.clock : platform::Clock::system();
    agent::HTTP::Answer answer;
    try {
        answer = co_await agent::HTTP::exchange(manager, QUrl(base + "/api/diagnostics"),
                                                QByteArray::fromStdString(body.text), std::move(headers),
                                                agent::HTTP::Limits{timeout, timeout, maxAnswerBytes},
                                                {}, clock);
    } catch (const agent::NetworkError& e) {
        throw model::DiagnosticsFailure::transport(std::to_string(e.code()));
    } catch (const platform::TimeoutError&) {
        // A timeout gets the number of Qt's own timeout error, so both kinds read the same in the
        // failure.
        throw model::DiagnosticsFailure::transport(std::to_string(int(QNetworkReply::TimeoutError)));
    } catch (const std::system_error& e) {
        throw model::DiagnosticsFailure::transport(std::to_string(e.code().value()));
    }
    // Tested before the range check below, which would otherwise report a status of 0.
    if (answer.status == 0) {
        throw model::DiagnosticsFailure::transport("not_http");
    }
    if (answer.status < 200 || answer.status > 299) {
        throw model::DiagnosticsFailure::status(answer.status);
    }
    // With exceptions off, malformed JSON gives a discarded value that is not an object, so the
    // receipt keeps "unknown" and the size sent.
    const Json parsed = Json::parse(answer.body.constData(), answer.body.constData() + answer.body.size(),
                                    nullptr, false);
    Receipt receipt{"unknown", static_cast<std::int64_t>(body.text.size())};
    if (parsed.is_object()) {
        if (const auto object = parsed.find("object"); object != parsed.end() && object->is_string()) {
            receipt.object = object->get<std::string>();
        }
    }
    co_return receipt;
}

}  // namespace dorediz::support
