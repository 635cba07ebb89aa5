#pragma once

// Update archives for the tests: real ones made by tar from a small app tree, and hand-made
// ones whose entries tar itself would never write.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/system/ChildProcess.h"

namespace dorediz::upkeep::testing {

namespace fs = std::filesystem;

struct TarEntry {
    TarEntry(std::string n, char t = '0', std::string l = {}, std::string c = {})
        : name(std::move(n)), type(t), link(std::move(l)), content(std::move(c)) {}
    std::string name;
    char type;
    std::string link;
    std::string content;
};

// Writes the checksum of a 512-byte header into it.
inline void sealHeader(std::string& header) {
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) {
        sum += static_cast<unsigned char>(header[i]);
    }
    const std::string checksum = fmt::format("{:06o}", sum);
    std::memcpy(header.data() + 148, checksum.data(), 6);
    header[154] = '\0';
}

// One ustar header and its data, padded to whole blocks.
inline std::string tarBlock(const TarEntry& entry) {
    std::string header(512, '\0');
    std::memcpy(header.data(), entry.name.data(), std::min<std::size_t>(entry.name.size(), 100));
    std::memcpy(header.data() + 100, "0000755", 7);
    std::memcpy(header.data() + 108, "0000000", 7);
    std::memcpy(header.data() + 116, "0000000", 7);
    const std::string size = fmt::format("{:011o}", entry.content.size());
    std::memcpy(header.data() + 124, size.data(), 11);
    std::memcpy(header.data() + 136, "00000000000", 11);
    header[156] = entry.type;
    std::memcpy(header.data() + 157, entry.link.data(), std::min<std::size_t>(entry.link.size(), 100));
    std::memcpy(header.data() + 257, "ustar\0" "00", 8);
    sealHeader(header);
    std::string data = entry.content;
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return header + data;
}

// One "LENGTH key=value\n" record of a pax extended header.
inline std::string paxRecord(const std::string& key, const std::string& value) {
    const std::string body = " " + key + "=" + value + "\n";
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) {
        ++length;
    }
    return std::to_string(length) + body;
}

inline void writeTar(const fs::path& file, const std::vector<TarEntry>& entries, bool end = true) {
    std::string bytes;
    for (const TarEntry& entry : entries) {
        bytes += tarBlock(entry);
    }
    if (end) {
        bytes += std::string(1024, '\0');
    }
    std::ofstream(file, std::ios::binary) << bytes;
}

// A small app tree: bin/dorediz (a script printing its version), share/dorediz/ with the
// camera document, and a link inside the tree.
inline void makeAppTree(const fs::path& tree, const std::string& version, const std::string& camera,
                        std::size_t padding = 0) {
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "share" / "dorediz");
    std::ofstream(tree / "bin" / "dorediz") << "#!/bin/sh\necho " << version << "\n";
    fs::permissions(tree / "bin" / "dorediz", fs::perms::owner_all);
    std::ofstream(tree / "share" / "dorediz" / "camera-service.json")
        << fmt::format(R"({{"version": "{}", "build": "{}"}})", camera, camera);
    std::ofstream(tree / "share" / "dorediz" / "padding", std::ios::binary) << std::string(padding, 'p');
    fs::create_symlink("../share/dorediz/camera-service.json", tree / "bin" / "camera-service.json");
}

// tar of `tree`'s contents (entries named "./…"), as the build helper makes them.
inline void packTree(const fs::path& tree, const fs::path& archive) {
    const platform::ChildProcess::Result result = platform::ChildProcess::run(
        {"/usr/bin/tar", "--create", "--file", archive.string(), "--directory", tree.string(), "."});
    if (!result.exitedCleanly()) {
        throw std::runtime_error("tar could not pack " + tree.string());
    }
}

// The archive <root>/VERSION.tar of a small app tree of `version` carrying `camera`.
inline fs::path makeArchive(const fs::path& root, const std::string& version, const std::string& camera,
                            std::size_t padding = 0) {
    const fs::path tree = root / ("tree-" + version);
    makeAppTree(tree, version, camera, padding);
    const fs::path archive = root / (version + ".tar");
    packTree(tree, archive);
    return archive;
}

}  // namespace dorediz::upkeep::testing
