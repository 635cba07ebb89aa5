/*
 * Each request runs the helper as a child process and turns what it prints into a picture, an
 * out-of-range answer or a list of page texts. The overloads taking a path open the file and pass
 * the descriptor to those taking a descriptor, and both kinds of request meet in one function that
 * runs the helper and gives back its whole output or none. An answer is one header line, then PNG
 * bytes or JSON. An answer that does not fit its form becomes none, so a caller cannot tell a bad
 * answer from a helper that died. Nothing is kept between calls.
 */
#include "DoredizAgent/Presentation/PDFPageRenderer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/system/ChildProcess.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/Log.h"

namespace dorediz::agent {
namespace {

const platform::Log& log() {
    static const platform::Log instance("com.revudizer.dorediz", "presentation");
    return instance;
}

// Takes the text only if all of it is a number: "12" gives 12, while "12x", an empty text, a
// leading space or a value beyond 64 bits gives none.
std::optional<std::int64_t> integer(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The helper reads the file as it is open here, handed down as descriptor 3: a name swapped
// for a link after this open is never read.
constexpr const char* handedDown = "/dev/fd/3";

// The helper's answer about the open `file`, or none when it died, ran out of time or said
// "none".
std::optional<std::string> ask(int file, const std::string& mode,
                               const std::vector<std::string>& rest,
                               std::chrono::milliseconds limit) {
    std::vector<std::string> argv{PDFPageRenderer::helper().string(), mode, handedDown};
    argv.insert(argv.end(), rest.begin(), rest.end());
    platform::ChildProcess::Options options;
    options.inheritedFile = file;
    options.timeLimit = limit;
    // 256 MiB. An answer that passes this limit is dropped whole further down, since a cut-off
    // picture could still start with a good header.
    options.maxOutputBytes = 256u << 20;
    const auto run = platform::ChildProcess::run(argv, options);
    if (!run.started) {
        log().error("PDFPageRenderer: {}", run.failure);
        return std::nullopt;
    }
    if (run.timedOut || run.signal != 0) {
        if (run.timedOut) {
            log().info("PDFPageRenderer: the PDF took too long to read");
        } else {
            log().info("PDFPageRenderer: the PDF ended its reader (signal {})", run.signal);
        }
        return std::nullopt;
    }
    if (run.exitCode != 0 || run.overflowed) {
        return std::nullopt;
    }
    return run.output;
}

platform::FileDescriptor opened(const std::filesystem::path& file) {
    int fd;
    do {
        // Close-on-exec keeps the descriptor out of unrelated children; the helper gets it through
        // inheritedFile. Errors other than an interrupting signal leave -1, which the callers test
        // with valid().
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return platform::FileDescriptor(fd);
}

}  // namespace

std::filesystem::path PDFPageRenderer::helper() {
    if (const char* configured = std::getenv("DOREDIZ_PDF_HELPER"); configured && *configured) {
        return configured;
    }
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path("/usr/bin") : self.parent_path()) / "dorediz-pdf-page";
}

std::optional<PDFPageRender> PDFPageRenderer::render(const std::filesystem::path& file,
                                                     std::int64_t page, double longSide,
                                                     std::chrono::milliseconds limit) {
    // This owner lives until the helper has finished, so the descriptor lent to the other overload
    // stays open for the whole run.
    const platform::FileDescriptor open = opened(file);
    return open.valid() ? render(open.get(), page, longSide, limit) : std::nullopt;
}

std::optional<PDFPageRender> PDFPageRenderer::render(int file, std::int64_t page, double longSide,
                                                     std::chrono::milliseconds limit) {
    const auto answer =
        ask(file, "render", {std::to_string(page), std::to_string(longSide)}, limit);
    if (!answer) {
        return std::nullopt;
    }
    const std::string_view text = *answer;
    // Only the first line break ends the header; the PNG bytes after it may hold more of them.
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view header = text.substr(0, end);
    if (header.starts_with("out-of-range ")) {
        // 13 is the length of "out-of-range ", so "out-of-range 12" gives a page count of 12.
        const auto count = integer(header.substr(13));
        return count ? std::optional(PDFPageRender::outOfRange(*count)) : std::nullopt;
    }
    if (!header.starts_with("page ")) {
        return std::nullopt;
    }
    const std::string_view size = header.substr(5);
    const auto space = size.find(' ');
    // "page 1280 720" leaves "1280 720", the space at 4, width 1280 and height 720. Without a
    // space the height is none and the answer is refused below.
    const auto width = integer(size.substr(0, space));
    const auto height =
        space == std::string_view::npos ? std::nullopt : integer(size.substr(space + 1));
    const std::string_view png = text.substr(end + 1);
    if (!width || !height || !png.starts_with("\x89PNG")) {
        return std::nullopt;
    }
    return PDFPageRender::page(std::string(png), *width, *height);
}

std::optional<std::vector<std::string>> PDFPageRenderer::texts(const std::filesystem::path& file,
                                                              std::chrono::milliseconds limit) {
    const platform::FileDescriptor open = opened(file);
    return open.valid() ? texts(open.get(), limit) : std::nullopt;
}

std::optional<std::vector<std::string>> PDFPageRenderer::texts(int file,
                                                              std::chrono::milliseconds limit) {
    const auto answer = ask(file, "texts", {}, limit);
    if (!answer || !answer->starts_with("texts\n")) {
        return std::nullopt;
    }
    // Parsing starts after the 6 bytes of "texts\n". With exceptions turned off, broken JSON gives
    // a discarded value, which is no array and so ends as none.
    const auto parsed = nlohmann::json::parse(answer->begin() + 6, answer->end(), nullptr, false);
    if (!parsed.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const auto& page : parsed) {
        // An entry that is not a string still takes its place, so that position n in the list
        // stays page n + 1.
        out.push_back(page.is_string() ? page.get<std::string>() : std::string());
    }
    return out;
}

}  // namespace dorediz::agent
