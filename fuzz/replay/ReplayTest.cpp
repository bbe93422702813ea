// Replays a fuzz target on its kept corpus (fuzz/corpus/<target>) and on the inputs of past findings
// (fuzz/regressions/<target>) in every build: so the fuzzers' checks also run under plain ctest, and
// under AddressSanitizer in build-asan. The target's own checks abort on a fault, which fails the
// test. Each named input (a seed, a finding) is a test of its own; the inputs campaigns kept (named
// by their SHA-1, hundreds of them) are one test, so that the suite does not start a process for each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace
{
namespace fs = std::filesystem;

// A name libFuzzer gives what it keeps: 40 hexadecimal digits.
bool keptByACampaign(const fs::path& p)
{
    const auto name = p.filename().string();
    return name.size() == 40 && std::all_of(name.begin(), name.end(), [](char c) { return std::isxdigit(c) != 0; });
}

std::vector<fs::path> inputs(bool campaigns)
{
    std::vector<fs::path> found;
    for (const char* dir : {TOLVARINE_REPLAY_CORPUS, TOLVARINE_REPLAY_REGRESSIONS})
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.' &&
                keptByACampaign(entry.path()) == campaigns)
                found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<uint8_t> bytesOf(const fs::path& p)
{
    std::ifstream file(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string testName(const fs::path& p)
{
    std::string name = p.parent_path().parent_path().filename().string() + "_" + p.filename().string();
    for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

class Replay : public ::testing::TestWithParam<fs::path>
{
protected:
    static void SetUpTestSuite()
    {
        if (LLVMFuzzerInitialize != nullptr)
        {
            int argc = 0;
            char** argv = nullptr;
            LLVMFuzzerInitialize(&argc, &argv);
        }
    }
};
} // namespace

TEST_P(Replay, RunsCleanly)
{
    ASSERT_TRUE(fs::is_regular_file(GetParam())) << GetParam();
    const auto bytes = bytesOf(GetParam());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(TOLVARINE_REPLAY_NAME, Replay, ::testing::ValuesIn(inputs(false)),
                         [](const ::testing::TestParamInfo<fs::path>& p) { return testName(p.param); });

// One suite name per target (e.g. FuzzStateKept), as ctest lists every program's tests together.
#define TOLVARINE_JOIN2(a, b) a##b
#define TOLVARINE_JOIN(a, b) TOLVARINE_JOIN2(a, b)

TEST(TOLVARINE_JOIN(TOLVARINE_REPLAY_NAME, Kept), EveryInputCampaignsKept)
{
    if (LLVMFuzzerInitialize != nullptr)
    {
        int argc = 0;
        char** argv = nullptr;
        LLVMFuzzerInitialize(&argc, &argv);
    }
    for (const auto& p : inputs(true))
    {
        const auto bytes = bytesOf(p);
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << p;
    }
}
