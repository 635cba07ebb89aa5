#include "dorediz/Account/UrlOpener.h"

#include <unistd.h>

#include <QProcess>
#include <QStringList>

#include "platform/system/ProcessLaunch.h"

namespace dorediz::account {

bool startDetachedWithLog(const QString& program, const QStringList& arguments,
                          std::string_view logName) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    const std::filesystem::path log = platform::childLogFile(logName);
    // Made 0600 (and started afresh when it has grown large) as the app's own launches do.
    if (const int fd = platform::openChildOutput(log); fd >= 0) {
        ::close(fd);
    }
    const QString output = log.empty() ? QProcess::nullDevice() : QString::fromStdString(log.string());
    process.setStandardOutputFile(output, QIODevice::Append);
    process.setStandardErrorFile(output, QIODevice::Append);
    return process.startDetached();
}

bool ProgramUrlOpener::open(const QUrl& url) {
    // Only web addresses: an argument starting with "-" or naming a file would be read
    // differently by the opener.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "https" && scheme != "http")) {
        return false;
    }
    return startDetachedWithLog(QString::fromStdString(program_),
                                QStringList{url.toString(QUrl::FullyEncoded)}, "browser");
}

}  // namespace dorediz::account
