#pragma once

// Turns an address the agent looks at into a website inspection with pictures saved as files
// of the agent's workspace, where cues can show them ("files/NAME"):
// - a direct picture (its path ends in a picture extension) is downloaded and stored as it
//   is, and no page is loaded;
// - a Google Slides link naming a presentation and a slide: the page is inspected and that
//   slide is fetched as Google Slides' PNG export;
// - any other page is inspected, and the first screen of its picture is saved as a JPEG.
//
// Downloads go through a proxy that resolves every name itself and refuses this machine and
// the local network (tests let 127.0.0.1 through with the inspector's test option); each is
// limited to 15 s of silence and 30 s in all (on the inspector's clock), status 200 and 1 byte
// to 8 MiB of an "image/" type. The inspector's token stops a download at once.
//
// Threads: main thread; downloads and the inspection suspend the caller without blocking it.

#include <QImage>
#include <QUrl>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "DoredizAgent/Google/GoogleHosts.h"
#include "DoredizAgent/Website/Facts.h"
#include "DoredizAgent/Website/Chromium.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/Task.h"

namespace dorediz::agent {

struct ExhibitCaptureOptions {
    WebsiteInspectorOptions inspector;
    // Google Slides' document host: slide links are recognised on it, and their export is
    // fetched from `slidesExportOrigin` (empty: "https://" + the host).
    std::string slidesHost = GoogleHosts::current().docsWeb;
    std::string slidesExportOrigin;
    // The whole of one picture download, however steadily its bytes come.
    platform::Clock::Duration downloadLimit = std::chrono::seconds(30);
};

class ExhibitCapture {
  public:
    static constexpr std::array<std::string_view, 5> pictureExtensions{"png", "jpg", "jpeg",
                                                                       "gif", "webp"};
    static constexpr std::size_t maxDownloadBytes = 0x800000;
    static constexpr int downloadIdleLimitMs = 15000;
    // Sent with every download: a desktop Chromium's.
    static constexpr std::string_view userAgent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/156.0.0.0 Safari/537.36";

    static constexpr std::string_view imageDescription = "the image at that address, as it is";
    static constexpr std::string_view slideDescription =
        "the exact slide the link points to, exported from Google Slides, without the editor "
        "around it";
    static constexpr std::string_view pageDescription =
        "the top of the page as a visitor sees it, first screen only";

    // Throws only what the website inspector throws (platform::CancelledError when the
    // inspector's token is cancelled, during a download too).
    static platform::Task<WebsiteInspection> inspect(QUrl url, Workspace workspace,
                                                     ExhibitCaptureOptions options = {});

    // ---- Steps, public for their tests
    static bool isPictureAddress(const QUrl& url);
    struct SlideIDs {
        std::string presentation;
        std::string slide;
        friend bool operator==(const SlideIDs&, const SlideIDs&) = default;
    };
    static std::optional<SlideIDs> slideIDs(const QUrl& url, std::string_view slidesHost);
    static std::optional<QUrl> slideExportURL(const QUrl& url, const ExhibitCaptureOptions& options);
    // The first screen of a page picture: full width, at most width × 900 / 1440 high.
    static QImage firstScreen(const QImage& screenshot);
};

}  // namespace dorediz::agent
