#pragma once

#include <QIcon>

namespace dorediz::drive {

// The app's "GoogleDrive" picture (resources/app/GoogleDrive.svg), loaded once.
const QIcon& googleDrivePicture();

}  // namespace dorediz::drive
