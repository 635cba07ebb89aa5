#include "dorediz/Overlay/OverlayTraceFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dorediz::overlay {

namespace {

// Collects the scalar members of a top-level object; refuses anything else.
class EntryReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit EntryReader(std::size_t maxDepth) : maxDepth_(maxDepth) {}

    ScalarEntries entries;

    bool null() override { return scalar(std::nullopt); }
    bool boolean(bool value) override { return scalar(nlohmann::json(value)); }
    bool number_integer(number_integer_t value) override { return scalar(nlohmann::json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(nlohmann::json(value)); }
    bool number_float(number_float_t value, const string_t&) override {
        return scalar(nlohmann::json(value));
    }
    bool string(string_t& value) override { return scalar(nlohmann::json(std::move(value))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& value) override {
        if (depth_ == 1) {
            key_ = std::move(value);
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool scalar(std::optional<nlohmann::json> value) {
        if (depth_ == 0) {
            return false;  // a bare value at the top
        }
        if (depth_ == 1 && value) {
            entries.emplace_back(key_, std::move(*value));
        }
        return true;
    }
    bool open(bool object) {
        if (depth_ == 0 && !object) {
            return false;
        }
        return ++depth_ <= maxDepth_;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t maxDepth_;
    std::size_t depth_ = 0;
    std::string key_;
};

}  // namespace

bool isOwnRegularFile(unsigned mode, unsigned owner) {
    return S_ISREG(mode) && owner == ::geteuid();
}

std::optional<std::string> readOwnFile(const std::filesystem::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    std::optional<std::string> content;
    if (::fstat(fd, &status) == 0 && isOwnRegularFile(status.st_mode, status.st_uid) &&
        static_cast<std::size_t>(status.st_size) <= limit) {
        const auto size = static_cast<std::size_t>(status.st_size);
        std::string bytes;
        bytes.resize(size + 1);
        std::size_t filled = 0;
        bool failed = false;
        while (filled < bytes.size()) {
            const ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                failed = true;
                break;
            }
            if (count == 0) {
                break;
            }
            filled += static_cast<std::size_t>(count);
        }
        // A file that grew while it was read is refused: it was not whole.
        if (!failed && filled <= size) {
            bytes.resize(filled);
            content = std::move(bytes);
        }
    }
    ::close(fd);
    return content;
}

std::optional<ScalarEntries> readObjectEntries(std::string_view text, std::size_t maxDepth) {
    EntryReader reader(maxDepth);
    const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                                  nlohmann::json::input_format_t::json, true);
    if (!parsed) {
        return std::nullopt;
    }
    return std::move(reader.entries);
}

}  // namespace dorediz::overlay
