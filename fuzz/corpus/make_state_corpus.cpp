// Writes the seeds of the state targets (fuzz/corpus/state and state_reader) byte for byte, framed
// by the same builder as the tests' states; with --check it compares the committed seeds with them
// instead (the test fuzz_state_corpus). The inputs that campaigns keep beside them are left alone.
//   build/tests/fuzz-replay/make_state_corpus fuzz/corpus/state fuzz/corpus/state_reader
//   build/tests/fuzz-replay/make_state_corpus --check fuzz/corpus/state fuzz/corpus/state_reader
#include "support/StateFrame.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using stateframe::element;
using stateframe::frame;
using Bytes = std::vector<uint8_t>;

Bytes cutTo(Bytes b, size_t size)
{
    b.resize(size);
    return b;
}

std::map<std::string, Bytes> seeds()
{
    const std::string leftOpen = element(R"(dbEnable="0" dbDepth="0.5" dbRatio="0.5")");
    const std::string textOnly = element(R"(dbEnable="1" dbDepth="0.123" dbRatio="0.999")");
    return {
        // What a fresh processor writes.
        {"default", frame(element(R"(dbEnable="1" dbDepth="0.300000011920929" dbRatio="0.6000000238418579")"))},
        {"all_three_set", frame(element(R"(dbEnable="0" dbDepth="0.25" dbRatio="0.75")"))},
        {"odd_numbers", frame(element(R"(dbEnable="nan" dbDepth="1e300" dbRatio="-inf")"))},
        {"not_numbers", frame(element(R"(dbEnable="true" dbDepth="deep" dbRatio="0x10")"))},
        {"lower_case_tag", frame(element(R"(dbDepth="0.5")", "mypluginsettings"))},
        {"children", frame("<?xml version=\"1.0\"?>\n"
                           R"(<MYPLUGINSETTINGS dbRatio="0.1"><X dbRatio="0.9"/><!-- note -->)"
                           R"(<![CDATA[<MYPLUGINSETTINGS/>]]>text &amp; &#x41;</MYPLUGINSETTINGS>)")},
        {"length_beyond_data", frame(element(R"(dbDepth="0.7")"), 5000)},
        {"truncated", cutTo(frame(element(R"(dbDepth="0.5")")), 20)},
        {"element_left_open", frame(leftOpen.substr(0, leftOpen.size() - 2) + ">")},
        // Text alone: the fuzzer also hands every input over as the text of a well-formed frame.
        {"text_only", Bytes(textOnly.begin(), textOnly.end())},
    };
}

Bytes read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int write(const fs::path& dir)
{
    fs::create_directories(dir);
    for (const auto& [name, bytes] : seeds())
    {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
        {
            std::fprintf(stderr, "make_state_corpus: cannot write %s\n", (dir / name).c_str());
            return 1;
        }
    }
    return 0;
}

// Every seed is committed as written.
int check(const fs::path& dir)
{
    int faults = 0;
    for (const auto& [name, bytes] : seeds())
        if (!fs::is_regular_file(dir / name) || read(dir / name) != bytes)
        {
            std::fprintf(stderr, "%s is not what make_state_corpus writes\n", (dir / name).c_str());
            ++faults;
        }
    if (faults > 0)
        std::fprintf(stderr, "remake them: make_state_corpus %s\n", dir.c_str());
    return faults > 0 ? 1 : 0;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string_view> args(argv + 1, argv + argc);
    const bool checking = !args.empty() && args[0] == "--check";
    if (checking)
        args.erase(args.begin());
    if (args.empty())
    {
        std::fprintf(stderr, "usage: make_state_corpus [--check] DIR...\n");
        return 2;
    }
    int status = 0;
    for (const auto dir : args)
        status |= checking ? check(fs::path(dir)) : write(fs::path(dir));
    return status;
}
