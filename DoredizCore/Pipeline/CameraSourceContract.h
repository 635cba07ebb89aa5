#pragma once

// CameraSourceContract lives beside CaptureError, whose text names pixel formats with it.
#include "DoredizCore/Imaging/CaptureError.h"
