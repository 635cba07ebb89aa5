#include "overlay-host/Renderer/RendererBreadcrumbs.h"

#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/SmallFile.h"

namespace dorediz::overlay {

RendererBreadcrumbs::RendererBreadcrumbs(std::string channel, std::string run)
    : channel_(std::move(channel)), run_(std::move(run)) {}

void RendererBreadcrumbs::NotePhase(const std::string& phase) const {
    if (channel_.empty() || run_.empty()) {
        return;
    }
    WriteSmallFile(RunFragmentPath(channel_, run_, "phase"), phase);
}

void RendererBreadcrumbs::WriteExitReason(const std::string& reason) const {
    if (channel_.empty() || run_.empty()) {
        return;
    }
    WriteSmallFile(RunFragmentPath(channel_, run_, "reason"), reason);
}

}  // namespace dorediz::overlay
