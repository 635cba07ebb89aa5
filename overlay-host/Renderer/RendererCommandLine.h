#pragma once

// The options of `dorediz-overlay-renderer`, parsed once at start. Each argument is matched
// as the option name followed by "="; unknown arguments are ignored, a later occurrence
// wins, and numbers read as the C library reads them (not a number: 0).

#include <sys/types.h>

#include <string>
#include <vector>

#include "overlay-host/Renderer/OverlayRendererSession.h"

namespace dorediz::overlay {

struct RendererCommandLine {
    std::string url;      // "--overlay-url": a page to load instead of the page folder's
    std::string channel;  // "--overlay-channel": "overlay.frame"; DefaultChannelPath() when empty
    int width = 1920;     // "--overlay-width", CSS pixels
    int height = 1080;    // "--overlay-height"
    double scale = 1.0;   // "--overlay-scale": device pixels per CSS pixel
    int fps = 30;         // "--overlay-fps"
    int parentPid = 0;    // "--parent-pid": 0 or less watches for any running app
    std::string run;      // "--overlay-run": names the run's fragments and log; own pid when empty

    // Parses the arguments after the program name and applies the defaults and clamps:
    // sizes outside 1 … 4096 give 1920 × 1080 together, a scale outside 0.25 … 2 (or not a
    // number) gives 1, an fps outside 1 … 60 gives 30.
    static RendererCommandLine Parse(const std::vector<std::string>& arguments, pid_t self);

    // The frame size the writer opens with: ⌈scale × size⌉.
    int deviceWidth() const;
    int deviceHeight() const;
    // scale × 1000, halves away from zero.
    int scaleMilli() const;

    OverlayRendererOptions sessionOptions() const;
};

}  // namespace dorediz::overlay
