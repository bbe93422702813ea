// Replays a fuzz target on its seed corpus (fuzz/corpus/<target>) and on the inputs of past findings
// (fuzz/regressions/<target>), one test per input, in every build: so the fuzzers' checks also run
// under plain ctest, and under AddressSanitizer in build-asan. The target's own checks abort on a
// fault, which fails the test.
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

std::vector<fs::path> inputs()
{
    std::vector<fs::path> found;
    for (const char* dir : {TOLVARINE_REPLAY_CORPUS, TOLVARINE_REPLAY_REGRESSIONS})
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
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
    std::ifstream file(GetParam(), std::ios::binary);
    ASSERT_TRUE(file.good()) << GetParam();
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(TOLVARINE_REPLAY_NAME, Replay, ::testing::ValuesIn(inputs()),
                         [](const ::testing::TestParamInfo<fs::path>& p) { return testName(p.param); });
