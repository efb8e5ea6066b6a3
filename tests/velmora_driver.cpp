// Calls one library routine named on the command line with the remaining
// arguments, so that tests can compare its exact stdout and exit status.
// A routine that returns a status exits with that status (as the shell
// sees it: -1 is 255); the others exit 0 unless they end the process.
#include "VELMORA_LiDAR.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::printf("velmora_driver <routine> [arguments]\n");
        return 2;
    }
    const char *routine = argv[1];
    const char *a = argc > 2 ? argv[2] : "";
    const char *b = argc > 3 ? argv[3] : "";
    if (std::strcmp(routine, "file_access") == 0)
        return file_access(a);
    if (std::strcmp(routine, "check_file_extension") == 0)
        return check_file_extension(a, b);
    if (std::strcmp(routine, "error_msg") == 0) {
        error_msg(int32_t(std::atoi(a)), b);
        return 0;
    }
    if (std::strcmp(routine, "credits") == 0) {
        credits();
        return 0;
    }
    if (std::strcmp(routine, "check_YN") == 0)
        return check_YN(a);
    if (std::strcmp(routine, "check_numeric_argument") == 0) {
        check_numeric_argument(a);
        return 0;
    }
    if (std::strcmp(routine, "check_DEM") == 0) {
        check_DEM(a);
        return 0;
    }
    if (std::strcmp(routine, "check_las") == 0)
        return check_las(a);
    if (std::strcmp(routine, "update_header") == 0) {
        update_header(a);
        return 0;
    }
    std::printf("unknown routine %s\n", routine);
    return 2;
}
