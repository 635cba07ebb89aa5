#include "overlay-host/Renderer/OverlayClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/OverlayNotes.h"
#include "overlay-host/Renderer/RendererLog.h"

namespace dorediz::overlay {

namespace {

bool writeWhole(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::string FileURL(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (const unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' ||
                           c == '~';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

OverlayClient::OverlayClient(RendererCommandLine options, OverlayFrameWriter& writer,
                             OverlayRendererSession& session, RendererBreadcrumbs& breadcrumbs,
                             std::string defaultPage)
    : options_(std::move(options)),
      writer_(writer),
      session_(session),
      breadcrumbs_(breadcrumbs),
      defaultPage_(std::move(defaultPage)),
      notes_("com.revudizer.dorediz.overlay.notes", platform::QueuePriority::utility) {}

OverlayClient::~OverlayClient() {
    notes_.shutdown(platform::SerialQueue::Shutdown::drain);
}

void OverlayClient::SettleNotes() {
    notes_.sync([] {});
}

std::string OverlayClient::layoutPath() const {
    return ChannelDirectory(options_.channel) + "/overlay-layout.json";
}

std::string OverlayClient::ResolvePageURL() {
    if (!options_.url.empty()) {
        return options_.url;
    }
    struct stat status {};
    OverlayPageFileState& page = session_.pageFile();
    if (::stat(session_.pagePath().c_str(), &status) == 0) {
        page = {true, static_cast<std::int64_t>(status.st_mtim.tv_sec),
                static_cast<std::int64_t>(status.st_mtim.tv_nsec),
                static_cast<std::int64_t>(status.st_size)};
        return FileURL(session_.pagePath());
    }
    page = {};
    if (!defaultPage_.empty() && ::access(defaultPage_.c_str(), R_OK) == 0) {
        return FileURL(defaultPage_);
    }
    return "about:blank";
}

void OverlayClient::OnPaint(const std::uint8_t* pixels, int width, int height,
                            OverlayFrameRect damage) {
    if (session_.closing() || !writer_.ShouldKeepRunning()) {
        return;
    }
    if (width != writer_.width() || height != writer_.height()) {
        if (!writer_.Reshape(width, height, FrameScaleMilli(width))) {
            return;
        }
    }
    writer_.Publish(pixels, static_cast<std::size_t>(width) * 4, damage);
    if (!firstFrame_) {
        firstFrame_ = true;
        breadcrumbs_.NotePhase("first_frame");
    }
}

void OverlayClient::OnStill() {
    if (!session_.closing()) {
        writer_.ReleaseIdlePages();
    }
}

int OverlayClient::FrameScaleMilli(int frameWidth) const {
    const double scale = session_.renderScale();
    if (frameWidth == static_cast<int>(std::ceil(scale * options_.width)) || options_.width <= 0) {
        return static_cast<int>(std::round(scale * 1000.0));
    }
    // The browser painted at another scale than asked (above 1 it cannot paint finer than
    // it started with): the frame says the scale it has, so readers place it right.
    return static_cast<int>(std::round(1000.0 * frameWidth / options_.width));
}

bool OverlayClient::OnConsoleMessage(const std::string& message) {
    if (message == "cc-note:cue_script_failed") {
        if (cueScriptNotes_ <= 3) {
            ++cueScriptNotes_;
            notes_.async([channel = options_.channel] {
                AppendNote(channel,
                           {{"event", "overlay_host_degraded"}, {"reason", "cue_script_failed"}});
            });
        }
        return true;
    }
    static constexpr std::string_view layoutPrefix = "cc-layout:";
    if (message.rfind(layoutPrefix, 0) == 0) {
        const std::string payload = message.substr(layoutPrefix.size());
        if (!payload.empty() && payload.size() <= maxLayoutBytes && payload.front() == '{') {
            const std::string target = layoutPath();
            const std::string temporary =
                target + "." + std::to_string(static_cast<int>(::getpid())) + ".tmp";
            const int fd = ::open(temporary.c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                const bool written = writeWhole(fd, payload);
                const bool closed = ::close(fd) == 0;
                if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
                    ::unlink(temporary.c_str());
                }
            }
        }
        return true;
    }
    return false;
}

void OverlayClient::OnLoadError(int errorCode, const std::string& errorText,
                                const std::string& failedUrl) {
    if (errorCode == errAborted || session_.closing()) {
        return;
    }
    RendererLog().error(
        "dorediz Overlay: load failed ({} {}) for {}; blanking until the next resolve", errorCode,
        errorText, failedUrl);
    session_.pageFile() = {};
    if (OverlayBrowser* browser = session_.browser()) {
        browser->LoadURL("about:blank");
    }
}

}  // namespace dorediz::overlay
