#include "seq/rna.h"
