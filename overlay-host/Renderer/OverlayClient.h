#pragma once

// The renderer's side of the one off-screen browser, whatever drives it: which page to
// load, publishing each painted frame into the frame file, the page's console relay
// (layout reports and notes), and blanking the page after a failed load. Runs on the
// renderer's UI loop.

#include <cstdint>
#include <string>

#include "overlay-host/Channels/OverlayFrameWriter.h"
#include "overlay-host/Renderer/OverlayRendererSession.h"
#include "overlay-host/Renderer/RendererBreadcrumbs.h"
#include "overlay-host/Renderer/RendererCommandLine.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::overlay {

class OverlayClient {
  public:
    static constexpr std::size_t maxLayoutBytes = 65'536;
    static constexpr int errAborted = -3;

    OverlayClient(RendererCommandLine options, OverlayFrameWriter& writer,
                  OverlayRendererSession& session, RendererBreadcrumbs& breadcrumbs,
                  std::string defaultPage);
    ~OverlayClient();
    OverlayClient(const OverlayClient&) = delete;
    OverlayClient& operator=(const OverlayClient&) = delete;

    // The URL option, else "overlay.html" in the channel folder (remembering its status),
    // else the default page, else "about:blank".
    std::string ResolvePageURL();

    // One painted frame: premultiplied BGRA rows of width × 4 bytes, with what changed.
    // Reshapes the writer to a new size; a frame the file cannot hold is dropped.
    void OnPaint(const std::uint8_t* pixels, int width, int height, OverlayFrameRect damage);
    // The page has gone idle: the channel gives back the pages it can.
    void OnStill();
    // True when the message was the renderer's to handle.
    bool OnConsoleMessage(const std::string& message);
    // A failed load of the main frame; the page goes blank until the page file changes.
    void OnLoadError(int errorCode, const std::string& errorText, const std::string& failedUrl);

    // The scale a frame of `frameWidth` device pixels is published with.
    int FrameScaleMilli(int frameWidth) const;

    bool firstFramePublished() const { return firstFrame_; }
    int cueScriptNotes() const { return cueScriptNotes_; }
    std::string layoutPath() const;
    // Waits for the notes queued so far (tests).
    void SettleNotes();

  private:
    RendererCommandLine options_;
    OverlayFrameWriter& writer_;
    OverlayRendererSession& session_;
    RendererBreadcrumbs& breadcrumbs_;
    std::string defaultPage_;
    bool firstFrame_ = false;
    int cueScriptNotes_ = 0;
    platform::SerialQueue notes_;
};

// The file URL of an absolute path, percent-encoded.
std::string FileURL(const std::string& path);

}  // namespace dorediz::overlay
