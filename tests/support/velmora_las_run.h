// Running the built velmora-las in a test's folder.
#ifndef VELMORA_LAS_RUN_H
#define VELMORA_LAS_RUN_H

#include "test_support.h"

#include <string>
#include <vector>

// Runs velmora-las in dir, so that the files are named as the test names them.
inline RunResult velmora_las(const TempDir &dir, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{VELMORA_LAS_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path.string());
}

#endif
