#include "seq/fasta.h"
