/*
 * Turns archive files into signed feed items and serves both, with a chosen fault built in, over
 * TLS. Publishing reads, hashes and signs an archive once and stores the finished item, so a wrong
 * digest or a wrong or absent signature is fixed at that moment; the faults of status, body,
 * length and pace are applied later, as the HTTP handlers answer. Handlers run on the server's
 * threads and share the published list, the request log and the pause with the public methods
 * under one mutex. That mutex is not recursive, so code holding it must not call a method that
 * locks it again. Publishing needs the running server, since item URLs contain its port.
 */
#include "tools/update-standin/UpdateStandin.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tools/standin-support/ServingThread.h"

namespace dorediz::tools {

using json = nlohmann::json;

namespace {

std::string base64(const unsigned char* bytes, std::size_t length) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes: a 64-byte signature needs 22 groups, so 89. The returned count, here
    // 88, leaves the NUL out, and the resize drops it.
    std::string text(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(length));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::string sha256Hex(const std::string& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xaf becomes "af", and the 32 bytes of a SHA-256 become 64
        // lower-case digits.
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0xf];
    }
    return text;
}

// Gives an empty string when OpenSSL cannot write the key. The private form is written without a
// passphrase, so readPrivateKey can read it back unprompted.
std::string pemOf(EVP_PKEY* key, bool privatePart) {
    BIO* bio = BIO_new(BIO_s_mem());
    const int ok = privatePart ? PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr)
                               : PEM_write_bio_PUBKEY(bio, key);
    std::string text;
    if (ok == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        // The data still belongs to the BIO, so it has to be copied before BIO_free.
        text.assign(data, static_cast<std::size_t>(length));
    }
    BIO_free(bio);
    return text;
}

// The caller owns the returned key and frees it with EVP_PKEY_free; null means the text held no
// readable private key. The BIO reads straight from `pem` without copying it.
EVP_PKEY* readPrivateKey(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

// The version becomes part of a URL, so the characters allowed here are those the archive route
// matches. "1.4-beta_2" passes; "", ".4", "1/4" and anything over 64 characters do not.
bool versionUsable(const std::string& version) {
    if (version.empty() || version.size() > 64 || version.front() == '.') {
        return false;
    }
    for (const char c : version) {
        // std::isalnum is undefined for negative values, which a plain char can hold, hence the
        // cast.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

}  // namespace

// The handlers keep a reference to the owner, so this must be destroyed before the owner's mutex
// and lists are. `serving` is declared after `server` and so is destroyed first, while the server
// it was given still exists.
struct UpdateStandin::Server {
    httplib::SSLServer server;
    std::unique_ptr<ServingThread> serving;
    int port = 0;

    Server(const TestAuthority& authority, UpdateStandin& owner, int wanted)
        : server(authority.serverCertificate(), authority.serverKey()) {
        if (!server.is_valid()) {
            throw std::runtime_error("update stand-in TLS server could not start");
        }
        // Runs before routing, so paths that end in 404 are logged too, and the answer of
        // /__requests includes the request that asked for it. Unhandled passes the request on to
        // its route.
        server.set_pre_routing_handler([&owner](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(owner.mutex_);
            owner.requests_.push_back({{"method", req.method}, {"path", req.path}});
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.Get("/feed.json", [&owner](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(owner.mutex_);
            // The newest publish alone decides how the feed answers: after a "500" publish the
            // feed fails until another publish without that fault follows. The faults not tested
            // below leave the feed itself well-formed.
            const Fault fault = owner.published_.empty() ? Fault::none : owner.published_.back().publish.fault;
            if (fault == Fault::status500) {
                res.status = 500;
                res.set_content("{\"error\": \"feed unavailable\"}", "application/json");
                return;
            }
            if (fault == Fault::notJSON) {
                res.set_content("<html>not a feed</html>", "text/html");
                return;
            }
            // The list is built here because feed() would lock the mutex this handler already
            // holds.
            json items = json::array();
            for (const Published& published : owner.published_) {
                items.push_back(published.item);
            }
            res.set_content(json{{"items", items}}.dump(), "application/json");
        });
        // The group takes in everything before the final ".tar", dots included:
        // /archives/1.4.2.tar asks for version "1.4.2".
        server.Get(R"(/archives/([A-Za-z0-9._-]+)\.tar)", [&owner](const httplib::Request& req, httplib::Response& res) {
            std::shared_ptr<const std::string> bytes;
            Fault fault = Fault::none;
            std::chrono::milliseconds pause{};
            {
                std::lock_guard lock(owner.mutex_);
                for (const Published& published : owner.published_) {
                    if (published.publish.version == req.matches[1].str()) {
                        // There is no break, so when a version was published twice the later
                        // archive and its fault win. The bytes are copied because they are sent
                        // after the lock is gone, when another publish may have moved the list's
                        // elements.
                        bytes = std::make_shared<const std::string>(published.bytes);
                        fault = published.publish.fault;
                    }
                }
                pause = owner.slowPause_;
            }
            if (!bytes) {
                res.status = 404;
                return;
            }
            const std::size_t piece = fault == Fault::slow ? 16 * 1024 : 256 * 1024;
            // The full size is still announced, so a truncated archive of 1000 bytes promises 1000
            // and delivers 500.
            const std::size_t stopAt = fault == Fault::truncated ? bytes->size() / 2 : bytes->size();
            res.set_content_provider(bytes->size(), "application/x-tar",
                                     [bytes, piece, stopAt, fault, pause](std::size_t offset, std::size_t length,
                                                                         httplib::DataSink& sink) {
                                         if (offset >= stopAt) {
                                             return false;  // the connection ends short
                                         }
                                         if (fault == Fault::slow) {
                                             std::this_thread::sleep_for(pause);
                                         }
                                         // No more than one piece, than what the server asks for,
                                         // or than what is left before the stopping point. A slow
                                         // 40 KiB archive goes out as 16, 16 and 8 KiB, with a
                                         // pause before each.
                                         const std::size_t count = std::min({piece, length, stopAt - offset});
                                         return sink.write(bytes->data() + offset, count);
                                     });
        });
        server.Post("/__publish", [&owner](const httplib::Request& req, httplib::Response& res) {
            // With exceptions turned off, malformed JSON yields a discarded value, which is no
            // object and so gets the 400 below.
            const json body = json::parse(req.body, nullptr, false);
            Publish publish;
            if (!body.is_object() || !body.contains("version") || !body["version"].is_string() ||
                !body.contains("archive") || !body["archive"].is_string()) {
                res.status = 400;
                return;
            }
            publish.version = body["version"].get<std::string>();
            publish.archive = body["archive"].get<std::string>();
            publish.critical = body.value("critical", false);
            if (body.contains("camera") && body["camera"].is_string()) {
                publish.camera = body["camera"].get<std::string>();
            }
            if (body.contains("fault") && body["fault"].is_string()) {
                // An unknown fault name is refused rather than ignored, so a misspelt one cannot
                // pass for a good publish.
                const std::optional<Fault> fault = faultNamed(body["fault"].get<std::string>());
                if (!fault) {
                    res.status = 400;
                    return;
                }
                publish.fault = *fault;
            }
            try {
                owner.publish(publish);
            } catch (const std::exception& error) {
                res.status = 400;
                res.set_content(error.what(), "text/plain");
                return;
            }
            res.set_content(owner.feed().dump(), "application/json");
        });
        server.Get("/__requests", [&owner](const httplib::Request&, httplib::Response& res) {
            res.set_content(json{{"requests", owner.requests()}}.dump(), "application/json");
        });
        // Serving starts once the routes above are in place. The port is read back because
        // `wanted` may be 0, which stands for any free one.
        serving = std::make_unique<ServingThread>(server, "update stand-in", wanted);
        port = serving->port();
    }
};

UpdateStandin::UpdateStandin(std::string signingKeyPEM, int port, const std::string& authority)
    : authority_(authority), signingKeyPEM_(std::move(signingKeyPEM)) {
    if (signingKeyPEM_.empty()) {
        signingKeyPEM_ = makeSigningKey().first;
    }
    EVP_PKEY* key = readPrivateKey(signingKeyPEM_);
    // A key of another type, such as RSA, parses as well, so the type is checked too.
    // EVP_PKEY_free accepts the null of a failed read.
    const bool usable = key && EVP_PKEY_id(key) == EVP_PKEY_ED25519;
    EVP_PKEY_free(key);
    if (!usable) {
        throw std::runtime_error("the update stand-in's signing key is no Ed25519 private key");
    }
    // Comes last: from here on requests may arrive, and the handlers use the other members.
    server_ = std::make_unique<Server>(authority_, *this, port);
}

// Ends the server while the mutex and the lists its handlers use are still alive. The destructor
// has to be defined here, where Server is a complete type.
UpdateStandin::~UpdateStandin() { server_.reset(); }

std::string UpdateStandin::origin() const { return "https://127.0.0.1:" + std::to_string(server_->port); }

// Derived from the private key at each call, so the two cannot drift apart; the constructor has
// already made sure that the key can be read.
std::string UpdateStandin::publicKeyPEM() const {
    EVP_PKEY* key = readPrivateKey(signingKeyPEM_);
    std::string text = pemOf(key, false);
    EVP_PKEY_free(key);
    return text;
}

void UpdateStandin::setSlowPause(std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    slowPause_ = pause;
}

// The private key is first in the pair, the public key second. Throws std::runtime_error when
// OpenSSL makes no key.
std::pair<std::string, std::string> UpdateStandin::makeSigningKey() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key) != 1) {
        EVP_PKEY_CTX_free(context);
        throw std::runtime_error("no Ed25519 key could be made");
    }
    EVP_PKEY_CTX_free(context);
    std::pair<std::string, std::string> pair{pemOf(key, true), pemOf(key, false)};
    EVP_PKEY_free(key);
    return pair;
}

std::string UpdateStandin::sign(const std::string& bytes, const std::string& privateKeyPEM) {
    EVP_PKEY* key = readPrivateKey(privateKeyPEM);
    if (!key) {
        throw std::runtime_error("the signing key cannot be read");
    }
    std::array<unsigned char, 64> signature{};
    std::size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 takes no separate digest and signs the whole message in one call, hence the null
    // digest and no update step. The outcome is kept in `ok` so that the context and key are freed
    // before anything is thrown.
    const bool ok = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestSign(context, signature.data(), &length,
                                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    if (!ok) {
        throw std::runtime_error("the archive could not be signed");
    }
    return base64(signature.data(), length);
}

// All the slow work, reading, hashing and signing, is done before the lock is taken, so requests
// are answered meanwhile. If any of it throws, the list is unchanged.
void UpdateStandin::publish(const Publish& publish) {
    if (!versionUsable(publish.version)) {
        throw std::runtime_error("unusable version \"" + publish.version + "\"");
    }
    std::ifstream in(publish.archive, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + publish.archive.string());
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    Published published{publish, buffer.str(), json::object()};
    json& item = published.item;
    item["version"] = publish.version;
    item["build"] = publish.version;
    item["critical"] = publish.critical;
    item["properties"] = json::object();
    if (publish.camera) {
        item["properties"]["dorediz:camera"] = *publish.camera;
    }
    item["url"] = origin() + "/archives/" + publish.version + ".tar";
    item["length"] = published.bytes.size();
    // The extra byte gives a well-formed digest that does not match, while the length and
    // signature still fit the archive.
    item["sha256"] = sha256Hex(publish.fault == Fault::wrongSHA256 ? published.bytes + "x" : published.bytes);
    if (publish.fault != Fault::noSignature) {
        item["signature"] = sign(published.bytes, publish.fault == Fault::wrongSignature ? makeSigningKey().first
                                                                                        : signingKeyPEM_);
    }
    std::lock_guard lock(mutex_);
    // Appended even if the version is already there, so the feed then lists it twice.
    published_.push_back(std::move(published));
}

// Names must match exactly, case included: "slow" is found, "Slow" gives none.
std::optional<UpdateStandin::Fault> UpdateStandin::faultNamed(const std::string& name) {
    static const std::pair<const char*, Fault> names[] = {
        {"none", Fault::none},
        {"500", Fault::status500},
        {"not-json", Fault::notJSON},
        {"no-signature", Fault::noSignature},
        {"wrong-signature", Fault::wrongSignature},
        {"wrong-sha256", Fault::wrongSHA256},
        {"truncated", Fault::truncated},
        {"slow", Fault::slow},
    };
    for (const auto& [word, fault] : names) {
        if (name == word) {
            return fault;
        }
    }
    return std::nullopt;
}

// "1.4=/tmp/a.tar,critical,fault=slow" gives version "1.4", that archive, critical set and the
// slow fault. Only the form is checked; publish() judges the version and opens the archive.
std::optional<UpdateStandin::Publish> UpdateStandin::parsePublish(const std::string& text) {
    // The first "=" splits, so a path may contain another one, but not a comma.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        return std::nullopt;
    }
    Publish publish;
    publish.version = text.substr(0, equals);
    std::stringstream rest(text.substr(equals + 1));
    std::string part;
    bool first = true;
    while (std::getline(rest, part, ',')) {
        if (first) {
            publish.archive = part;
            first = false;
        } else if (part == "critical") {
            publish.critical = true;
        } else if (part.rfind("camera=", 0) == 0 && part.size() > 7) {
            publish.camera = part.substr(7);
        } else if (part.rfind("fault=", 0) == 0) {
            const std::optional<Fault> fault = faultNamed(part.substr(6));
            if (!fault) {
                return std::nullopt;
            }
            publish.fault = *fault;
        } else {
            return std::nullopt;
        }
    }
    // Catches "1.4=", where the loop never runs, and "1.4=,critical", where the first part is
    // empty.
    if (publish.archive.empty()) {
        return std::nullopt;
    }
    return publish;
}

// Returns a copy taken under the lock, oldest publish first, whatever the faults are.
json UpdateStandin::feed() const {
    std::lock_guard lock(mutex_);
    json items = json::array();
    for (const Published& published : published_) {
        items.push_back(published.item);
    }
    return json{{"items", items}};
}

json UpdateStandin::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t UpdateStandin::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const json& request : requests_) {
        // The comparison adds 1 or 0. Other methods on the same path, such as HEAD or POST, are
        // not counted.
        n += request["method"] == "GET" && request["path"] == path;
    }
    return n;
}

}  // namespace dorediz::tools
