// drag-source [--at X,Y] FILE...: a 120 × 120 window on $DISPLAY at X,Y (default 0,0) that a
// press inside drags FILE... from, as file URLs with the copy action, the way a file manager
// offers them. Prints "ready" once shown and "dropped copy" or "dropped none" after each drag;
// it ends when standard input closes.
#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/system/CommandLine.h"

namespace {

class Source : public QWidget {
  public:
    explicit Source(QList<QUrl> urls) : urls_(std::move(urls)) {
        setWindowTitle("drag-source");
        setFixedSize(120, 120);
        setAutoFillBackground(true);
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            return;
        }
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(urls_);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("dropped %s\n", action == Qt::CopyAction ? "copy" : "none");
        std::fflush(stdout);
    }

  private:
    QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "drag-source", "usage: drag-source [--at X,Y] FILE...\n"
                       "Opens a window on $DISPLAY that a press inside drags the files from.\n");
    commandLine.answerStandardOptions(argc, argv);
    int x = 0, y = 0;
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--at" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%d,%d", &x, &y) != 2) {
                return commandLine.wrong();
            }
        } else if (arg.starts_with("--")) {
            return commandLine.wrong();
        } else {
            urls.push_back(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(arg)).absoluteFilePath()));
        }
    }
    if (urls.isEmpty()) {
        return commandLine.wrong();
    }
    QApplication app(argc, argv);
    Source source(urls);
    source.move(x, y);
    source.show();
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            QApplication::quit();
        }
    });
    return QApplication::exec();
}
