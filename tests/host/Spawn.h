#pragma once

// Runs a built program as a user would, with its standard output and standard error captured
// separately (to files, so neither is a terminal) and its exit status kept; and finds the
// system's programs that tests call.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    // argv[0] is the program's path. `environment` holds NAME=value entries that replace or add to
    // this process's environment. The captures live in the system's temporary folder.
    explicit Spawned(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {})
        : outPath(capturePath("out")), errPath(capturePath("err"))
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

        std::vector<std::string> variables = environment;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry = *e;
            const auto name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const auto& v : environment)
                replaced = replaced || v.rfind(name, 0) == 0;
            if (!replaced)
                variables.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& v : variables)
            envp.push_back(v.data());
        envp.push_back(nullptr);

        if (posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), envp.data()) != 0)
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

    // True until the program has ended (it is then reaped by wait()).
    [[nodiscard]] bool running() const
    {
        if (pid <= 0 || waited)
            return false;
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    // What the program has written to its standard output so far.
    [[nodiscard]] std::string outputSoFar() const { return slurp(outPath); }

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

inline Finished runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {})
{
    Spawned s(argv, environment);
    return s.wait();
}

// The full path of a program on PATH, or empty when there is none.
inline std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
    {
        const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

// A test that runs a system program fails with this message when the program is missing.
#define REQUIRE_PROGRAM(path, name, package)                                                                           \
    const std::string path = tolvarine::hosttest::findProgram(name);                                                   \
    ASSERT_FALSE(path.empty()) << "this test runs `" << (name) << "`, which is not installed: it comes with the "      \
                               << "Debian package " << (package) << ", which scripts/setup.sh installs"
} // namespace tolvarine::hosttest
