#include "supervision/TunnelManager.h"
