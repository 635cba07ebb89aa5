// Owns the X11 clipboard with one target, as another application would after a copy:
//   clipboard-owner TYPE FILE
// takes FILE's bytes as the data of TYPE ("image/png"), says "ready" on standard output and
// serves paste requests until it is ended.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: clipboard-owner TYPE FILE\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "clipboard-owner: cannot read %s\n", argv[2]);
        return 1;
    }
    auto* mime = new QMimeData;
    mime->setData(QString::fromLocal8Bit(argv[1]), file.readAll());
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
