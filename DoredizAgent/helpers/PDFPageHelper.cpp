// dorediz-pdf-page render FILE PAGE LONGSIDE | texts FILE
// Draws one page of a PDF, or reads every page's text, for PDFPageRenderer. It runs as a
// child of the app with a memory limit, so a hostile PDF can only end this process.
// FILE may be "/dev/fd/N", a descriptor the app handed down.
// Answers on standard output: "page W H\n" and the PNG bytes, "out-of-range COUNT\n",
// "texts\n" and a JSON array of strings, or "none\n" (exit 1).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "DoredizAgent/Presentation/PDFDocument.h"
#include "DoredizAgent/Presentation/PNGWriter.h"
#include "platform/system/CommandLine.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// The largest PDF the app imports; the helper refuses more before reading it.
constexpr off_t maxFileBytes = 1024LL << 20;

void limit() {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const rlimit cpu{60, 60};
    setrlimit(RLIMIT_CPU, &cpu);
    // The sanitizers reserve terabytes of address space up front; there the parent's time
    // limit is the only bound.
    if (!sanitized) {
        const rlimit memory{3ULL << 30, 3ULL << 30};
        setrlimit(RLIMIT_AS, &memory);
    }
}

template <typename T>
bool parse(std::string_view text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// FILE "/dev/fd/N" is a descriptor handed down, the file as the app opened it.
int openFile(std::string_view path) {
    constexpr std::string_view handed = "/dev/fd/";
    int number = -1;
    if (path.starts_with(handed) && parse(path.substr(handed.size()), number) && number > 2) {
        return ::fcntl(number, F_DUPFD_CLOEXEC, 0);
    }
    return ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
}

bool readFile(const char* path, std::string& out) {
    const int fd = openFile(path);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxFileBytes) {
        ::close(fd);
        return false;
    }
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::pread(fd, out.data() + done, out.size() - done,
                                    static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    out.resize(done);
    return true;
}

bool writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

int none() {
    writeAll("none\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "dorediz-pdf-page", "usage: dorediz-pdf-page render FILE PAGE LONGSIDE | texts FILE\n");
    commandLine.answerStandardOptions(argc, argv);
    limit();
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    if (!((mode == "render" && argc == 5) || (mode == "texts" && argc == 3))) {
        return commandLine.wrong();
    }
    std::string bytes;
    if (!readFile(argv[2], bytes)) return none();
    const auto document = dorediz::agent::PDFDocument::load(bytes);
    if (!document) return none();
    bytes = std::string();

    if (mode == "texts") {
        nlohmann::json texts = nlohmann::json::array();
        for (int i = 0; i < document->pageCount(); ++i) {
            std::string text = document->text(i);
            // poppler ends each page's text with a form feed; a page without text is empty.
            while (!text.empty() && (text.back() == '\f' || text.back() == '\n')) {
                text.pop_back();
            }
            texts.push_back(std::move(text));
        }
        return writeAll("texts\n" + texts.dump(-1, ' ', false,
                                               nlohmann::json::error_handler_t::replace))
                   ? 0
                   : 1;
    }
    long long page = 0;
    double longSide = 0;
    if (!parse(argv[3], page) || !parse(argv[4], longSide)) return none();
    if (page < 1 || page > document->pageCount()) {
        return writeAll("out-of-range " + std::to_string(document->pageCount()) + "\n") ? 0 : 1;
    }
    const auto bitmap = document->render(static_cast<int>(page - 1), longSide);
    if (!bitmap) return none();
    const auto png = dorediz::agent::PNGWriter::rgb(bitmap->rgb, bitmap->width, bitmap->height);
    if (!png) return none();
    return writeAll("page " + std::to_string(bitmap->width) + " " +
                    std::to_string(bitmap->height) + "\n" + *png)
               ? 0
               : 1;
}
