/*
 * Draws a two-line text card straight into a pixel buffer's memory, using Cairo for the surface
 * and Pango for the letters. Rendering fills the background, then runs the same line-drawing
 * helper over title and subtitle twice, first under a horizontal flip and then upright. Letter
 * sizes and baselines follow the height alone, while the width only centres the text.
 */
#include "DoredizCore/Cards/StatusCard.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>

namespace dorediz::core {

namespace {

struct Rgba {
    double red, green, blue, alpha;
};

constexpr Rgba titleColour{0.93, 0.93, 0.94, 1.0};
constexpr Rgba subtitleColour{0.92, 0.92, 0.96, 0.62};

// One font map for the process, whatever thread draws: pango's default map is per thread, and
// each streaming period's queue would build its own (and fontconfig's caches with it).
PangoFontMap* fontMap() {
    static PangoFontMap* const map = pango_cairo_font_map_new();
    return map;
}

// The desktop's interface face; fontconfig resolves "sans-serif" to an installed family.
PangoFontDescription* fontFor(double pixels, bool bold) {
    PangoFontDescription* font = pango_font_description_from_string("sans-serif");
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // An absolute size is in Pango units per pixel, so no screen resolution enters into it.
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    return font;
}

// One line centred on its ink bounds, its baseline at `baseline` × height from the bottom.
void drawLine(cairo_t* cr, const std::string& text, double pixels, bool bold, const Rgba& colour,
              double baseline, int width, int height) {
    // The baselines are fixed fractions, so an empty line leaves the other one where it is.
    if (text.empty()) {
        return;
    }
    std::unique_ptr<PangoContext, void (*)(gpointer)> context(
        pango_font_map_create_context(fontMap()), g_object_unref);
    pango_cairo_update_context(cr, context.get());
    std::unique_ptr<PangoLayout, void (*)(gpointer)> layout(pango_layout_new(context.get()),
                                                            g_object_unref);
    PangoFontDescription* font = fontFor(pixels, bold);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    // Keeps a line break in the text from starting a second line.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));

    PangoRectangle ink;
    pango_layout_get_extents(layout.get(), &ink, nullptr);
    const double inkX = double(ink.x) / PANGO_SCALE;
    const double inkWidth = double(ink.width) / PANGO_SCALE;
    const double layoutBaseline = double(pango_layout_get_baseline(layout.get())) / PANGO_SCALE;
    // Subtracting the ink's own offset centres the visible letters: with width 300, ink width 100
    // and ink x 2, the pen starts at 98 and the ink covers 100 to 200.
    const double penX = (width - inkWidth) / 2.0 - inkX;
    const double baselineFromTop = height - height * baseline;

    cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
    // Pango draws from the layout's top edge, so the baseline's depth within the layout is taken
    // off.
    cairo_move_to(cr, penX, baselineFromTop - layoutBaseline);
    pango_cairo_show_layout(cr, layout.get());
}

}  // namespace

PixelBufferRef StatusCard::render(const std::string& title, const std::string& subtitle, int width,
                                  int height) {
    if (width < 1 || height < 1) {
        return nullptr;
    }
    PixelBufferRef card = PixelBuffer::create(width, height);
    if (!card) {
        return nullptr;
    }
    // Cairo's ARGB32 is premultiplied 0xAARRGGBB words: B, G, R, A in memory, as ours.
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create_for_data(card->data(), CAIRO_FORMAT_ARGB32, width, height,
                                            static_cast<int>(card->bytesPerRow())),
        cairo_surface_destroy);
    // Cairo reports failure through an error surface rather than null, so the status has to be
    // asked.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(cairo_create(surface.get()), cairo_destroy);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    // Must precede the text, which it would otherwise paint over.
    card->fill(background);

    const double scale = height / 1080.0;
    const double titlePixels = titleSize * scale;
    const double subtitlePixels = subtitleSize * scale;

    cairo_save(cr.get());
    // Together with the negative scale this maps x to width - x, so at width 1920 a point at 100
    // lands on 1820.
    cairo_translate(cr.get(), width, 0);
    cairo_scale(cr.get(), -1, 1);
    drawLine(cr.get(), title, titlePixels, true, titleColour, mirroredTitleBaseline, width, height);
    drawLine(cr.get(), subtitle, subtitlePixels, false, subtitleColour, mirroredSubtitleBaseline,
             width, height);
    cairo_restore(cr.get());

    drawLine(cr.get(), title, titlePixels, true, titleColour, titleBaseline, width, height);
    drawLine(cr.get(), subtitle, subtitlePixels, false, subtitleColour, subtitleBaseline, width,
             height);

    // Completes pending drawing into the card's memory before the caller reads it.
    cairo_surface_flush(surface.get());
    return card;
}

}  // namespace dorediz::core
