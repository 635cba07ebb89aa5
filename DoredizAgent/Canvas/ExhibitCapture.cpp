// Before any Qt header: Qt defines "emit" as a macro, and Log has a member of that name.
#include "platform/system/Log.h"

#include "DoredizAgent/Canvas/ExhibitCapture.h"

#include <arpa/inet.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <exception>
#include <filesystem>
#include <fstream>
#include <vector>

#include "DoredizAgent/Text/Regex.h"
#include "DoredizAgent/Text/Unicode.h"
#include "platform/browser/PublicNetworkProxy.h"
#include "platform/browser/RequestGuard.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/NetworkReply.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::agent {

namespace {

namespace fs = std::filesystem;

const platform::Log& log() {
    static const platform::Log instance("com.revudizer.dorediz", "exhibit");
    return instance;
}

std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string lastPathComponent(const QUrl& url) {
    return utf8(url.fileName(QUrl::FullyDecoded));
}

struct Fetched {
    QByteArray body;
    std::string mimeType;
};

bool isLoopbackHost(const sockaddr_storage& address) {
    return address.ss_family == AF_INET &&
           ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) == 0x7F000001;
}

// One download through a proxy of its own that keeps it off this machine and the local
// network (redirects included: every connection goes through it). Throws only
// platform::CancelledError, when the inspection's token is cancelled.
platform::Task<std::optional<Fetched>> fetch(QUrl url, ExhibitCaptureOptions options) {
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") {
        co_return std::nullopt;
    }
    platform::PublicNetworkProxy::AddressFilter refuse;
    if (options.inspector.reachLoopbackForTests) {
        refuse = [](const sockaddr_storage& address) {
            return platform::RequestGuard::isLocalAddress(address) && !isLoopbackHost(address);
        };
    }
    platform::PublicNetworkProxy proxy(options.inspector.resolveHost, refuse);
    std::string why;
    if (!proxy.start(why)) {
        log().error("ExhibitCapture: no download proxy: {}", why);
        co_return std::nullopt;
    }
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"),
                                   static_cast<quint16>(proxy.port())));
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", QByteArray(ExhibitCapture::userAgent.data(),
                                                  static_cast<qsizetype>(ExhibitCapture::userAgent.size())));
    request.setTransferTimeout(ExhibitCapture::downloadIdleLimitMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    // More than the limit is never held: the download stops as soon as it is over.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply](qint64 received, qint64 total) {
                         const auto limit = static_cast<qint64>(ExhibitCapture::maxDownloadBytes);
                         if (received > limit || total > limit) {
                             reply->abort();
                         }
                     });
    // The idle limit alone lets a server that sends a byte now and then hold the download
    // for ever.
    platform::MainTimer overall = platform::MainTimer::after(
        options.downloadLimit, [reply] { reply->abort(); }, *options.inspector.clock);
    std::optional<Fetched> out;
    bool cancelled = false;
    try {
        auto finished = platform::awaitReply(reply, options.inspector.cancel);
        co_await std::move(finished);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status == 200) {
            QByteArray body = reply->readAll();
            if (!body.isEmpty() && static_cast<std::size_t>(body.size()) <= ExhibitCapture::maxDownloadBytes) {
                std::string mime =
                    utf8(reply->header(QNetworkRequest::ContentTypeHeader).toString());
                mime = mime.substr(0, mime.find(';'));
                out = Fetched{std::move(body), text::lowercased(std::string(text::trimmed(mime)))};
            }
        }
    } catch (const platform::CancelledError&) {
        cancelled = true;
    } catch (const std::exception&) {
        out.reset();
    }
    overall.cancel();
    reply->deleteLater();
    if (cancelled) {
        throw platform::CancelledError();
    }
    co_return out;
}

// The bytes stored under `name` in the workspace's files (an older file of that name
// replaced), with the picture's size. None when they are no picture or cannot be stored.
std::optional<WebsiteInspection::SavedImage> save(const QByteArray& bytes, const std::string& name,
                                                  std::string_view what,
                                                  const Workspace& workspace) {
    QImage image;
    if (!image.loadFromData(bytes)) {
        return std::nullopt;
    }
    std::error_code error;
    const fs::path folder =
        fs::temp_directory_path(error) / utf8(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (error) {
        return std::nullopt;
    }
    std::optional<WebsiteInspection::SavedImage> saved;
    try {
        fs::create_directories(folder);
        const fs::path file = folder / name;
        {
            std::ofstream out(file, std::ios::binary);
            out.write(bytes.constData(), bytes.size());
            if (!out) {
                throw std::runtime_error("the picture could not be written");
            }
        }
        try {
            workspace.deleteFile(name);
        } catch (const std::exception&) {
            // No file of that name yet.
        }
        const std::string stored = workspace.addFile(file);
        saved = WebsiteInspection::SavedImage{stored, image.width(), image.height(),
                                              std::string(what)};
    } catch (const std::exception& e) {
        log().notice("ExhibitCapture: {} not saved: {}", name, e.what());
    }
    fs::remove_all(folder, error);
    return saved;
}

bool isImageType(const std::string& mime) {
    return mime.rfind("image/", 0) == 0;
}

platform::Task<std::optional<WebsiteInspection::SavedImage>> image(QUrl url, Workspace workspace,
                                                                  ExhibitCaptureOptions options) {
    if (!ExhibitCapture::isPictureAddress(url)) {
        co_return std::nullopt;
    }
    auto download = fetch(url, options);
    const std::optional<Fetched> fetched = co_await std::move(download);
    if (!fetched || !isImageType(fetched->mimeType)) {
        co_return std::nullopt;
    }
    co_return save(fetched->body, WebsiteInspection::imageFileName(url),
                   ExhibitCapture::imageDescription, workspace);
}

platform::Task<std::optional<WebsiteInspection::SavedImage>> slide(QUrl url, Workspace workspace,
                                                                  ExhibitCaptureOptions options) {
    const auto ids = ExhibitCapture::slideIDs(url, options.slidesHost);
    const auto exportURL = ExhibitCapture::slideExportURL(url, options);
    if (!ids || !exportURL) {
        co_return std::nullopt;
    }
    auto download = fetch(*exportURL, options);
    const std::optional<Fetched> fetched = co_await std::move(download);
    if (!fetched || !isImageType(fetched->mimeType)) {
        co_return std::nullopt;
    }
    co_return save(fetched->body, WebsiteInspection::slideFileName(ids->presentation, ids->slide),
                   ExhibitCapture::slideDescription, workspace);
}

std::optional<WebsiteInspection::SavedImage> pageTop(const std::vector<std::uint8_t>& screenshot,
                                                     const QUrl& url, const Workspace& workspace) {
    QImage picture;
    if (!picture.loadFromData(screenshot.data(), static_cast<int>(screenshot.size()))) {
        return std::nullopt;
    }
    const QImage top = ExhibitCapture::firstScreen(picture);
    if (top.isNull()) {
        return std::nullopt;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    if (!writer.write(top)) {
        return std::nullopt;
    }
    return save(bytes, WebsiteInspection::pageFileName(url), ExhibitCapture::pageDescription,
                workspace);
}

}  // namespace

bool ExhibitCapture::isPictureAddress(const QUrl& url) {
    const std::string name = lastPathComponent(url);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return false;
    }
    const std::string extension = text::lowercased(name.substr(dot + 1));
    return std::find(pictureExtensions.begin(), pictureExtensions.end(), extension) !=
           pictureExtensions.end();
}

std::optional<ExhibitCapture::SlideIDs> ExhibitCapture::slideIDs(const QUrl& url,
                                                                 std::string_view slidesHost) {
    if (url.host().isEmpty() || utf8(url.host()) != slidesHost) {
        return std::nullopt;
    }
    static const text::Regex presentation(R"(/presentation/d/([A-Za-z0-9_-]+))");
    static const text::Regex slide(R"(slide=id\.([A-Za-z0-9_]+))");
    const std::string address = utf8(url.toString(QUrl::FullyEncoded));
    try {
        const auto deck = presentation.firstMatch(address);
        const auto page = slide.firstMatch(address);
        if (!deck || !page) {
            return std::nullopt;
        }
        return SlideIDs{std::string(*deck->group(address, 1)), std::string(*page->group(address, 1))};
    } catch (const text::RegexTimeLimitError&) {
        return std::nullopt;
    }
}

std::optional<QUrl> ExhibitCapture::slideExportURL(const QUrl& url,
                                                   const ExhibitCaptureOptions& options) {
    const auto ids = slideIDs(url, options.slidesHost);
    if (!ids) {
        return std::nullopt;
    }
    const std::string origin = options.slidesExportOrigin.empty()
                                   ? "https://" + options.slidesHost
                                   : options.slidesExportOrigin;
    return QUrl(QString::fromStdString(origin + "/presentation/d/" + ids->presentation +
                                       "/export/png?id=" + ids->presentation +
                                       "&pageid=" + ids->slide));
}

QImage ExhibitCapture::firstScreen(const QImage& screenshot) {
    if (screenshot.isNull()) {
        return {};
    }
    const int width = screenshot.width();
    const int height = std::min<std::int64_t>(
        screenshot.height(),
        static_cast<std::int64_t>(width) * WebsiteInspector::viewportHeight /
            WebsiteInspector::viewportWidth);
    return screenshot.copy(0, 0, width, height);
}

platform::Task<WebsiteInspection> ExhibitCapture::inspect(QUrl url, Workspace workspace,
                                                          ExhibitCaptureOptions options) {
    co_await platform::toMainThread();
    auto direct = image(url, workspace, options);
    if (auto picture = co_await std::move(direct)) {
        JSONValue::Object facts{{"title", lastPathComponent(url)}};
        co_return WebsiteInspection(url, JSONValue(std::move(facts)), std::nullopt, std::nullopt,
                                    {std::move(*picture)});
    }
    auto looking = WebsiteInspector::inspect(url, options.inspector);
    WebsiteInspection inspection = co_await std::move(looking);
    if (isPictureAddress(url)) {
        co_return inspection;
    }
    auto exported = slide(url, workspace, options);
    if (auto picture = co_await std::move(exported)) {
        inspection.saved.push_back(std::move(*picture));
        co_return inspection;
    }
    if (inspection.screenshot) {
        if (auto top = pageTop(*inspection.screenshot, url, workspace)) {
            inspection.saved.push_back(std::move(*top));
        }
    }
    co_return inspection;
}

}  // namespace dorediz::agent
