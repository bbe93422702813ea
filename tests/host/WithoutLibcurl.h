#pragma once

// A machine without libcurl, for a child process: a folder that holds, under every name the
// framework tries for libcurl, a file that is not a library. Put first on LD_LIBRARY_PATH, it is
// where the dynamic loader finds each of those names, and the loader refuses it ("file too
// short") rather than look further; every other library loads as usual.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

namespace tolvarine::hosttest
{
class WithoutLibcurl
{
public:
    WithoutLibcurl() : dir(std::filesystem::temp_directory_path() / ("tolvarine-no-curl-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(dir);
        for (const char* name :
             {"libcurl.so", "libcurl.so.4", "libcurl.so.3", "libcurl-gnutls.so.4", "libcurl-gnutls.so.3"})
            std::ofstream(dir / name) << "not a library\n";
    }
    ~WithoutLibcurl()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    WithoutLibcurl(const WithoutLibcurl&) = delete;
    WithoutLibcurl& operator=(const WithoutLibcurl&) = delete;

    // The environment entry for the child process: this folder first on the loader's path.
    [[nodiscard]] std::string environment() const
    {
        const char* before = std::getenv("LD_LIBRARY_PATH");
        return "LD_LIBRARY_PATH=" + dir.string() + (before != nullptr && *before != 0 ? ":" + std::string(before) : "");
    }

private:
    std::filesystem::path dir;
};
} // namespace tolvarine::hosttest
