#include "driver/error.h"
