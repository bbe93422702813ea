#pragma once

// Runs a built program as a user would, with its standard output and standard error captured
// separately (to files, so neither is a terminal) and its exit status kept.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tolvarine::hosttest
{
struct Finished
{
    int exitCode = -1; // -1 when ended by a signal
    int signal = 0;
    std::string out, err;
};

// Standard error without the lines a debug build of the framework adds on its own (the loaded
// plug-in prints the framework's version when its module is opened).
inline std::string withoutFrameworkChatter(const std::string& err)
{
    std::istringstream in(err);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.rfind("JUCE v", 0) != 0)
            kept += line + "\n";
    return kept;
}

class Spawned
{
public:
    // argv[0] is the program's path. The captures live in the system's temporary folder.
    explicit Spawned(const std::vector<std::string>& argv) : outPath(capturePath("out")), errPath(capturePath("err"))
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);

        if (posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Spawned()
    {
        if (pid > 0 && !waited)
        {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        std::remove(outPath.c_str());
        std::remove(errPath.c_str());
    }

    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    [[nodiscard]] bool started() const noexcept { return pid > 0; }
    void sendSignal(int s) const { ::kill(pid, s); }

    Finished wait()
    {
        Finished f;
        if (pid <= 0)
            return f;
        int status = 0;
        ::waitpid(pid, &status, 0);
        waited = true;
        if (WIFEXITED(status))
            f.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            f.signal = WTERMSIG(status);
        f.out = slurp(outPath);
        f.err = withoutFrameworkChatter(slurp(errPath));
        std::remove(outPath.c_str());
        std::remove(errPath.c_str());
        return f;
    }

private:
    static std::string capturePath(const char* what)
    {
        static int counter = 0;
        return (std::filesystem::temp_directory_path() /
                ("tolvarine-spawn-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "." + what))
            .string();
    }

    static std::string slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    pid_t pid = -1;
    bool waited = false;
    std::string outPath, errPath;
};

inline Finished runProgram(const std::vector<std::string>& argv)
{
    Spawned s(argv);
    return s.wait();
}
} // namespace tolvarine::hosttest
