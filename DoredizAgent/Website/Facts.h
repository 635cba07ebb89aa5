#pragma once

// The record of one look at a web page: the facts the page-reading script gathered, a
// picture of the page from the top and the pictures already saved into the workspace. The
// app's inspector and exhibit capture fill it; the inspect_website tool reads it and hands
// the model its text report.

#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

struct WebsiteInspection {
    struct SavedImage {
        std::string name;  // inside the workspace's "files" folder
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::string what;  // what the picture shows, written for the model

        friend bool operator==(const SavedImage&, const SavedImage&) = default;
    };

    // The address the page finally showed after redirects, or the requested one.
    QUrl url;
    JSONValue facts;
    std::optional<std::vector<std::uint8_t>> screenshot;  // JPEG, the page from the top
    std::optional<std::pair<std::int64_t, std::int64_t>> screenshotSize;  // pixels
    std::vector<SavedImage> saved;  // in the order they were saved

    WebsiteInspection(QUrl url, JSONValue facts,
                      std::optional<std::vector<std::uint8_t>> screenshot = std::nullopt,
                      std::optional<std::pair<std::int64_t, std::int64_t>> screenshotSize =
                          std::nullopt,
                      std::vector<SavedImage> saved = {})
        : url(std::move(url)),
          facts(std::move(facts)),
          screenshot(std::move(screenshot)),
          screenshotSize(screenshotSize),
          saved(std::move(saved)) {}

    friend bool operator==(const WebsiteInspection&, const WebsiteInspection&) = default;

    // The http or https address the model meant by `text`, or none (trimmed, angle brackets
    // dropped, "https://" put in front when no scheme is written, parsed strictly; the host
    // must hold a "." or be "localhost"). Returned as parsed: host case and path kept.
    static std::optional<QUrl> urlFrom(std::string_view text);

    // The plain-text report the model reads: one fact group a line. Accepts any facts.
    std::string report() const;

    // ---- Page scripts (run by the inspector in the page)
    // An asynchronous function expression called at once; its promise gives the facts as
    // JSON text.
    static std::string_view extractionScript();
    // Hides fixed and sticky elements; gives how many.
    static std::string_view hideFixedScript();
    // Shows them again; gives true.
    static std::string_view restoreFixedScript();

    // ---- Colour, share, font and file-name helpers
    // The hex code when the whole text (spaces and tabs trimmed) is one rgb()/rgba() colour,
    // else the trimmed text.
    static std::string hex(std::string_view text);
    // Every rgb()/rgba() colour in the text replaced by its hex code.
    static std::string hexInline(std::string_view text);
    // Dark (true), light (false), or none when no colour is found.
    static std::optional<bool> isDark(std::string_view text);
    static std::string percent(double x);
    // One line of weighted values ("#111827 72% · #6b7280 28%"), empty without entries.
    // Shares of the total with `share`; else percentages followed by the rest of a suffix
    // that begins "%"; else counts ("×14").
    static std::string weighted(const JSONValue* list, bool share, std::string_view suffix,
                                bool color);
    // A CSS font-family list of system faces that stand in for a web font on camera.
    static std::string cameraFace(std::string_view family);
    static std::string fileStem(std::string_view text, std::size_t limit);
    static std::string slideFileName(std::string_view deck, std::string_view page);
    static std::string imageFileName(const QUrl& url);
    static std::string pageFileName(const QUrl& url);

    // The colour pattern: groups 1 to 3 red, green, blue; 4 the optional alpha.
    static constexpr std::string_view rgbPatternText =
        R"(rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*([0-9.]+)\s*)?\))";
};

}  // namespace dorediz::agent
