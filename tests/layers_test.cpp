// The layers: each folder includes only from the layers below it, the programs that run
// without a screen link no Qt, and a transcript does not depend on the host's fonts.
#include "test_util.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

using namespace tg_test;
namespace fs = std::filesystem;

namespace {

// What each folder may include, by folder prefix; the first matching row counts.
struct Layer {
    const char *folder;
    std::vector<std::string> may_include;
    bool qt = false; // a program that shows windows: it may include Qt
};

const std::vector<std::string> kSystem = {"shell/",  "measure/", "settings/",
                                          "bridge/", "pktdrv/",  "resources/"};

std::vector<Layer> layers() {
    const std::vector<std::string> dos = {"platform/dos/"};
    std::vector<std::string> machine = dos;
    machine.insert(machine.end(), {"platform/bridge/", "platform/drivers/", "platform/machine/"});
    std::vector<std::string> win = machine;
    win.push_back("platform/win/");
    // The loader starts the machine and a context on it, for the programs above.
    std::vector<std::string> loader = win;
    loader.push_back("platform/loader/");
    std::vector<std::string> system = {"platform/dos/", "platform/win/"};
    system.insert(system.end(), kSystem.begin(), kSystem.end());
    std::vector<std::string> headless = win;
    headless.push_back("platform/frontend/headless/");
    std::vector<std::string> qt = win;
    qt.push_back("platform/frontend/qt/");
    std::vector<std::string> tools = loader;
    tools.insert(tools.end(), kSystem.begin(), kSystem.end());
    tools.insert(tools.end(), {"platform/frontend/headless/", "tools/"});
    // The program's entry and the screenshot tool are Qt programs: everything is below them.
    std::vector<std::string> top = tools;
    top.insert(top.end(), {"platform/frontend/qt/", "app/"});
    std::vector<Layer> out = {
        {"app/", top, true},
        {"tools/screenshots/", top, true},
        {"platform/dos/", dos},
        {"platform/bridge/", machine},
        {"platform/drivers/", machine},
        {"platform/machine/", machine},
        {"platform/win/", win},
        {"platform/loader/", loader},
        {"platform/frontend/headless/", headless},
        {"platform/frontend/qt/", qt, true},
        {"tools/", tools},
    };
    for (const auto &f : kSystem)
        out.push_back({f.c_str(), system});
    return out;
}

bool starts_with(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

TEST(Layers, NoFolderIncludesFromALayerAboveIt) {
    const fs::path root = TG_SOURCE_DIR;
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    const std::regex qt_include(R"re(^\s*#\s*include\s*<Q)re");
    int checked = 0;
    // Only the source folders: the build folders change while other tests run.
    std::vector<fs::directory_entry> files;
    for (const std::string top : {"app/", "platform/", "tools/", "shell/", "measure/", "settings/",
                                  "bridge/", "pktdrv/", "resources/"})
        for (const auto &e : fs::recursive_directory_iterator(root / top))
            files.push_back(e);
    for (const auto &e : files) {
        const std::string rel = fs::relative(e.path(), root).string();
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        const auto all = layers();
        const auto layer = std::find_if(all.begin(), all.end(),
                                        [&](const Layer &l) { return starts_with(rel, l.folder); });
        // Every source file belongs to a layer: a new folder must say where it stands.
        EXPECT_NE(layer, all.end()) << rel << " is in no layer";
        if (layer == all.end()) continue;
        ++checked;
        std::ifstream in(e.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            if (!layer->qt) {
                EXPECT_FALSE(std::regex_search(line, qt_include))
                    << rel << ":" << n << ": Qt below the Qt front end";
            }
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const std::string target = m[1];
            if (target.find('/') == std::string::npos) continue; // beside the file
            const bool allowed =
                std::any_of(layer->may_include.begin(), layer->may_include.end(),
                            [&](const std::string &p) { return starts_with(target, p); });
            EXPECT_TRUE(allowed) << rel << ":" << n << " reaches up to " << target;
        }
    }
    EXPECT_GT(checked, 40);
}

TEST(Layers, ProgramsWithoutAScreenLinkNoQt) {
    for (const char *program : {"trafgram-scenario", "trafgram-stat"}) {
        const std::string path = std::string(TG_BINARY_DIR) + "/" + program;
        ASSERT_TRUE(fs::exists(path)) << path;
        int status = -1;
        const std::string libs = run("ldd " + path, &status);
        ASSERT_EQ(status, 0) << libs;
        EXPECT_EQ(libs.find("libQt"), std::string::npos) << program << " links:\n" << libs;
        EXPECT_EQ(libs.find("fontconfig"), std::string::npos) << program << " links:\n" << libs;
    }
}

// Another fixed-pitch font preferred by fontconfig (the host's fonts, whatever they are)
// changes nothing in what the program draws or lays out.
TEST(Layers, TranscriptIsTheSameUnderAnotherFontConfiguration) {
    TempDir dir;
    const fs::path conf = dir.path() / "fonts.conf";
    std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig>\n"
                           "<dir>/usr/share/fonts</dir>\n"
                           "<alias><family>monospace</family><prefer><family>Noto Mono</family>"
                           "</prefer></alias>\n</fontconfig>\n";
    const std::string runner = std::string(TG_BINARY_DIR) + "/trafgram-scenario";
    const std::string script = std::string(TG_SOURCE_DIR) + "/tests/scenarios/params_texts.scn";
    std::string outputs[2];
    const std::string envs[2] = {"", "FONTCONFIG_FILE=" + conf.string() + " "};
    for (int i = 0; i < 2; ++i) {
        int status = -1;
        outputs[i] =
            run("cd " + dir.str() + " && " + envs[i] + runner + " " + script + " 2>&1", &status);
        EXPECT_EQ(status, 0) << outputs[i];
    }
    EXPECT_FALSE(outputs[0].empty());
    EXPECT_EQ(outputs[0], outputs[1]);
}

} // namespace
