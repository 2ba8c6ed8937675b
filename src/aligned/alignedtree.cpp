#include "aligned/alignedtree.h"
