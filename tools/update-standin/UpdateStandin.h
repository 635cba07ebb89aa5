#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/google-standin/TestAuthority.h"

namespace dorediz::tools {

// The software-update feed and its archives over HTTPS on 127.0.0.1, with a test authority
// and an Ed25519 signing key of its own (or the one it is given):
//   GET  /feed.json            {"items": [item, …]}, newest publish last
//   GET  /archives/VERSION.tar the published archive
//   POST /__publish            {"version", "archive", "critical", "camera", "fault"}: publishes
//   GET  /__requests           {"requests": [{"method", "path"}, …]}
// Every request is recorded, control requests included.
class UpdateStandin {
  public:
    enum class Fault {
        none,
        status500,       // the feed answers 500
        notJSON,         // the feed is not JSON
        noSignature,     // the item carries no signature
        wrongSignature,  // signed by another key
        wrongSHA256,     // the digest names other bytes
        truncated,       // the archive ends half-way, length and digest as published
        slow,            // the archive comes in small pieces with pauses between them
    };
    struct Publish {
        Publish() = default;
        Publish(std::string v, std::filesystem::path a, bool c, std::optional<std::string> build,
                Fault f = Fault::none)
            : version(std::move(v)), archive(std::move(a)), critical(c), camera(std::move(build)), fault(f) {}
        std::string version;
        std::filesystem::path archive;
        bool critical = false;
        std::optional<std::string> camera;
        Fault fault = Fault::none;
    };

    // `signingKeyPEM` is a PKCS#8 Ed25519 private key; empty makes one. On `port` (any free
    // one for 0), serving with the authority of `authority` (a TestAuthority::serverPEM();
    // empty makes one).
    explicit UpdateStandin(std::string signingKeyPEM = {}, int port = 0, const std::string& authority = {});
    ~UpdateStandin();
    UpdateStandin(const UpdateStandin&) = delete;
    UpdateStandin& operator=(const UpdateStandin&) = delete;

    std::string origin() const;  // "https://127.0.0.1:PORT"
    std::string feedURL() const { return origin() + "/feed.json"; }
    const std::string& caPEM() const { return authority_.caPEM(); }
    const std::string& signingKeyPEM() const { return signingKeyPEM_; }
    std::string publicKeyPEM() const;
    void setSlowPause(std::chrono::milliseconds pause);

    // Throws std::runtime_error when the archive cannot be read or the version is unusable.
    void publish(const Publish& publish);
    // "VERSION=ARCHIVE[,critical][,camera=BUILD][,fault=NAME]"; none when it does not parse.
    static std::optional<Publish> parsePublish(const std::string& text);
    static std::optional<Fault> faultNamed(const std::string& name);

    nlohmann::json feed() const;
    nlohmann::json requests() const;
    // How many GETs of `path` were made.
    std::size_t count(const std::string& path) const;

    // An Ed25519 key pair made afresh: the private key (PKCS#8 PEM) and its public key (PEM).
    static std::pair<std::string, std::string> makeSigningKey();
    // The Base64 Ed25519 signature of `bytes` by `privateKeyPEM`.
    static std::string sign(const std::string& bytes, const std::string& privateKeyPEM);

  private:
    struct Server;
    struct Published {
        Publish publish;
        std::string bytes;
        nlohmann::json item;
    };

    TestAuthority authority_;
    std::string signingKeyPEM_;
    mutable std::mutex mutex_;
    std::vector<Published> published_;
    std::vector<nlohmann::json> requests_;
    std::chrono::milliseconds slowPause_{50};
    std::unique_ptr<Server> server_;
};

}  // namespace dorediz::tools
