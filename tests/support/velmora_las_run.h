// Running the built velmora-las in a test's folder.
#ifndef VELMORA_LAS_RUN_H
#define VELMORA_LAS_RUN_H

#include "test_support.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// Runs velmora-las in dir, so that the files are named as the test names them.
inline RunResult velmora_las(const TempDir &dir, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{VELMORA_LAS_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path.string());
}

// A finding object of the JSON report as its text line shows it after the
// file's name: "severity: message".
inline std::string finding_text(const nlohmann::json &f)
{
    return f.at("severity").get<std::string>() + ": " + f.at("message").get<std::string>();
}

inline std::vector<std::string> finding_lines(const nlohmann::json &findings)
{
    std::vector<std::string> lines;
    for (const nlohmann::json &f : findings)
        lines.push_back(finding_text(f));
    return lines;
}

#endif
