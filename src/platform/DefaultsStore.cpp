#include "platform/DefaultsStore.h"
