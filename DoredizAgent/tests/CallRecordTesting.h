/*
 * Reads back what a call record leaves on disk so that tests can compare it: text, JSON, JSON
 * lines, permission bits and PNG pixels. The readers turn input they cannot use into a plain
 * value, such as an empty string, a null or an empty optional, so the test's own expectation
 * reports the problem.
 */
#pragma once

#include <png.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent::testing {

// A path that cannot be opened reads the same as an empty file: both give an empty string.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline JSONValue readJSON(const std::filesystem::path& path) {
    return JSONValue::tryParse(readText(path)).value_or(JSONValue());
}

// Every line of a JSON-lines file parsed; a line that does not parse is a null.
inline std::vector<JSONValue> readLines(const std::filesystem::path& path) {
    std::vector<JSONValue> values;
    std::istringstream in(readText(path));
    for (std::string line; std::getline(in, line);) {
        values.push_back(JSONValue::tryParse(line).value_or(JSONValue()));
    }
    return values;
}

inline unsigned modeOf(const std::filesystem::path& path) {
    // Zeroed first, so a path that lstat cannot find gives mode 0. A link reports its own bits,
    // not its target's.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// A PNG decoded with libpng to straight RGBA, rows top first.
struct DecodedPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

inline std::optional<DecodedPicture> decodePNG(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    DecodedPicture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    // A stride of 0 means tightly packed rows, which is the layout PNG_IMAGE_SIZE sized the buffer
    // for.
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

}  // namespace dorediz::agent::testing
