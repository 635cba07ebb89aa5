#include "dorediz/Drive/Views/GoogleDrivePicture.h"

#include <QString>

#include "platform/system/Folders.h"

namespace dorediz::drive {

const QIcon& googleDrivePicture() {
    static const QIcon picture(
        QString::fromStdString((platform::Folders::resources() / "app" / "GoogleDrive.svg").string()));
    return picture;
}

}  // namespace dorediz::drive
