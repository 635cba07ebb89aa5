#include "overlay-host/Renderer/RendererCommandLine.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "overlay-host/Records/OverlayHostPaths.h"

namespace dorediz::overlay {

RendererCommandLine RendererCommandLine::Parse(const std::vector<std::string>& arguments,
                                               pid_t self) {
    RendererCommandLine options;
    for (const auto& argument : arguments) {
        const auto equals = argument.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string_view name(argument.data(), equals);
        const std::string value = argument.substr(equals + 1);
        const int number = std::atoi(value.c_str());
        if (name == "--overlay-url") {
            options.url = value;
        } else if (name == "--overlay-channel") {
            options.channel = value;
        } else if (name == "--overlay-width") {
            options.width = number;
        } else if (name == "--overlay-height") {
            options.height = number;
        } else if (name == "--overlay-scale") {
            options.scale = std::atof(value.c_str());
        } else if (name == "--overlay-fps") {
            options.fps = number;
        } else if (name == "--parent-pid") {
            options.parentPid = number;
        } else if (name == "--overlay-run") {
            options.run = value;
        }
    }
    if (options.channel.empty()) {
        options.channel = DefaultChannelPath();
    }
    if (options.run.empty()) {
        options.run = std::to_string(self);
    }
    if (options.width < 1 || options.width > 4096 || options.height < 1 || options.height > 4096) {
        options.width = 1920;
        options.height = 1080;
    }
    if (!(options.scale >= 0.25 && options.scale <= 2.0)) {
        options.scale = 1.0;
    }
    if (options.fps < 1 || options.fps > 60) {
        options.fps = 30;
    }
    return options;
}

int RendererCommandLine::deviceWidth() const {
    return static_cast<int>(std::ceil(scale * width));
}

int RendererCommandLine::deviceHeight() const {
    return static_cast<int>(std::ceil(scale * height));
}

int RendererCommandLine::scaleMilli() const {
    return static_cast<int>(std::round(scale * 1000.0));
}

OverlayRendererOptions RendererCommandLine::sessionOptions() const {
    OverlayRendererOptions session;
    session.channel = channel;
    session.url = url;
    session.width = width;
    session.height = height;
    session.scale = scale;
    session.parentPid = parentPid;
    return session;
}

}  // namespace dorediz::overlay
