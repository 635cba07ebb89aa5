#pragma once

// A picture pasted into the message composer, taken as an attached file: whether the paste
// is a picture rather than text, and the picture written as a PNG in a fresh folder below
// the app's own temporary folder, whose URL the composer hands on like a dropped file's.
// Written files are never deleted here; the app removes them at its next start.
// Main thread (the composer's paste).

#include <QString>
#include <QUrl>

#include <filesystem>
#include <optional>
#include <string>

class QMimeData;

namespace dorediz::views {

struct PastedImage {
    // The clipboard's plain text beside a picture (none when it has none): true when it is
    // empty or white space, or a single http, https, file or data address; false for prose.
    static bool isPicture(const std::optional<QString>& text);

    // The clipboard's picture written as "dorediz-pasted/<UUID>/pasted-image.png" below the
    // app's temporary folder (or below `temp`); none when it has no picture or anything fails.
    static std::optional<QUrl> write(const QMimeData& mime);
    static std::optional<QUrl> write(const QMimeData& mime, const std::filesystem::path& temp);

  private:
    // "image/png" data as it is, else the picture of another image type as PNG.
    static std::optional<std::string> pngData(const QMimeData& mime);
};

}  // namespace dorediz::views
