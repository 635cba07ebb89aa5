#include "dorediz/Views/PastedImage.h"

#include <QImage>
#include <QMimeData>
#include <QStringList>

#include <algorithm>

#include "DoredizAgent/Presentation/PictureCodec.h"
#include "platform/system/AppTemp.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Uuid.h"

namespace dorediz::views {

namespace fs = std::filesystem;

bool PastedImage::isPicture(const std::optional<QString>& text) {
    const QString trimmed = text ? text->trimmed() : QString();
    if (trimmed.isEmpty()) {
        return true;
    }
    if (std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isSpace(); })) {
        return false;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "data";
}

std::optional<std::string> PastedImage::pngData(const QMimeData& mime) {
    const QStringList formats = mime.formats();
    if (formats.contains("image/png")) {
        const QByteArray png = mime.data("image/png");
        if (!png.isEmpty()) {
            return png.toStdString();
        }
    }
    // Other image types (JPEG, BMP, TIFF from some applications) through the image plugins,
    // each read size first so a hostile one cannot make us allocate a huge picture.
    for (const QString& format : formats) {
        if (!format.startsWith("image/") || format == "image/png") {
            continue;
        }
        const QByteArray bytes = mime.data(format);
        if (const auto image = agent::PictureCodec::decode(std::string_view(bytes.constData(),
                                                                            static_cast<std::size_t>(bytes.size())))) {
            return agent::PictureCodec::png(*image);
        }
    }
    // A picture this process put on the clipboard itself is held as an image already.
    if (formats.contains("application/x-qt-image")) {
        const QImage image = qvariant_cast<QImage>(mime.imageData());
        if (!image.isNull() &&
            static_cast<long long>(image.width()) * image.height() <= agent::PictureCodec::maxPixels) {
            return agent::PictureCodec::png(image);
        }
    }
    return std::nullopt;
}

std::optional<QUrl> PastedImage::write(const QMimeData& mime) {
    return write(mime, platform::AppTemp::location());
}

std::optional<QUrl> PastedImage::write(const QMimeData& mime, const fs::path& temp) {
    const auto png = pngData(mime);
    if (!png) {
        return std::nullopt;
    }
    const auto checked = platform::AppTemp::folder(temp);
    if (!checked) {
        return std::nullopt;
    }
    const fs::path folder = *checked / "dorediz-pasted" / platform::makeUuid();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return std::nullopt;
    }
    const fs::path file = folder / "pasted-image.png";
    // Written under a temporary name first: the final name never holds half a picture.
    if (platform::AtomicFile::write(file, *png)) {
        return std::nullopt;
    }
    return QUrl::fromLocalFile(QString::fromStdString(file.string()));
}

}  // namespace dorediz::views
