// Starts the host console under test with the given arguments, its standard output on a pipe.
#pragma once

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// The console's pid and the read end of its output (-1 both when it could not be started); with
// `input`, the write end of a pipe that is its standard input; with `joinErrors`, its standard
// error goes to the output too, as where a runner logs both into one file.
inline pid_t spawnConsole(std::vector<std::string> args, int* output, int* input = nullptr, bool joinErrors = false)
{
    *output = -1;
    int out[2];
    if (pipe(out) != 0) return -1;
    int in[2] = {-1, -1};
    if (input != nullptr && pipe(in) != 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (joinErrors) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (input != nullptr) {
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_addclose(&fa, in[1]);
    }
    args.insert(args.begin(), TAVO_HOST_CONSOLE_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, TAVO_HOST_CONSOLE_PATH, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (input != nullptr) close(in[0]);
    if (rc != 0) {
        close(out[0]);
        if (input != nullptr) close(in[1]);
        return -1;
    }
    *output = out[0];
    if (input != nullptr) *input = in[1];
    return pid;
}
