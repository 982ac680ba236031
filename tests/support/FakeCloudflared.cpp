#include "FakeCloudflared.h"
