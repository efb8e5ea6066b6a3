// The one place velmora-traj writes an output file: a temporary file beside
// the target, flushed to disk and renamed over the target on success, so
// that the target is never half written and an earlier one stays as it was
// on any failure. Stands in for the library's output module until that
// lands; only this file and output.cpp change then.
#ifndef VELMORA_TRAJ_OUTPUT_H
#define VELMORA_TRAJ_OUTPUT_H

#include <cstdio>
#include <string>
#include <vector>

struct Output {
    std::string target;  // the file the name leads to, links followed
    std::string temp;    // the temporary file beside it while it is written
    FILE *f = nullptr;   // buffered stream on the temporary file
};

// Removes the temporary file when the process is ended by SIGINT, SIGTERM
// or SIGHUP. Called once, before the first output_open.
void output_remove_on_signals();
// Refuses (false, *reason) an output that names one of the inputs or a
// folder; otherwise creates the temporary file beside the target.
bool output_open(const std::string &name, const std::vector<std::string> &inputs, Output *out,
                 std::string *reason);
// Flushes, syncs and renames the temporary file over the target; on a
// failure the temporary file is removed and the target left as it was.
bool output_commit(Output *out, std::string *reason);
// Removes the temporary file; the target is left as it was.
void output_discard(Output *out);

#endif
