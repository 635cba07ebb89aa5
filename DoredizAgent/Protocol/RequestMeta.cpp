/*
 * Condenses attachments and interview turns into the small records of the request's meta, and
 * writes the whole as a JSON object. The digest constructor reads an attachment's content once to
 * measure and hash it; json() then works from the stored fields alone.
 */
#include "DoredizAgent/Protocol/RequestMeta.h"

#include "DoredizAgent/Text/Sha256.h"

namespace dorediz::agent {

namespace {

// Merges several lambdas into one callable, so that std::visit picks the one for the type held. An
// alternative without a matching lambda fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

JSONValue optionalText(const std::optional<std::string>& s) {
    return s ? JSONValue(*s) : JSONValue(nullptr);
}

}  // namespace

RequestMeta::AttachmentDigest::AttachmentDigest(const Attachment& attachment)
    : name(attachment.name) {
    // The parameter hides the member of the same name, hence this->bytes.
    auto digest = [this](std::string k, std::string_view bytes) {
        kind = std::move(k);
        this->bytes = static_cast<std::int64_t>(bytes.size());
        sha256 = text::sha256Hex(bytes);
    };
    // Borrows the vector's bytes without copying them; the view is used only while the attachment
    // is alive.
    auto view = [](const std::vector<std::uint8_t>& b) {
        return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    };
    std::visit(Overloaded{
                   [&](const Attachment::Text& t) { digest("text", t.text); },
                   [&](const Attachment::Image& i) { digest("image", view(i.bytes)); },
                   [&](const Attachment::Pdf& p) { digest("pdf", view(p.bytes)); },
                   [&](const Attachment::Deck& d) { digest("pptx", d.text); },
               },
               attachment.content);
}

RequestMeta::Interview::Interview(const CallInterview::Turn& turn)
    : id(turn.id), goal(CallInterview::name(turn.goal)), answer(turn.number) {}

// "selected" and "call" are written as null when absent, and "attachments" as an array even when
// empty. "pasted", "interview" and "app" are left out altogether, so a reader must tell a null
// from a missing key.
JSONValue RequestMeta::json() const {
    using O = JSONValue::Object;
    O out{
        {"turn", turn},
        {"seq", seq},
        {"selected", optionalText(selected)},
        {"traces", context.traces},
    };
    out["call"] = call ? JSONValue(O{{"live", call->live},
                                     {"listening", call->listening},
                                     {"consumer", optionalText(call->consumer)}})
                       : JSONValue(nullptr);
    JSONValue::Array digests;
    for (const auto& a : attachments) {
        digests.emplace_back(
            O{{"name", a.name}, {"kind", a.kind}, {"bytes", a.bytes}, {"sha256", a.sha256}});
    }
    out["attachments"] = std::move(digests);
    if (pasted) {
        JSONValue::Array kinds(pasted->kinds.begin(), pasted->kinds.end());
        out["pasted"] = O{{"chars", pasted->chars},
                          {"urls", pasted->urls},
                          {"kinds", std::move(kinds)},
                          {"correction", pasted->correction}};
    }
    if (interview) {
        out["interview"] =
            O{{"id", interview->id}, {"goal", interview->goal}, {"answer", interview->answer}};
    }
    if (context.app) {
        out["app"] = O{{"version", context.app->version},
                       {"build", context.app->build},
                       {"channel", context.app->channel}};
    }
    return out;
}

}  // namespace dorediz::agent
