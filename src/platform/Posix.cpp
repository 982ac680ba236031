#include "platform/Posix.h"
