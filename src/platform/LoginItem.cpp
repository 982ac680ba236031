#include "platform/LoginItem.h"
