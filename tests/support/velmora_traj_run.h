// Running the built velmora-traj in a test's folder.
#ifndef VELMORA_TRAJ_RUN_H
#define VELMORA_TRAJ_RUN_H

#include "test_support.h"

#include <string>
#include <vector>

// Runs velmora-traj in dir, so that the files are named as the test names them.
inline RunResult velmora_traj(const TempDir &dir, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{VELMORA_TRAJ_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path.string());
}

#endif
