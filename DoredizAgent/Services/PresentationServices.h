#pragma once

#include "DoredizAgent/Services/ToolServices.h"

namespace dorediz::agent {

// The page and slide drawing the app lends the file reading and deck import tools: PDF pages
// through the child helper (1920 px for the model to read, 1280 px for a deck's originals),
// slides through the shared LibreOffice renderer. Sets renderPDFPage, renderSlide, pdfText and
// renderOriginal; leaves every other member as it was.
void lendPresentationRenderers(ToolServices& services);

}  // namespace dorediz::agent
