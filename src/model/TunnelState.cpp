#include "model/TunnelState.h"
