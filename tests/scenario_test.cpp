// Scenarios: each tests/scenarios/NAME.scn runs in the scenario runner, and its transcript
// must equal NAME.out beside it. A failing scenario prints the difference.
#include "test_util.h"

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace tg_test;
namespace fs = std::filesystem;

namespace {

const fs::path kDir = fs::path(TG_SOURCE_DIR) / "tests" / "scenarios";
const std::string kRunner = std::string(TG_BINARY_DIR) + "/trafgram-scenario";

std::vector<std::string> scenarios() {
    std::vector<std::string> names;
    if (fs::is_directory(kDir))
        for (const auto &e : fs::directory_iterator(kDir))
            if (e.path().extension() == ".scn") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Scenario : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(Scenario, TranscriptMatches) {
    const std::string name = GetParam();
    fs::path out_dir = output_dir() / "scenarios";
    fs::create_directories(out_dir);
    fs::path got = out_dir / (name + ".out");
    int status = -1;
    run("cd " + out_dir.string() + " && " + kRunner + " " + (kDir / (name + ".scn")).string() + " > " +
            got.string() + " 2>" + (out_dir / (name + ".err")).string(),
        &status);
    fs::path want = kDir / (name + ".out");
    ASSERT_TRUE(fs::exists(want)) << "no expected transcript " << want << "; this run gave " << got;
    std::string diff = run("diff -u " + want.string() + " " + got.string());
    EXPECT_EQ(diff, "") << diff;
    int want_status = name.rfind("error_", 0) == 0 ? 1 : 0;
    EXPECT_EQ(status, want_status) << slurp(got);
}

INSTANTIATE_TEST_SUITE_P(, Scenario, ::testing::ValuesIn(scenarios()),
                         [](const auto &info) { return info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Scenario);
