#include "supervision/TunnelRunner.h"
