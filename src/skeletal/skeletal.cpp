#include "skeletal/skeletal.h"
