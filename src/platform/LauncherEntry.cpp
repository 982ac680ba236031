#include "platform/LauncherEntry.h"
