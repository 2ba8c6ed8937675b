#include "aligner/eval.h"
