// Quicksorts carrying a companion index array (same exchanges on p_ind).
#ifndef VELMORA_LIDAR_SORT_H
#define VELMORA_LIDAR_SORT_H

#include <cstdint>

// The l_ forms sort int32_t keys and the d_ forms double keys; every exchange made on p is made on
// p_ind too.
void l_quicksort(int32_t *p, int32_t count, int32_t *p_ind);
void l_qs(int32_t *p, int32_t left, int32_t right, int32_t *p_ind);
void d_quicksort(double *p, int32_t count, int32_t *p_ind);
void d_qs(double *p, int32_t left, int32_t right, int32_t *p_ind);
// The parallel forms take the same arguments, and their recursive step carries an extra deep
// argument.
void l_parallel_quicksort(int32_t *p, int32_t count, int32_t *p_ind);
void l_parallel_qs(int32_t *p, int32_t left, int32_t right, int32_t *p_ind, int32_t deep);
void d_parallel_quicksort(double *p, int32_t count, int32_t *p_ind);
void d_parallel_qs(double *p, int32_t left, int32_t right, int32_t *p_ind, int32_t deep);

#endif
