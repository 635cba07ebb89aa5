#include "dorediz/Account/UrlOpener.h"

#include <QProcess>
#include <QStringList>

namespace dorediz::account {

bool ProgramUrlOpener::open(const QUrl& url) {
    // Only web addresses: an argument starting with "-" or naming a file would be read
    // differently by the opener.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "https" && scheme != "http")) {
        return false;
    }
    return QProcess::startDetached(QString::fromStdString(program_),
                                   QStringList{url.toString(QUrl::FullyEncoded)});
}

}  // namespace dorediz::account
