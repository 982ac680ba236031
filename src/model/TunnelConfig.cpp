#include "model/TunnelConfig.h"
