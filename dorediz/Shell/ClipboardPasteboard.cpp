/*
 * Empties the desktop's clipboard or puts text on it, looking the clipboard up at each call and
 * doing nothing when there is none.
 */
#include "dorediz/Shell/ClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace dorediz::shell {

void ClipboardPasteboard::clearContents() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
    }
}

void ClipboardPasteboard::setString(const std::string& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(QString::fromStdString(text));
    }
}

}  // namespace dorediz::shell
