// Argument and DEM checks. (Not implemented yet.)
#include "VELMORA_LiDAR.h"

#include <cstdlib>

int16_t check_YN(const char *) { std::abort(); }
void check_numeric_argument(const char *) { std::abort(); }
int16_t check_numeric_argument_status(const char *) { std::abort(); }
void check_DEM(const char *) { std::abort(); }
int16_t check_DEM_status(const char *) { std::abort(); }
