// LAS header initialisation, classification and header update. (Not implemented yet.)
#include "VELMORA_LiDAR.h"

#include <cstdlib>

void initialize_header10(LAS10Header *) { std::abort(); }
void initialize_header11(LAS11Header *) { std::abort(); }
void initialize_header12(LAS12Header *) { std::abort(); }
int16_t check_las(const char *) { std::abort(); }
void update_header(const char *) { std::abort(); }
int16_t update_header_status(const char *) { std::abort(); }
