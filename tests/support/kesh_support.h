#pragma once
// Runs the network stand-in as a separate program.

#include <string>
#include <vector>

#include "support/program_run.h"

// Runs kesh with args, feeding input on its standard input; returns its exit
// status, or -1 when it did not exit normally.
inline ProgramResult run_kesh_program(const std::vector<std::string>& args, const std::string& input = {},
                                      std::optional<rlim_t> file_size_limit = std::nullopt)
{
    ProgramRun run;
    run.args = {KESH_PATH};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.input = input;
    run.file_size_limit = file_size_limit;
    return run_program(run);
}

inline int run_kesh(const std::vector<std::string>& args, const std::string& input = {})
{
    return run_kesh_program(args, input).status;
}
