/*
 * Sets up the closures so that transcript and presetCSS can be called without a check, even when
 * none() passes null for both. The other closures may stay empty and must be tested before use.
 */
#include "DoredizAgent/Services/ToolServices.h"

namespace dorediz::agent {

ToolServices::ToolServices(Transcript transcript, PresetCSS presetCSS,
                           InspectWebsite inspectWebsite, RenderCanvas renderCanvas,
                           RenderPage renderPDFPage, RenderPageAsync renderSlide)
    : transcript(std::move(transcript)),
      presetCSS(std::move(presetCSS)),
      inspectWebsite(std::move(inspectWebsite)),
      renderCanvas(std::move(renderCanvas)),
      renderPDFPage(std::move(renderPDFPage)),
      renderSlide(std::move(renderSlide)) {
    // The two required members are called without a check.
    if (!this->transcript) {
        // The parameter of the same name has been moved from by now, so this-> is needed to reach
        // the member.
        this->transcript = [](std::optional<double>, std::optional<double>) {
            return std::optional<std::vector<TranscriptLine>>();
        };
    }
    if (!this->presetCSS) {
        this->presetCSS = [](std::string_view) { return std::optional<std::string>(); };
    }
}

ToolServices ToolServices::none() {
    return ToolServices(nullptr, nullptr);
}

}  // namespace dorediz::agent
