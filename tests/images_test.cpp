// The README's pictures: each one it shows is in docs/images, and tools/make-images.sh makes
// every one of them again from the program, at the size of the one committed.
#include "test_util.h"

#include <png.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

using namespace tg_test;
namespace fs = std::filesystem;

namespace {

const fs::path kImages = fs::path(TG_SOURCE_DIR) / "docs/images";

std::set<std::string> shown_in_readme() {
    std::ifstream in(fs::path(TG_SOURCE_DIR) / "README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    std::set<std::string> names;
    const std::regex link(R"(\]\(docs/images/([^)]+)\))");
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), link);
         it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

std::pair<int, int> png_size(const fs::path &file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return {0, 0};
    const std::pair<int, int> size{int(image.width), int(image.height)};
    png_image_free(&image);
    return size;
}

} // namespace

TEST(ReadmeImages, EveryPictureShownIsCommittedAndEveryCommittedOneShown) {
    const std::set<std::string> shown = shown_in_readme();
    for (const char *name : {"main-window.png", "parameters.png", "statistics.png"})
        EXPECT_TRUE(shown.count(name)) << name << " is not in the README";
    std::set<std::string> committed;
    for (const auto &e : fs::directory_iterator(kImages))
        committed.insert(e.path().filename().string());
    EXPECT_EQ(shown, committed);
    for (const std::string &name : committed)
        EXPECT_NE(png_size(kImages / name).first, 0) << name << " is not a PNG";
}

// The dialogs come from the Qt front end: without it, only the main window can be made.
TEST(ReadmeImages, TheScriptMakesThemAgain) {
    if (!TG_BUILDS_QT) GTEST_SKIP() << "built without the Qt front end";
    TempDir out;
    int status = -1;
    const std::string log = run(std::string(TG_SOURCE_DIR) + "/tools/make-images.sh " +
                                    TG_BINARY_DIR + " " + out.str() + " 2>&1",
                                &status);
    ASSERT_EQ(status, 0) << log;
    for (const auto &e : fs::directory_iterator(kImages)) {
        const std::string name = e.path().filename().string();
        const fs::path made = out.path() / name;
        ASSERT_TRUE(fs::is_regular_file(made)) << name << "\n" << log;
        EXPECT_EQ(png_size(made), png_size(e.path())) << name;
        EXPECT_NE(png_size(made).first, 0) << name;
    }
    // The script leaves nothing behind but the pictures.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()),
              std::distance(fs::directory_iterator(kImages), fs::directory_iterator()));
}
