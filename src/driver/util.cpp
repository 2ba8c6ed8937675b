#include "driver/util.h"
