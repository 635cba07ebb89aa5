#pragma once

// ManualClock lives beside Clock; this header is for readers looking for it by name.
#include "platform/system/Clock.h"
