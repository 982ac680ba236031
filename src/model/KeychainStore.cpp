#include "model/KeychainStore.h"
