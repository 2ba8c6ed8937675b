#include "driver/main.h"
int driver_main(int, char**, AlignerKind) { return 0; }
void ShowAlignment(const std::string&, const std::string&, const std::string&, int) {}
