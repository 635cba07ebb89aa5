#pragma once

#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Calls/TranscriptLine.h"
#include "DoredizAgent/Google/GoogleFile.h"
#include "DoredizAgent/Presentation/CanvasRender.h"
#include "DoredizAgent/Presentation/PDFPageRender.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"

namespace dorediz::agent {

// Records of neighbours that hand them to the app; the tools only pass them on.
struct WebsiteInspection;
struct SlideRebuildSummary;
struct DeckBuildSummary;

// What the app lends the tools: renders, page and slide pictures, the live transcript, look
// presets, website inspection and its reporting hooks. A plain value of closures copied with
// the executor (its copies share the closures). Every closure may be called from any thread:
// one that touches the app's state moves to the main thread itself (ServiceHops.h). An absent
// closure makes its tool take the fallback that tool documents, so the library runs without
// an app.
struct ToolServices {
    using Transcript = std::function<std::optional<std::vector<TranscriptLine>>(
        std::optional<double> from, std::optional<double> to)>;
    using PresetCSS = std::function<std::optional<std::string>(std::string_view look)>;
    // Throws when the address yields nothing; stops with `cancel` (the turn's Stop).
    using InspectWebsite =
        std::function<platform::Task<WebsiteInspection>(QUrl url, platform::CancelToken cancel)>;
    using RenderCanvas = std::function<platform::Task<std::optional<CanvasRender>>(
        std::optional<std::set<std::string>> pictures)>;
    // Pages count from 1; a page outside the file gives its page count.
    using RenderPage = std::function<std::optional<PDFPageRender>(std::filesystem::path file,
                                                                  std::int64_t page)>;
    using RenderPageAsync = std::function<platform::Task<std::optional<PDFPageRender>>(
        std::filesystem::path file, std::int64_t page)>;
    // "import", "agent" or "duplicate".
    using DeckMade = std::function<void(std::string deckID, std::string source)>;
    using PDFText = std::function<std::optional<std::vector<std::string>>(std::filesystem::path)>;
    using RenderOnly = std::function<platform::Task<std::optional<CanvasRender>>(
        std::vector<std::string> ids, std::set<std::string> pictures)>;
    using ThemeWritten = std::function<void(std::string before, std::string after)>;
    using ThemeRefused = std::function<void(std::string token)>;
    using StyleRestored = std::function<void()>;
    using DeckRebuilt = std::function<void(const SlideRebuildSummary&)>;
    using DeckBuilt = std::function<void(const DeckBuildSummary&)>;
    using OfferGoogleFile = std::function<platform::Task<bool>(GoogleFileLink link)>;

    // Always present.
    Transcript transcript;
    PresetCSS presetCSS;
    // Absent unless given.
    InspectWebsite inspectWebsite;
    RenderCanvas renderCanvas;
    RenderPage renderPDFPage;
    RenderPageAsync renderSlide;
    // Set after construction.
    DeckMade deckMade;
    PDFText pdfText;
    RenderPageAsync renderOriginal;
    RenderOnly renderOnly;
    ThemeWritten themeWritten;
    ThemeRefused themeRefused;
    StyleRestored styleRestored;
    DeckRebuilt deckRebuilt;
    DeckBuilt deckBuilt;
    bool deckPipeline = false;  // the chat turn offers the staged deck build
    OfferGoogleFile offerGoogleFile;

    // The app builds a first value with these when it makes the chat agent, and the whole
    // value (every member) once it has wired its callbacks. An empty transcript or presetCSS
    // is replaced by one that gives none.
    ToolServices(Transcript transcript, PresetCSS presetCSS, InspectWebsite inspectWebsite = {},
                 RenderCanvas renderCanvas = {}, RenderPage renderPDFPage = {},
                 RenderPageAsync renderSlide = {});

    // No transcript, no presets, nothing else.
    static ToolServices none();
};

}  // namespace dorediz::agent
