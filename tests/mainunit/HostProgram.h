#pragma once
// The MainUnit program of the build started as a process, its standard output and error going
// into files.

#include <fcntl.h>
#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ShippedTypes.h"

extern char** environ;

namespace KessVaroTest {

// The program lies beside the type definitions it loads by default.
inline std::string hostProgram() {
    return (std::filesystem::path(shippedMetadataDir()).parent_path() / "KessVaroMainUnit").string();
}

// Another program of the build, beside the MainUnit program.
inline std::string buildProgram(const std::string& name) {
    return (std::filesystem::path(hostProgram()).parent_path() / name).string();
}

// Starts the program with the arguments; each entry of env ("NAME=value") replaces the test's
// variable of that name; a wrapper (a program by its full path and its arguments) runs it, as
// setpriv runs it as another user. The process id, or -1 when it could not start.
inline pid_t spawnProgram(const std::string& program, std::vector<std::string> args, const std::string& outFile,
                          const std::string& errFile, std::vector<std::string> env = {},
                          std::vector<std::string> wrapper = {}) {
    args.insert(args.begin(), program);
    args.insert(args.begin(), wrapper.begin(), wrapper.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& mine : env) {
            const std::size_t name = mine.find('=') + 1;
            replaced |= entry.compare(0, name, mine, 0, name) == 0;
        }
        if (!replaced) envp.push_back(*e);
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

inline pid_t spawnHostProgram(std::vector<std::string> args, const std::string& outFile, const std::string& errFile,
                              std::vector<std::string> env = {}, std::vector<std::string> wrapper = {}) {
    return spawnProgram(hostProgram(), std::move(args), outFile, errFile, std::move(env), std::move(wrapper));
}

}  // namespace KessVaroTest
