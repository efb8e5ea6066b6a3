// Index-carrying quicksorts. (Not implemented yet.)
#include "VELMORA_LiDAR.h"

#include <cstdlib>

void l_quicksort(int32_t *, int32_t, int32_t *) { std::abort(); }
void l_qs(int32_t *, int32_t, int32_t, int32_t *) { std::abort(); }
void d_quicksort(double *, int32_t, int32_t *) { std::abort(); }
void d_qs(double *, int32_t, int32_t, int32_t *) { std::abort(); }
void l_parallel_quicksort(int32_t *, int32_t, int32_t *) { std::abort(); }
void l_parallel_qs(int32_t *, int32_t, int32_t, int32_t *, int32_t) { std::abort(); }
void d_parallel_quicksort(double *, int32_t, int32_t *) { std::abort(); }
void d_parallel_qs(double *, int32_t, int32_t, int32_t *, int32_t) { std::abort(); }
