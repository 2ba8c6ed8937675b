// Entry point of the varnolt and varnolt-reference executables.
#include "driver/main.h"

int main(int argc, char* argv[])
{
#ifdef VARNOLT_REFERENCE_ALIGNER
    return driver_main(argc, argv, AlignerKind::REFERENCE);
#else
    return driver_main(argc, argv, AlignerKind::FAST);
#endif
}
