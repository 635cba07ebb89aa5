#pragma once

#include <QColor>

#include <optional>

#include "dorediz/Model/Services.h"

class QKeyEvent;

namespace dorediz::drawing {

using Ink = model::Drawing::Ink;

// The ink as a display colour: sRGB at full opacity from its 24 bits; none for the accent,
// which only the page knows.
std::optional<QColor> inkColor(Ink ink);
// A chosen colour as an ink: in sRGB (an invalid colour counts as white), each component
// × 255 rounded and kept within 0 … 255. Always an rgb ink, never the accent.
Ink inkFromColor(const QColor& colour);

// A Qt key press as drawing reads it (AltGr counts as Alt).
model::DrawingKey drawingKey(const QKeyEvent& event);

}  // namespace dorediz::drawing
