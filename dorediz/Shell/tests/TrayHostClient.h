#pragma once

// The tray of tools/desktop-standin --tray as the tests reach it: the items that register, and
// an item's icon and menu read over the bus (com.canonical.dbusmenu) the way a panel reads
// them. The test's own event loop keeps turning while it waits, so an item in the test process
// can answer.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <optional>

namespace dorediz::shell::testing {

// One menu row as a panel shows it: "-" for a divider.
struct TrayRow {
    int id = 0;
    QString label;
    bool enabled = true;
    bool toggle = false;
    bool checked = false;
};

class TrayHostClient {
  public:
    TrayHostClient() {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QStringLiteral(DOREDIZ_DESKTOP_STANDIN), {"--tray"});
        ready_ = process_.waitForStarted(5000) && line([](const QByteArray& l) { return l == "ready"; }).has_value();
    }
    ~TrayHostClient() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }

    // The service of the next item to register (or one that already did).
    std::optional<QString> registered() {
        const auto l = line([](const QByteArray& l) { return l.startsWith("registered "); });
        return l ? std::optional<QString>(QString::fromUtf8(l->mid(11)).section(' ', 0, 0)) : std::nullopt;
    }

    // The last item's properties and menu, read now.
    std::optional<QJsonObject> read() {
        process_.write("read\n");
        const auto l = line([](const QByteArray& l) { return l.startsWith("{"); });
        if (!l) {
            return std::nullopt;
        }
        return QJsonDocument::fromJson(*l).object();
    }

    static std::vector<TrayRow> rows(const QJsonObject& read) {
        std::vector<TrayRow> out;
        for (const QJsonValue& child : read["menu"].toObject()["children"].toArray()) {
            const QJsonObject node = child.toObject();
            const QJsonObject p = node["properties"].toObject();
            if (!p.value("visible").toBool(true)) {
                continue;
            }
            TrayRow row;
            row.id = node["id"].toInt();
            row.label = p["type"].toString() == "separator" ? QStringLiteral("-") : p["label"].toString();
            row.enabled = p.value("enabled").toBool(true);
            row.toggle = p["toggle-type"].toString() == "checkmark";
            row.checked = p["toggle-state"].toInt() == 1;
            out.push_back(row);
        }
        return out;
    }
    static std::optional<int> idOf(const QJsonObject& read, const QString& label) {
        for (const TrayRow& row : rows(read)) {
            if (row.label == label) {
                return row.id;
            }
        }
        return std::nullopt;
    }
    // The largest picture of the icon, as the panel would draw it.
    static QImage icon(const QJsonObject& read) {
        const QJsonObject icon = read["icon"].toObject();
        const int width = icon["width"].toInt();
        const int height = icon["height"].toInt();
        const QByteArray argb = QByteArray::fromBase64(icon["argb"].toString().toLatin1());
        if (width <= 0 || height <= 0 || argb.size() != qsizetype(width) * height * 4) {
            return {};
        }
        QImage image(width, height, QImage::Format_ARGB32);
        const auto* bytes = reinterpret_cast<const uchar*>(argb.constData());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uchar* p = bytes + (qsizetype(y) * width + x) * 4;
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        }
        return image;
    }

    void click(int id) {
        process_.write("click " + QByteArray::number(id) + "\n");
        line([](const QByteArray& l) { return l.startsWith("clicked "); });
    }

  private:
    template <typename Match>
    std::optional<QByteArray> line(Match match, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < limit.count()) {
            while (process_.canReadLine()) {
                const QByteArray l = process_.readLine().trimmed();
                if (match(l)) {
                    return l;
                }
            }
            if (process_.state() == QProcess::NotRunning) {
                return std::nullopt;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            process_.waitForReadyRead(10);
        }
        return std::nullopt;
    }

    QProcess process_;
    bool ready_ = false;
};

}  // namespace dorediz::shell::testing
