#include "DoredizAgent/Google/GoogleClient.h"

#include <algorithm>
#include <charconv>

#include "DoredizAgent/Text/Numbers.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Task;

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

// A size as Drive sends it: decimal digits with an optional sign and nothing else.
std::optional<std::int64_t> sizeText(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(),
                                     [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const std::string signedText = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    const auto [end, ec] =
        std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (ec != std::errc() || end != signedText.data() + signedText.size()) {
        return std::nullopt;
    }
    return value;
}

Task<GoogleResponse> sendWith(GoogleClient client, std::string url, bool authorized,
                              CancelToken cancel, std::optional<std::int64_t> maxBodyBytes) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (url.empty() || !parsed.isValid() || parsed.scheme().isEmpty() ||
        parsed.host().isEmpty()) {
        throw GoogleAPIError::badResponse("a valid URL");
    }
    GoogleRequest request;
    request.url = parsed;
    if (authorized) {
        request.headers.emplace_back("Authorization", "Bearer " + client.accessToken);
    }
    request.maxBodyBytes = maxBodyBytes;
    request.cancel = std::move(cancel);
    co_return co_await client.fetch(std::move(request));
}

Task<JSONValue> getJSONWith(GoogleClient client, std::string url, std::string file,
                            CancelToken cancel) {
    const GoogleResponse answer = co_await client.send(std::move(url), true, std::move(cancel));
    if (auto failure = GoogleClient::error(answer.status, answer.body, file)) {
        throw *failure;
    }
    auto value = JSONValue::tryParse(answer.body);
    if (!value || !value->object()) {
        throw GoogleAPIError::badResponse("a JSON object");
    }
    co_return std::move(*value);
}

Task<GoogleFile> fileWith(GoogleClient client, std::string url, std::string id,
                          CancelToken cancel) {
    const JSONValue answer = co_await client.getJSON(std::move(url), id, std::move(cancel));
    const std::string* mime = answer.stringMember("mimeType");
    if (!mime) {
        throw GoogleAPIError::badResponse("mimeType");
    }
    std::optional<std::int64_t> size;
    if (const JSONValue* member = answer.member("size")) {
        if (const std::string* text = member->string()) {
            size = sizeText(*text);
        } else if (auto number = member->number()) {
            size = text::checkedInt64(*number);
        }
    }
    const std::string* answeredID = answer.stringMember("id");
    const std::string* name = answer.stringMember("name");
    co_return GoogleFile(answeredID ? *answeredID : id, name ? *name : std::string(), *mime, size);
}

Task<std::string> mediaWith(GoogleClient client, std::string url, std::string id,
                            CancelToken cancel, std::optional<std::int64_t> maxBodyBytes) {
    GoogleResponse answer = co_await client.send(std::move(url), true, std::move(cancel),
                                                 maxBodyBytes);
    if (auto failure = GoogleClient::error(answer.status, answer.body, id)) {
        throw *failure;
    }
    co_return std::move(answer.body);
}

Task<std::string> exportWith(GoogleClient client, std::string url, std::string linksURL,
                             std::string id, std::string mime, CancelToken cancel) {
    GoogleResponse answer = co_await client.send(std::move(url), true, cancel);
    if (answer.status == 403) {
        const auto why = GoogleClient::reasons(answer.body);
        if (std::find(why.begin(), why.end(), "exportSizeLimitExceeded") != why.end()) {
            const JSONValue links = co_await client.getJSON(std::move(linksURL), id, cancel);
            const JSONValue* table = links.member("exportLinks");
            const std::string* link = table && table->object() ? table->stringMember(mime)
                                                                : nullptr;
            // The token goes only to Google: a link elsewhere counts as no link.
            if (!link || !client.hosts.isGoogle(QUrl(QString::fromStdString(*link),
                                                     QUrl::StrictMode))) {
                throw GoogleAPIError::badResponse("exportLinks");
            }
            answer = co_await client.send(*link, true, cancel);
        }
    }
    if (auto failure = GoogleClient::error(answer.status, answer.body, id)) {
        throw *failure;
    }
    co_return std::move(answer.body);
}

Task<std::string> pptxWith(GoogleClient client, GoogleFile file, CancelToken cancel) {
    std::string bytes;
    if (file.kind == GoogleFile::Kind::slides) {
        bytes = co_await client.exportAs(file, std::string(GoogleClient::pptxMime), cancel);
    } else if (file.kind == GoogleFile::Kind::pptx) {
        bytes = co_await client.media(file, cancel);
    } else {
        throw GoogleAPIError::notAPresentation(file.mimeType);
    }
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != 'K') {
        throw GoogleAPIError::badResponse("a .pptx");
    }
    co_return bytes;
}

std::string lineBreaksAsSpaces(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else if (text[i] == '\r' || text[i] == '\n') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

Task<GoogleDownload> downloadWith(GoogleClient client, GoogleFile file,
                                  std::set<std::string> taken, CancelToken cancel) {
    using Kind = GoogleFile::Kind;
    switch (file.kind) {
        case Kind::slides:
        case Kind::pptx: {
            std::string bytes = co_await client.pptx(file, cancel);
            const std::string name =
                GoogleFile::free(file.stem("pptx", "Presentation"), "pptx", taken, false) +
                ".pptx";
            co_return GoogleDownload{name, std::move(bytes), {}, file.kind};
        }
        case Kind::doc: {
            const std::string bytes = co_await client.exportAs(file, "text/markdown", cancel);
            if (!text::isValidUtf8(bytes)) {
                throw GoogleAPIError::badResponse("UTF-8 Markdown");
            }
            const std::string chosen =
                GoogleFile::free(file.stem("md", "File"), "md", taken, /*pictures=*/true);
            auto [markdown, pictures] = GoogleClient::extractPictures(bytes, chosen);
            if (!pictures.empty()) {
                markdown = "> From the Google Doc \"" + lineBreaksAsSpaces(file.name) +
                           "\". Its pictures are files in dorediz, under the names linked "
                           "here.\n\n" +
                           markdown;
            }
            co_return GoogleDownload{chosen + ".md", std::move(markdown), std::move(pictures),
                                     Kind::doc};
        }
        case Kind::pdf:
        case Kind::image:
        case Kind::text: {
            const auto ext = file.storedExtension();
            if (!ext) {
                throw GoogleAPIError::unsupported(file.mimeType);
            }
            if (file.size && *file.size > GoogleClient::sizeLimit) {
                throw GoogleAPIError::tooLarge(file.name);
            }
            std::string bytes;
            try {
                bytes = co_await client.media(file, cancel, GoogleClient::sizeLimit);
            } catch (const GoogleBodyTooLarge&) {
                throw GoogleAPIError::tooLarge(file.name);
            }
            if (file.kind == Kind::text && !text::isValidUtf8(bytes)) {
                throw GoogleAPIError::unsupported(file.mimeType);
            }
            const std::string name =
                GoogleFile::free(file.stem(*ext, "File"), *ext, taken, false) + "." + *ext;
            co_return GoogleDownload{name, std::move(bytes), {}, file.kind};
        }
        case Kind::sheet: {
            std::string markdown = co_await client.sheetMarkdown(file, cancel);
            const std::string name =
                GoogleFile::free(file.stem("md", "File"), "md", taken, false) + ".md";
            co_return GoogleDownload{name, std::move(markdown), {}, Kind::sheet};
        }
        case Kind::other:
            break;
    }
    throw GoogleAPIError::unsupported(file.mimeType);
}

}  // namespace

GoogleClient::GoogleClient(std::string accessToken, GoogleFetch fetch)
    : accessToken(std::move(accessToken)), fetch(std::move(fetch)) {}

GoogleFetch& GoogleClient::urlSession() {
    static GoogleFetch shared = GoogleTransport::fetch();
    return shared;
}

std::string GoogleClient::encoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string GoogleClient::driveURL(std::string_view id, std::string_view query) const {
    return hosts.drive + "/drive/v3/files/" + encoded(id) + std::string(query);
}

Task<GoogleResponse> GoogleClient::send(std::string url, bool authorized, CancelToken cancel,
                                        std::optional<std::int64_t> maxBodyBytes) const {
    return sendWith(*this, std::move(url), authorized, std::move(cancel), maxBodyBytes);
}

Task<JSONValue> GoogleClient::getJSON(std::string url, std::string file,
                                      CancelToken cancel) const {
    return getJSONWith(*this, std::move(url), std::move(file), std::move(cancel));
}

std::optional<GoogleAPIError> GoogleClient::error(int status, std::string_view body,
                                                  std::string_view file) {
    if (status >= 200 && status <= 299) {
        return std::nullopt;
    }
    if (status == 429) {
        return GoogleAPIError::rateLimited();
    }
    if (status == 403) {
        const auto why = reasons(body);
        const bool limited = std::any_of(why.begin(), why.end(), [](const std::string& r) {
            return r == "rateLimitExceeded" || r == "userRateLimitExceeded";
        });
        return limited ? GoogleAPIError::rateLimited() : GoogleAPIError::noAccess(std::string(file));
    }
    if (status == 401) {
        return GoogleAPIError::unauthorized();
    }
    if (status == 404) {
        return GoogleAPIError::noAccess(std::string(file));
    }
    std::string message;
    if (auto value = JSONValue::tryParse(body)) {
        if (const JSONValue* inner = value->member("error"); inner && inner->object()) {
            if (const std::string* text = inner->stringMember("message")) {
                message = *text;
            }
        }
    }
    return GoogleAPIError::http(status, std::move(message));
}

std::vector<std::string> GoogleClient::reasons(std::string_view body) {
    std::vector<std::string> out;
    const auto value = JSONValue::tryParse(body);
    if (!value) {
        return out;
    }
    const JSONValue* inner = value->member("error");
    const JSONValue* list = inner ? inner->member("errors") : nullptr;
    if (!list || !list->array()) {
        return out;
    }
    for (const JSONValue& entry : *list->array()) {
        if (const std::string* reason = entry.stringMember("reason")) {
            out.push_back(*reason);
        }
    }
    return out;
}

Task<GoogleFile> GoogleClient::file(std::string id, CancelToken cancel) const {
    std::string url = driveURL(id, "?fields=id,name,mimeType,size&supportsAllDrives=true");
    return fileWith(*this, std::move(url), std::move(id), std::move(cancel));
}

Task<std::string> GoogleClient::media(GoogleFile file, CancelToken cancel,
                                      std::optional<std::int64_t> maxBodyBytes) const {
    std::string url = driveURL(file.id, "?alt=media&supportsAllDrives=true");
    return mediaWith(*this, std::move(url), file.id, std::move(cancel), maxBodyBytes);
}

Task<std::string> GoogleClient::exportAs(GoogleFile file, std::string mime,
                                         CancelToken cancel) const {
    std::string url = driveURL(file.id, "/export?mimeType=" + encoded(mime));
    std::string links = driveURL(file.id, "?fields=exportLinks&supportsAllDrives=true");
    return exportWith(*this, std::move(url), std::move(links), file.id, std::move(mime),
                      std::move(cancel));
}

Task<std::string> GoogleClient::pptx(GoogleFile file, CancelToken cancel) const {
    return pptxWith(*this, std::move(file), std::move(cancel));
}

Task<GoogleDownload> GoogleClient::download(GoogleFile file, std::set<std::string> taken,
                                            CancelToken cancel) const {
    return downloadWith(*this, std::move(file), std::move(taken), std::move(cancel));
}

}  // namespace dorediz::agent
