#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::platform {

// User defaults of one bundle identifier: one JSON object in Folders::config(), file
// "<bundleId>.json". Every change re-reads the file under a lock ("<bundleId>.json.lock"),
// applies itself and replaces the file atomically, so processes writing different keys lose
// nothing. Reads see other processes' changes. A damaged file is moved aside to
// "<bundleId>.json.damaged" (".damaged-2", "-3" … when that name is taken, so no earlier copy
// is lost) and the defaults start empty; movedAside() lists the copies this process made.
//
// Values: bool, integer, real, string, data (stored as Base64 text) and arrays and objects
// of those (through getJson / set(json)). A getter gives no value when the key is missing
// or holds another type.
class Defaults {
  public:
    using Data = std::vector<std::uint8_t>;

    explicit Defaults(std::string bundleId);
    // For tests and tools: the document in `folder` instead of Folders::config().
    Defaults(std::string bundleId, std::filesystem::path folder);
    ~Defaults();
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    std::optional<bool> getBool(std::string_view key) const;
    std::optional<std::int64_t> getInt(std::string_view key) const;
    // Integers read as reals too.
    std::optional<double> getDouble(std::string_view key) const;
    std::optional<std::string> getString(std::string_view key) const;
    std::optional<Data> getData(std::string_view key) const;
    std::optional<nlohmann::json> getJson(std::string_view key) const;
    bool contains(std::string_view key) const;

    void set(std::string_view key, bool value);
    template <std::integral T>
    requires(!std::same_as<T, bool>) void set(std::string_view key, T value) {
        setJson(key, nlohmann::json(static_cast<std::int64_t>(value)));
    }
    template <std::floating_point T>
    void set(std::string_view key, T value) {
        setJson(key, nlohmann::json(static_cast<double>(value)));
    }
    void set(std::string_view key, const char* value) { set(key, std::string_view(value)); }
    void set(std::string_view key, const std::string& value) { set(key, std::string_view(value)); }
    void set(std::string_view key, std::string_view value);
    void set(std::string_view key, const Data& value);
    void set(std::string_view key, const nlohmann::json& value) { setJson(key, value); }
    void remove(std::string_view key);

    // The whole document as last read.
    nlohmann::json snapshot() const;
    const std::string& bundleId() const { return bundleId_; }
    std::filesystem::path path() const;

    // Every damaged document this process moved aside, where it now lies, oldest first.
    static std::vector<std::filesystem::path> movedAside();

    // Largest document read; a larger file counts as damaged.
    static constexpr std::size_t maxDocumentBytes = 16 * 1024 * 1024;

  private:
    void setJson(std::string_view key, const nlohmann::json& value);

    struct Impl;
    std::string bundleId_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorediz::platform
