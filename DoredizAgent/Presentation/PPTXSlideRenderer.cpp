// Before any Qt header: Qt's "emit" keyword macro would rewrite the log's member of that name.
#include "platform/system/Log.h"

#include "DoredizAgent/Presentation/PPTXSlideRenderer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/FileBytes.h"
#include "DoredizAgent/Presentation/PDFPageRenderer.h"
#include "DoredizAgent/Text/Sha256.h"
#include "platform/system/ChildProcess.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/Folders.h"

namespace dorediz::agent {
namespace {

// A page for every slide: LibreOffice's PDF export leaves hidden slides out unless told.
constexpr const char* pdfFilter =
    "pdf:impress_pdf_Export:{\"ExportHiddenSlides\":{\"type\":\"boolean\",\"value\":\"true\"}}";

const platform::Log& log() {
    static const platform::Log instance("com.revudizer.dorediz", "presentation");
    return instance;
}

// Gives the first executable of that name in PATH order, else a path in /usr/bin that is not
// checked.
std::filesystem::path onPath(const std::string& name) {
    if (const char* path = std::getenv("PATH"); path && *path) {
        std::stringstream folders(path);
        for (std::string folder; std::getline(folders, folder, ':');) {
            // A relative entry would let the working folder decide what runs.
            if (folder.empty() || folder.front() != '/') continue;
            const auto candidate = std::filesystem::path(folder) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    return "/usr/bin/" + name;
}

std::string fileURL(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The bytes' SHA-256; empty when they cannot be read (such a file is never matched).
std::string contentDigest(const std::filesystem::path& file) {
    try {
        return text::sha256Hex(readFileBytes(file, DeckText::maxFileBytes));
    } catch (const std::exception&) {
        return {};
    }
}

// A name for the open file itself, for readers that take paths: what the deck's name leads to
// later is never read.
std::filesystem::path pinned(const platform::FileDescriptor& file) {
    return "/proc/self/fd/" + std::to_string(file.get());
}

// The open file copied to `to`, made exclusively there.
bool copyOpen(const platform::FileDescriptor& from, const std::filesystem::path& to) {
    const platform::FileDescriptor out(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return false;
    std::vector<char> buffer(1u << 20);
    for (off_t at = 0;;) {
        // pread keeps its own offset, so the copy begins at byte 0 wherever the descriptor's
        // position stands, and does not move it.
        const ssize_t got = ::pread(from.get(), buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        // A write may take fewer bytes than asked; the rest of the block follows from where it
        // stopped.
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote =
                ::write(out.get(), buffer.data() + put, static_cast<std::size_t>(got - put));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            put += wrote;
        }
        at += got;
    }
}

}  // namespace

PPTXSlideRenderer::Conversion::~Conversion() {
    // The error code form keeps a failed removal from throwing out of a destructor. A conversion
    // that never got a folder has an empty path here, and nothing is removed.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

PPTXSlideRenderer::PPTXSlideRenderer() : PPTXSlideRenderer(Options{}) {}

PPTXSlideRenderer::PPTXSlideRenderer(Options options) : options_(std::move(options)) {
    if (options_.workFolder.empty()) {
        options_.workFolder = platform::Folders::caches() / "slides";
    }
}

PPTXSlideRenderer::~PPTXSlideRenderer() = default;

PPTXSlideRenderer& PPTXSlideRenderer::shared() {
    static PPTXSlideRenderer renderer;
    return renderer;
}

std::size_t PPTXSlideRenderer::conversions() const {
    std::lock_guard lock(mutex_);
    return conversions_;
}

std::filesystem::path PPTXSlideRenderer::soffice() const {
    if (!options_.soffice.empty()) return options_.soffice;
    if (const char* configured = std::getenv("DOREDIZ_SOFFICE"); configured && *configured) {
        return configured;
    }
    return onPath("soffice");
}

// Gives the conversion of this file, finished: the kept one, one that another caller is running,
// or a new one run here. Null means the file did not open as a regular file or has failed before;
// a conversion that fails now comes back without a result, so callers check both.
std::shared_ptr<PPTXSlideRenderer::Conversion> PPTXSlideRenderer::converted(
    const std::filesystem::path& file) {
    // Opened once: its status, its bytes and the copy LibreOffice converts are of one file.
    int fd;
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    const platform::FileDescriptor opened(fd);
    struct stat st {};
    if (!opened.valid() || ::fstat(opened.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return nullptr;  // the previous conversion stays
    }
    std::error_code error;
    const auto absolute = std::filesystem::absolute(file, error).lexically_normal();
    // The time is one number of nanoseconds: 5 s and 20 ns give 5,000,000,020. Any change in these
    // fields makes the file count as a new one.
    const Key key{absolute.string(), static_cast<std::uint64_t>(st.st_dev),
                  static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                      st.st_mtim.tv_nsec};

    std::unique_lock lock(mutex_);
    std::optional<std::string> digest;
    // Two passes at most. The first tries the key alone, which costs no reading; if that settles
    // nothing, the bytes are hashed and the second pass repeats both checks, because the state may
    // have changed while the lock was off.
    while (true) {
        if (last_ && lastKey_ == key) {
            // A copy of the pointer, since last_ can be replaced or reset while the wait releases
            // the lock. The waiters share a failed conversion too.
            const auto shared = last_;
            finished_.wait(lock, [&] { return shared->done; });
            return shared;
        }
        if (failedBefore(key, digest ? &*digest : nullptr)) {
            return nullptr;
        }
        if (digest) break;
        // The bytes are read outside the lock; another caller may start this file meanwhile.
        lock.unlock();
        digest = contentDigest(pinned(opened));
        lock.lock();
    }
    // Replaced: the old conversion's folder goes once nobody draws from it any more.
    auto mine = std::make_shared<Conversion>();
    // Published before the lock is released and still not done, so a second caller with the same
    // key finds it and waits instead of starting LibreOffice again.
    last_ = mine;
    lastKey_ = key;
    ++conversions_;
    lock.unlock();

    if (platform::Folders::ensurePrivate(options_.workFolder)) {
        log().error("PPTXSlideRenderer: no work folder {}", options_.workFolder.string());
    } else {
        std::string pattern = (options_.workFolder / "deck-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place and makes the folder for this user
        // only. If it fails, the folder stays empty and the conversion ends without a result.
        if (::mkdtemp(pattern.data())) {
            mine->folder = pattern;
        }
    }
    // Runs without the lock, so other files can be converted meanwhile. The folder was set without
    // it too: other callers look at this conversion only after done is set under the lock.
    std::optional<Converted> result =
        mine->folder.empty() ? std::nullopt
                             : convert(opened, absolute.extension().string(), mine->folder);

    lock.lock();
    mine->result = std::move(result);
    mine->done = true;
    if (!mine->result) {
        // Only LibreOffice's own failures are the file's; a missing work folder is not.
        if (!mine->folder.empty()) rememberFailure(key, std::move(*digest));
        // Another file may have taken last_ during the run, and its conversion must stay. Dropping
        // a failed one sends later calls to the failure list, or to a new try if only the work
        // folder was missing.
        if (last_ == mine) {
            last_.reset();
            lastKey_.reset();
        }
    }
    // Wakes all waiters, as they share one condition variable but may wait for different
    // conversions; each checks its own done flag.
    finished_.notify_all();
    return mine;
}

bool PPTXSlideRenderer::failedBefore(const Key& key, const std::string* digest) {
    for (const Failure& failure : failures_) {
        if (failure.key == key) return true;
    }
    // Unreadable files have an empty digest, so comparing it would make one failure match every
    // other unreadable file.
    if (!digest || digest->empty()) return false;
    const bool same = std::any_of(failures_.begin(), failures_.end(),
                                  [&](const Failure& failure) { return failure.digest == *digest; });
    // With the key stored as well, the next look at this copy is answered in the first pass,
    // without hashing.
    if (same) rememberFailure(key, *digest);
    return same;
}

void PPTXSlideRenderer::rememberFailure(Key key, std::string digest) {
    // With 32 entries held, the next one pushes out the first. A deck that failed under three
    // names takes three places.
    if (failures_.size() >= maxFailures) failures_.erase(failures_.begin());
    failures_.push_back(Failure{std::move(key), std::move(digest)});
}

std::optional<PPTXSlideRenderer::Converted> PPTXSlideRenderer::convert(
    const platform::FileDescriptor& file, const std::string& extension,
    const std::filesystem::path& folder) const {
    const auto out = folder / "out";
    std::error_code error;
    std::filesystem::create_directory(out, error);
    // The deck goes in under a plain name: LibreOffice names its PDF after the input.
    const auto input = folder / ("deck" + extension);
    if (!copyOpen(file, input)) {
        log().error("PPTXSlideRenderer: cannot copy the deck: {}", std::strerror(errno));
        return std::nullopt;
    }
    platform::ChildProcess::Options options;
    options.timeLimit = options_.conversionLimit;
    options.workingFolder = folder;
    options.captureErrors = true;
    // A profile of its own: no lock against the user's LibreOffice, no recovery dialogs, and
    // the default macro security that refuses to run a deck's macros.
    const auto run = platform::ChildProcess::run(
        {soffice().string(), "-env:UserInstallation=" + fileURL(folder / "profile"), "--headless",
         "--norestore", "--nologo", "--nodefault", "--nolockcheck", "--convert-to", pdfFilter,
         "--outdir", out.string(), input.string()},
        options);
    const auto pdf = out / "deck.pdf";
    // The PDF is looked for as well, because a clean exit alone does not prove that one was
    // written.
    if (!run.exitedCleanly() || !std::filesystem::is_regular_file(pdf, error)) {
        log().info("PPTXSlideRenderer: no slides from LibreOffice ({})",
                   run.timedOut ? std::string("no answer in time")
                   : !run.started ? run.failure
                                  : "exit " + std::to_string(run.exitCode) + ", signal " +
                                        std::to_string(run.signal));
        return std::nullopt;
    }
    // Only the number of texts matters here: there is one per page, so the list's size is the page
    // count.
    const auto texts = PDFPageRenderer::texts(pdf);
    if (!texts || texts->empty()) {
        log().info("PPTXSlideRenderer: LibreOffice's PDF has no pages");
        return std::nullopt;
    }
    const auto drawn = static_cast<std::int64_t>(texts->size());
    Converted converted{pdf, drawn, {}};
    std::optional<DeckText> deck;
    try {
        // Read from the private copy, so the slide list belongs to the same bytes that were
        // converted. A deck that cannot be read does not end the conversion; its pages are paired
        // by position below.
        deck = DeckText::read(input);
    } catch (const std::exception&) {
    }
    // The copy has served both readers; the PDF stays in the folder for as long as the conversion
    // lives.
    std::filesystem::remove(input, error);
    const auto pages = deck ? deck->pages(drawn) : std::nullopt;
    if (pages) {
        converted.pages = *pages;
        // The count is the deck's slides, not the PDF's pages: with 5 slides and 4 pages, slide 5
        // is still in range, and a slide without a page answers none.
        converted.count = static_cast<std::int64_t>(deck->slides.size());
    } else {
        log().info("PPTXSlideRenderer: {} pages for {}, paired by position", drawn,
                   deck ? std::to_string(deck->slides.size()) + " slides" : "an unread deck");
        // Three pages give 1 to 0, 2 to 1 and 3 to 2, and the count stays at the number of pages.
        for (std::int64_t n = 1; n <= drawn; ++n) converted.pages[n] = n - 1;
    }
    return converted;
}

std::optional<PDFPageRender> PPTXSlideRenderer::render(const std::filesystem::path& file,
                                                       std::int64_t slide) {
    // Holding this pointer keeps the folder and its PDF on disk until the page is drawn, even if
    // another caller replaces the kept conversion meanwhile.
    const auto conversion = converted(file);
    if (!conversion || !conversion->result) {
        return std::nullopt;
    }
    const Converted& c = *conversion->result;
    if (slide < 1 || slide > c.count) {
        return PDFPageRender::outOfRange(c.count);
    }
    const auto page = c.pages.find(slide);
    if (page == c.pages.end()) {
        return std::nullopt;
    }
    // The map holds page indexes from 0 while the page renderer counts from 1: index 4 is asked
    // for as page 5.
    auto drawn = PDFPageRenderer::render(c.pdf, page->second + 1, pageSide);
    // The conversion's PDF has its pages; anything else from it is no picture.
    if (!drawn || !drawn->picture()) {
        return std::nullopt;
    }
    return drawn;
}

platform::Task<std::optional<PDFPageRender>> PPTXSlideRenderer::renderAsync(
    std::filesystem::path file, std::int64_t slide) {
    // The path moves into the job, but the renderer is captured as a bare pointer, so it must
    // outlive the job.
    return platform::BlockingPool::shared().run(
        [this, file = std::move(file), slide] { return render(file, slide); });
}

}  // namespace dorediz::agent
