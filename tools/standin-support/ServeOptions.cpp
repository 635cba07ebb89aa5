/*
 * Checks the values of two command-line options; a bad port comes back as nothing, a bad authority
 * file as an exception.
 */
#include "tools/standin-support/ServeOptions.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace dorediz::tools {

std::optional<int> portOption(std::string_view value) {
    // At most five digits keep std::stoi within int; 99999 passes here and fails the range check
    // below.
    if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const int port = std::stoi(std::string(value));
    return port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

std::string authorityFrom(const std::filesystem::path& file) {
    constexpr std::size_t limit = 64 * 1024;
    std::ifstream in(file, std::ios::binary);
    // One byte more than allowed, so a file that is too large shows as limit + 1 bytes read. A
    // smaller one ends in eof, which is no error.
    std::string text(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || (!in && !in.eof()) || in.gcount() == 0) {
        throw std::runtime_error("the authority " + file.string() + " cannot be read");
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > limit) {
        throw std::runtime_error("the authority " + file.string() + " is over 64 KiB");
    }
    return text;
}

}  // namespace dorediz::tools
