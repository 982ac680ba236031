#include "platform/QuitSignals.h"
