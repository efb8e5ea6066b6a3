// The README's example: sorts four heights, keeping track of where each came
// from, and checks a name (a list file is no trajectory file, so it says why
// and returns -1).
#include <VELMORA_LiDAR.h>
#include <cstdio>

int main()
{
    int32_t height[] = {1392, 1385, 1388, 1386};
    int32_t index[] = {0, 1, 2, 3};
    l_quicksort(height, 4, index);  // index follows every exchange
    for (int k = 0; k < 4; ++k)
        std::printf("%d from position %d\n", height[k], index[k]);
    return check_file_extension("flights.txt", "trj") == -1 ? 0 : 1;
}
