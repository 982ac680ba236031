#include "model/Token.h"
