// The installed tree and the Debian package: every file in its place, a valid menu entry,
// icons that are the program's icon scaled, readable manual pages, and programs that run
// from wherever they were installed or unpacked, help file included.
#include "resources/resources.h"
#include "test_util.h"

#include <png.h>

#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

using namespace tg_test;
namespace fs = std::filesystem;

namespace {

constexpr bool kProgram = TG_INSTALLS_PROGRAM; // trafgram itself, with its menu entry and icons
constexpr bool kHelper = TG_INSTALLS_HELPER;   // the receive-mode helper
constexpr const char *kHelperPath = TG_HELPER_PATH; // under the prefix

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool have(const std::string &command) {
    int status = -1;
    run("command -v " + command + " >/dev/null 2>&1", &status);
    return status == 0;
}

// Runs the installed programs in a working folder of their own, away from the build folder,
// so that what they find they found from where they were installed. The scenario opens the
// help: without its file the help would say it cannot find it, in a box.
void programs_run_from(const fs::path &bin) {
    TempDir work;
    std::ofstream(work.path() / "machine.ini") << "[drivers]\n60=sim rx_frames=100\n";
    std::ofstream(work.path() / "help.scn")
        << "machine\n[drivers]\n60=sim rx_frames=100\nend\nstart\nbox\nmenu 107\nhelp "
           "close\nclose\n";
    int status = -1;
    const std::string transcript =
        run("cd " + work.str() + " && " + (bin / "trafgram-scenario").string() + " help.scn 2>&1",
            &status);
    EXPECT_EQ(status, 0) << transcript;
    EXPECT_NE(transcript.find("> menu 107\nhelp trafgram.hlp \"Index\"\n> help close\n"),
              std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("exit 0"), std::string::npos) << transcript;

    const std::string listed =
        run("cd " + work.str() + " && " + (bin / "trafgram-stat").string() + " 2>&1", &status);
    EXPECT_EQ(status, 0) << listed;
    EXPECT_EQ(listed.rfind("time=", 0), 0u) << listed;
    EXPECT_NE(listed.find(" vector=60 kind=sim interface=sim packets_in="), std::string::npos)
        << listed;
}

// Installs the build into a fresh prefix, once for each test program run.
class Installed : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        int status = -1;
        log_ = run(std::string(TG_CMAKE_COMMAND) + " --install " + TG_BINARY_DIR + " --prefix " +
                       prefix().string() + " 2>&1",
                   &status);
        status_ = status;
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override { ASSERT_EQ(status_, 0) << log_; }

    static fs::path prefix() { return dir_->path() / "usr"; }

  private:
    static inline std::unique_ptr<TempDir> dir_;
    static inline std::string log_;
    static inline int status_ = -1;
};

struct InstalledFile {
    const char *path;
    bool program; // runnable
    bool with_qt; // only when the program itself is built
};

const InstalledFile kInstalledFiles[] = {
    {"bin/trafgram-stat", true, false},
    {"bin/trafgram-scenario", true, false},
    {"bin/trafgram", true, true},
    {"share/trafgram/trafgram.hlp", false, false},
    {"share/applications/trafgram.desktop", false, true},
    {"share/icons/hicolor/32x32/apps/trafgram.png", false, true},
    {"share/icons/hicolor/64x64/apps/trafgram.png", false, true},
    {"share/icons/hicolor/128x128/apps/trafgram.png", false, true},
    {"share/icons/hicolor/256x256/apps/trafgram.png", false, true},
    {"share/man/man1/trafgram.1.gz", false, false},
    {"share/man/man1/trafgram-stat.1.gz", false, false},
    {"share/man/man1/trafgram-scenario.1.gz", false, false},
    {"share/man/man5/trafgram.ini.5.gz", false, false},
    {"share/man/man5/trafgram-machine.5.gz", false, false},
    {"share/doc/trafgram/README.md", false, false},
    {"share/doc/trafgram/docs/scenario.md", false, false},
    {"share/doc/trafgram/docs/images/main-window.png", false, false},
    {"share/doc/trafgram/docs/images/parameters.png", false, false},
    {"share/doc/trafgram/docs/images/statistics.png", false, false},
};

const char *const kManPages[] = {
    "man1/trafgram.1.gz",     "man1/trafgram-stat.1.gz",    "man1/trafgram-scenario.1.gz",
    "man5/trafgram.ini.5.gz", "man5/trafgram-machine.5.gz",
};

} // namespace

TEST_F(Installed, EveryFileIsInPlace) {
    for (const InstalledFile &f : kInstalledFiles) {
        if (f.with_qt && !kProgram) continue;
        const fs::path p = prefix() / f.path;
        SCOPED_TRACE(p.string());
        ASSERT_TRUE(fs::is_regular_file(p));
        EXPECT_GT(fs::file_size(p), 0u);
        const bool exec = (fs::status(p).permissions() & fs::perms::others_exec) != fs::perms::none;
        EXPECT_EQ(exec, f.program);
    }
    if (kHelper) {
        // Runnable, and writable by nobody but its owner: it may carry a capability.
        const fs::path helper = prefix() / kHelperPath;
        ASSERT_TRUE(fs::is_regular_file(helper)) << helper;
        const fs::perms perms = fs::status(helper).permissions();
        EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none);
        EXPECT_EQ(perms & (fs::perms::group_write | fs::perms::others_write | fs::perms::set_uid |
                           fs::perms::set_gid),
                  fs::perms::none);
    }
    // The installed help is the program's, not some other file of that name.
    EXPECT_EQ(slurp(prefix() / "share/trafgram/trafgram.hlp"),
              slurp(fs::path(TG_SOURCE_DIR) / "resources/trafgram.hlp"));
}

TEST_F(Installed, ProgramsRunFromThePrefix) {
    programs_run_from(prefix() / "bin");
}

TEST_F(Installed, DesktopEntryIsValidAndNamesInstalledFiles) {
    if (!kProgram) GTEST_SKIP() << "built without the program's window";
    if (!have("desktop-file-validate"))
        GTEST_SKIP() << "desktop-file-validate is missing (desktop-file-utils)";
    const fs::path entry = prefix() / "share/applications/trafgram.desktop";
    int status = -1;
    const std::string out = run("desktop-file-validate " + entry.string() + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");

    std::map<std::string, std::string> keys;
    std::istringstream in(slurp(entry));
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    EXPECT_TRUE(fs::is_regular_file(prefix() / "bin" / keys["Exec"])) << "Exec=" << keys["Exec"];
    EXPECT_TRUE(
        fs::is_regular_file(prefix() / "share/icons/hicolor/32x32/apps" / (keys["Icon"] + ".png")))
        << "Icon=" << keys["Icon"];
    for (const char *category : {"Network;", "Monitor;"})
        EXPECT_NE((";" + keys["Categories"]).find(std::string(";") + category), std::string::npos)
            << "Categories=" << keys["Categories"];
    EXPECT_EQ(keys["Terminal"], "false");
}

// Each theme picture is ICON_1 with every pixel an N x N square, its transparent pixels
// transparent.
class InstalledIcon : public Installed, public ::testing::WithParamInterface<int> {};

TEST_P(InstalledIcon, IsTheProgramsIconScaled) {
    if (!kProgram) GTEST_SKIP() << "built without the program's window";
    const int size = GetParam(), scale = size / 32;
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const fs::path file = prefix() / "share/icons/hicolor" / name / "apps/trafgram.png";

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str())) << file;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_EQ(image.width, png_uint_32(size));
    ASSERT_EQ(image.height, png_uint_32(size));
    std::vector<png_byte> px(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));

    const ICONRES *icon = nullptr;
    for (int i = 0; i < TrafgramRes.nicons; ++i)
        if (std::string(TrafgramRes.icons[i].name) == "ICON_1") icon = &TrafgramRes.icons[i];
    ASSERT_NE(icon, nullptr);
    int wrong = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const char key = icon->rows[y / scale][x / scale];
            COLORREF want = ICON_CLEAR;
            for (int c = 0; c < icon->ncolors; ++c)
                if (icon->colors[c].key == key) want = icon->colors[c].color;
            const png_byte *p = &px[(std::size_t(y) * std::size_t(size) + std::size_t(x)) * 4];
            const bool ok = want == ICON_CLEAR
                                ? p[3] == 0
                                : p[3] == 255 && p[0] == GetRValue(want) &&
                                      p[1] == GetGValue(want) && p[2] == GetBValue(want);
            if (!ok && wrong++ < 5)
                ADD_FAILURE() << name << " pixel " << x << "," << y << " is " << int(p[0]) << ","
                              << int(p[1]) << "," << int(p[2]) << " alpha " << int(p[3])
                              << ", the icon's '" << key << "'";
        }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(, InstalledIcon, ::testing::Values(32, 64, 128, 256),
                         [](const auto &info) { return std::to_string(info.param); });

class InstalledManPage : public Installed, public ::testing::WithParamInterface<const char *> {};

// Readable with man -l, without a warning from the formatter, and about what its name says.
TEST_P(InstalledManPage, ReadsWithManL) {
    if (!have("man")) GTEST_SKIP() << "man is missing (man-db)";
    const fs::path page = prefix() / "share/man" / GetParam();
    TempDir tmp;
    int status = -1;
    const std::string text = run("MANWIDTH=80 man --warnings -E UTF-8 -l " + page.string() + " 2>" +
                                     (tmp.path() / "err").string(),
                                 &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(slurp(tmp.path() / "err"), "");
    // "trafgram.ini.5.gz" is the page of trafgram.ini, in section 5.
    const std::string file = page.filename().string();
    const std::string name = file.substr(0, file.size() - 5),
                      section = file.substr(file.size() - 4, 1);
    const std::size_t at = text.find("NAME\n       " + name);
    ASSERT_NE(at, std::string::npos) << text;
    const char after = text[at + 12 + name.size()];
    EXPECT_TRUE(after == ' ' || after == ',') << text;
    std::string upper = name;
    for (char &c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(text.rfind(upper + "(" + section + ")", 0), 0u) << text.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(, InstalledManPage, ::testing::ValuesIn(kManPages), [](const auto &info) {
    std::string n = fs::path(info.param).filename().string();
    for (char &c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

// The helper alone gets a capability, and only from an install by root with setcap at hand.
std::string capabilities(const fs::path &p) {
    return run("getcap " + p.string() + " 2>&1");
}

TEST_F(Installed, ProgramsHaveNoCapability) {
    if (!have("getcap")) GTEST_SKIP() << "getcap is missing (libcap2-bin)";
    for (const char *program : {"trafgram-stat", "trafgram-scenario", "trafgram"})
        if (fs::exists(prefix() / "bin" / program)) {
            EXPECT_EQ(capabilities(prefix() / "bin" / program), "") << program;
        }
}

TEST_F(Installed, HelperHasItsCapability) {
    if (!kHelper) GTEST_SKIP() << "no receive-mode helper in this build";
    if (!is_root()) GTEST_SKIP() << "installed as a user: the helper stays plain";
    if (!have("getcap")) GTEST_SKIP() << "getcap is missing (libcap2-bin)";
    EXPECT_NE(capabilities(prefix() / kHelperPath).find("cap_net_raw"), std::string::npos);
}

// The package as `make package` builds it, made afresh into a temporary folder and unpacked
// into a temporary root.
class Package : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        int status = -1;
        log_ = run("cd " + std::string(TG_BINARY_DIR) + " && " + TG_CPACK_COMMAND + " -G DEB -B " +
                       (dir_->path() / "out").string() + " 2>&1",
                   &status);
        for (const auto &e : fs::directory_iterator(dir_->path() / "out"))
            if (e.path().extension() == ".deb") deb_ = e.path();
        if (status != 0 || deb_.empty()) return;
        log_ += run("dpkg-deb -x " + deb_.string() + " " + root().string() + " 2>&1", &status);
        status_ = status;
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override { ASSERT_EQ(status_, 0) << log_; }

    static fs::path root() { return dir_->path() / "root"; }
    static inline fs::path deb_;

  private:
    static inline std::unique_ptr<TempDir> dir_;
    static inline std::string log_;
    static inline int status_ = -1;
};

TEST_F(Package, UnpackedProgramsRun) {
    programs_run_from(root() / "usr/bin");
}

TEST_F(Package, HoldsOnlyUsrWithTheInstalledFiles) {
    const std::string listing = run("dpkg-deb -c " + deb_.string());
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);)
        EXPECT_NE(line.find(" ./usr"), std::string::npos) << line;
    for (const InstalledFile &f : kInstalledFiles) {
        if (f.with_qt && !kProgram) continue;
        EXPECT_TRUE(fs::is_regular_file(root() / "usr" / f.path)) << f.path;
    }
    if (kHelper) {
        EXPECT_TRUE(fs::is_regular_file(root() / "usr" / kHelperPath)) << kHelperPath;
    }
}

TEST_F(Package, DeclaresWhatItNeeds) {
    const std::string depends = run("dpkg-deb -f " + deb_.string() + " Depends");
    struct Need {
        const char *package;
        bool with_qt;
    };
    const Need needs[] = {
        {"console-setup-linux", false}, // the system font
        {"libmnl0", false},             // the Linux drivers
        {"libpng16-16", false},         // bitmaps saved as PNG
        {"libc6", false},
        {"libqt6widgets6", true},
        {"qt6-qpa-plugins", true}, // Qt opens no window without a platform plugin
    };
    for (const Need &n : needs)
        if (!n.with_qt || kProgram) {
            EXPECT_NE(depends.find(n.package), std::string::npos) << n.package << " in " << depends;
        }
    if (kHelper) {
        // A package carries no file capability: its configure step sets the helper's.
        EXPECT_NE(depends.find("libcap2-bin"), std::string::npos) << depends;
        const std::string postinst = run("dpkg-deb -I " + deb_.string() + " postinst");
        EXPECT_NE(postinst.find(std::string("setcap cap_net_raw+ep /usr/") + kHelperPath),
                  std::string::npos)
            << postinst;
    }
    for (const char *field : {"Package", "Version", "Architecture", "Maintainer", "Description"})
        EXPECT_NE(run("dpkg-deb -f " + deb_.string() + " " + field), "") << field;
}

// A tool's manual page names every option that the tool's own usage lists, and no other, so
// that neither can change without the other.
TEST(ManPages, NameTheOptionsOfTheirTool) {
    if (!have("man")) GTEST_SKIP() << "man is missing (man-db)";
    // Each tool's list of options: its --help, or its usage after a bad option.
    struct ToolPage {
        const char *program, *page, *ask;
        int status;
    };
    const ToolPage pages[] = {{"trafgram-stat", "trafgram-stat.1", "--help", 0},
                              {"trafgram-scenario", "trafgram-scenario.1", "--not-an-option", 2}};
    const std::regex option("--[a-z][a-z-]*");
    auto options = [&](const std::string &text) {
        std::set<std::string> found;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
             it != std::sregex_iterator(); ++it)
            found.insert(it->str());
        return found;
    };
    for (const ToolPage &t : pages) {
        SCOPED_TRACE(t.program);
        int status = -1;
        const std::string usage =
            run(std::string(TG_BINARY_DIR) + "/" + t.program + " " + t.ask + " 2>&1 </dev/null",
                &status);
        EXPECT_EQ(status, t.status) << usage;
        std::set<std::string> listed = options(usage);
        listed.erase("--not-an-option");
        EXPECT_FALSE(listed.empty()) << usage;
        const std::string page = run("MANWIDTH=200 man -E ascii -l " + std::string(TG_SOURCE_DIR) +
                                     "/docs/man/" + t.page + " 2>/dev/null");
        EXPECT_EQ(options(page), listed) << page;
    }
}
