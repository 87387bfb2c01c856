// The installed tree and the Debian package: every file in its place, a valid menu entry and
// AppStream description, icons that are the program's icon scaled, manual pages that read
// within 80 columns, the licence and the changelog, stripped programs that run from
// wherever they were installed or unpacked (help file included), and the receive-mode
// helper that only root and the group trafgram may run.
#include "resources/resources.h"
#include "package_fixture.h"
#include "test_util.h"

#include <fcntl.h>
#include <grp.h>
#include <png.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <thread>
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
constexpr const char *kAppId = TG_APP_ID;           // desktop entry, icon and AppStream id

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

// Installs the build into a fresh prefix, once for each test program run, with the command
// that `make install` runs. As root the install makes the group trafgram: it runs in a mount
// namespace over a copy of /etc, twice, as a second `make install` would.
class Installed : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        fs::permissions(dir_->path(), fs::perms(0755)); // for the ordinary user's test
        int status = -1;
        std::string install =
            run("env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS make -s -n -C " +
                std::string(TG_SOURCE_DIR) + " install BUILD=" + TG_BINARY_DIR +
                " PREFIX=" + prefix().string() + " DESTDIR= 2>/dev/null | grep -e '--install '");
        if (install.empty()) {
            log_ = "make -n install shows no cmake --install";
            return;
        }
        install = install.substr(0, install.find('\n')) + " 2>&1";
        if (is_root())
            log_ = run_with_own_etc(dir_->path(), install + "\n" + install, &status);
        else
            log_ = run(install, &status);
        status_ = status;
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override { ASSERT_EQ(status_, 0) << log_; }

    static fs::path prefix() { return dir_->path() / "usr"; }
    static const std::string &log() { return log_; }
    // The lines of the group trafgram in the /etc the install as root saw.
    static std::vector<std::string> helper_groups() {
        std::vector<std::string> found;
        std::istringstream in(slurp(dir_->path() / "etc/group"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(std::string(TG_HELPER_GROUP) + ":", 0) == 0) found.push_back(line);
        return found;
    }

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
    {"share/applications/org.example.trafgram.desktop", false, true},
    {"share/metainfo/org.example.trafgram.metainfo.xml", false, true},
    {"share/icons/hicolor/32x32/apps/org.example.trafgram.png", false, true},
    {"share/icons/hicolor/64x64/apps/org.example.trafgram.png", false, true},
    {"share/icons/hicolor/128x128/apps/org.example.trafgram.png", false, true},
    {"share/icons/hicolor/256x256/apps/org.example.trafgram.png", false, true},
    {"share/man/man1/trafgram.1.gz", false, false},
    {"share/man/man1/trafgram-stat.1.gz", false, false},
    {"share/man/man1/trafgram-scenario.1.gz", false, false},
    {"share/man/man5/trafgram.ini.5.gz", false, false},
    {"share/man/man5/trafgram-machine.5.gz", false, false},
    {"share/doc/trafgram/README.md", false, false},
    {"share/doc/trafgram/copyright", false, false},
    {"share/doc/trafgram/changelog.gz", false, false},
    {"share/lintian/overrides/trafgram", false, false},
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
        // Writable by nobody but its owner, never set-user-ID: it may carry a capability.
        const fs::path helper = prefix() / kHelperPath;
        ASSERT_TRUE(fs::is_regular_file(helper)) << helper;
        const fs::perms perms = fs::status(helper).permissions();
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
    // Named by the program's id, as AppStream has it, and so is its icon.
    const fs::path entry = prefix() / "share/applications" / (std::string(kAppId) + ".desktop");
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
    EXPECT_EQ(keys["Icon"], kAppId);
    EXPECT_TRUE(
        fs::is_regular_file(prefix() / "share/icons/hicolor/32x32/apps" / (keys["Icon"] + ".png")))
        << "Icon=" << keys["Icon"];
    for (const char *category : {"Network;", "Monitor;"})
        EXPECT_NE((";" + keys["Categories"]).find(std::string(";") + category), std::string::npos)
            << "Categories=" << keys["Categories"];
    EXPECT_EQ(keys["Terminal"], "false");
}

// What software centres read: valid for appstreamcli, under the id that names the desktop
// entry it launches, with this release.
TEST_F(Installed, AppStreamMetainfoIsValidAndLaunchesTheEntry) {
    if (!kProgram) GTEST_SKIP() << "built without the program's window";
    if (!have("appstreamcli")) GTEST_SKIP() << "appstreamcli is missing (appstream)";
    const std::string id = kAppId;
    const fs::path file = prefix() / "share/metainfo" / (id + ".metainfo.xml");
    int status = -1;
    const std::string out =
        run("appstreamcli validate --no-net --pedantic " + file.string() + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // Not even a pedantic remark.
    EXPECT_EQ(out.find("\n"), out.rfind("\n")) << out;
    const std::string xml = slurp(file);
    EXPECT_NE(xml.find("<id>" + id + "</id>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"),
              std::string::npos)
        << xml;
    EXPECT_TRUE(fs::is_regular_file(prefix() / "share/applications" / (id + ".desktop")));
    EXPECT_NE(xml.find("<release version=\"" + std::string(TG_VERSION) + "\""), std::string::npos)
        << xml;
}

// The licence goes with the programs: the copyright file is machine-readable and holds the
// licence at the root word for word; the changelog's newest entry is this version, and it
// is compressed as Debian does it, without a name or a time in its header.
TEST_F(Installed, CarriesTheLicenceAndTheChangelog) {
    const fs::path doc = prefix() / "share/doc/trafgram";
    const std::string copyright = slurp(doc / "copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/"
                              "copyright-format/1.0/\n",
                              0),
              0u)
        << copyright;
    for (const char *field :
         {"\nFiles: *\n", "\nCopyright: ", "The Trafgram authors\n", "\nLicense: Expat\n"})
        EXPECT_NE(copyright.find(field), std::string::npos) << field;
    // The words of the licence, from its grant on, in either file.
    auto words = [](const std::string &text) {
        std::istringstream in(text.substr(text.find("Permission is hereby granted")));
        std::vector<std::string> all;
        for (std::string w; in >> w;)
            if (w != ".") all.push_back(w);
        return all;
    };
    const std::string licence = slurp(fs::path(TG_SOURCE_DIR) / "LICENSE");
    EXPECT_NE(licence.find("Copyright (c) "), std::string::npos);
    EXPECT_NE(licence.find(" The Trafgram authors\n"), std::string::npos);
    EXPECT_EQ(words(copyright), words(licence));

    const fs::path changelog = doc / "changelog.gz";
    const std::string gz = slurp(changelog);
    ASSERT_GE(gz.size(), 10u);
    EXPECT_EQ(gz.substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(gz[3] & 0x08, 0) << "a file name in the gzip header";
    EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "a time in the gzip header";
    const std::string text = run("gzip -dc " + changelog.string());
    EXPECT_EQ(text.rfind(std::string("trafgram (") + TG_VERSION + ") ", 0), 0u) << text;
    EXPECT_NE(text.find("\n -- The Trafgram authors <"), std::string::npos) << text;
}

// Each theme picture is ICON_1 with every pixel an N x N square, its transparent pixels
// transparent.
class InstalledIcon : public Installed, public ::testing::WithParamInterface<int> {};

TEST_P(InstalledIcon, IsTheProgramsIconScaled) {
    if (!kProgram) GTEST_SKIP() << "built without the program's window";
    const int size = GetParam(), scale = size / 32;
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const fs::path file =
        prefix() / "share/icons/hicolor" / name / "apps" / (std::string(kAppId) + ".png");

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
    // Within 80 columns, examples included (the formatter says nothing of a line that it
    // is told not to fill).
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        std::size_t columns = 0;
        for (unsigned char c : line)
            columns += (c & 0xc0) != 0x80; // UTF-8: count the first byte of each character
        EXPECT_LE(columns, 80u) << "line " << number << ": " << line;
    }
    // And whatis finds its name line, as apropos and lintian read it.
    if (have("lexgrog")) {
        const std::string whatis = run("lexgrog " + page.string() + " 2>&1", &status);
        EXPECT_EQ(status, 0) << whatis;
    }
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

// Installed by root, the helper is root:trafgram, mode 0750, with its capability, as the
// packet-capture tools are: only root and the group's members may run it. The group was
// made once, by the first of the two installs, as a system group.
TEST_F(Installed, HelperIsForRootAndTheGroupWithItsCapability) {
    if (!kHelper) GTEST_SKIP() << "no receive-mode helper in this build";
    if (!is_root()) GTEST_SKIP() << "installed as a user: the helper stays plain";
    if (!have("getcap")) GTEST_SKIP() << "getcap is missing (libcap2-bin)";
    const fs::path helper = prefix() / kHelperPath;
    EXPECT_NE(capabilities(helper).find("cap_net_raw"), std::string::npos) << log();
    const std::vector<std::string> groups = helper_groups();
    ASSERT_EQ(groups.size(), 1u) << log();
    const long gid = std::atol(groups[0].c_str() + groups[0].find(":x:") + 3);
    EXPECT_GT(gid, 0);
    EXPECT_LT(gid, 1000) << "not a system group: " << groups[0];
    struct stat st {};
    ASSERT_EQ(::stat(helper.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(long(st.st_gid), gid);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

// Who may change receive modes: through the installed helper, an ordinary user who is in
// the group holds every-frame mode on an interface of the test's own network namespace; one
// who is not gets the connection, and the interface keeps its mode.
TEST_F(Installed, OnlyTheGroupsMembersChangeReceiveModes) {
    if (!kHelper) GTEST_SKIP() << "no receive-mode helper in this build";
    if (!is_root()) GTEST_SKIP() << "needs root to install the helper and make a namespace";
    struct statvfs vfs {};
    if (statvfs(prefix().c_str(), &vfs) != 0 || (vfs.f_flag & ST_NOSUID))
        GTEST_SKIP() << "file capabilities do not count on this file system";
    const std::vector<std::string> groups = helper_groups();
    ASSERT_EQ(groups.size(), 1u) << log();
    const gid_t group = gid_t(std::atol(groups[0].c_str() + groups[0].find(":x:") + 3));
    constexpr uid_t kNobody = 65534;

    const std::string ns = "tgin" + std::to_string(getpid());
    int status = -1;
    run("ip netns add " + ns + " 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "cannot make a network namespace here";
    struct Namespace {
        std::string name;
        ~Namespace() { run("ip netns del " + name + " 2>/dev/null"); }
    } netns{ns};
    run("ip -n " + ns + " link add tga type veth peer name tgb && ip -n " + ns + " link set tga up",
        &status);
    ASSERT_EQ(status, 0);
    auto promiscuity = [&] {
        const std::string link = run("ip -n " + ns + " -d -j link show tga");
        const std::size_t at = link.find("\"promiscuity\":");
        return at == std::string::npos ? -1 : std::atol(link.c_str() + at + 14);
    };
    TempDir work;
    fs::permissions(work.path(), fs::perms(0755));
    std::ofstream(work.path() / "machine.ini") << "[drivers]\n60=linux tga\n";
    const fs::path stat = prefix() / "bin/trafgram-stat";
    const std::string netns_file = "/run/netns/" + ns;

    for (const bool member : {true, false}) {
        SCOPED_TRACE(member ? "in the group" : "not in the group");
        long before = -1; // the last run's mode may take a moment to go
        for (int i = 0; i < 50 && (before = promiscuity()) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(before, 0);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            const int target = open(netns_file.c_str(), O_RDONLY | O_CLOEXEC);
            if (target < 0 || setns(target, CLONE_NEWNET) != 0 || chdir(work.str().c_str()) != 0 ||
                setgroups(member ? 1 : 0, &group) != 0 ||
                setresgid(kNobody, kNobody, kNobody) != 0 ||
                setresuid(kNobody, kNobody, kNobody) != 0)
                _exit(126);
            char *envp[] = {nullptr};
            execle(stat.c_str(), "trafgram-stat", "--vector", "60", "--mode", "6", "--watch", "100",
                   (char *)nullptr, envp);
            _exit(127);
        }
        close(out[1]);
        ChildGuard reaper{child, out[0]};
        // Its first reading: the mode is set by then, or it has said that it is not.
        const std::string text = read_until(out[0], "\n");
        ASSERT_NE(text.find('\n'), std::string::npos) << "trafgram-stat ended: " << text;
        EXPECT_EQ(promiscuity(), member ? 1 : 0) << text;
    }
    long after = -1;
    for (int i = 0; i < 50 && (after = promiscuity()) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(after, 0);
}

// The installed programs carry no symbol table and no debugging information.
TEST_F(Installed, ProgramsAreStripped) {
    std::vector<fs::path> programs;
    for (const char *program : {"bin/trafgram-stat", "bin/trafgram-scenario", "bin/trafgram"})
        if (fs::exists(prefix() / program)) programs.push_back(prefix() / program);
    if (kHelper) programs.push_back(prefix() / kHelperPath);
    for (const fs::path &p : programs) {
        const std::string sections = run("readelf -S --wide " + p.string() + " 2>&1");
        EXPECT_NE(sections.find(".text"), std::string::npos) << p << sections;
        for (const char *section : {".symtab", ".debug_info", ".debug_line"})
            EXPECT_EQ(sections.find(section), std::string::npos) << p << " has " << section;
    }
}

// The package as `make package` builds it, its files unpacked into a temporary root.
class Package : public BuiltPackage<Unpack::Files> {};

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
        // A package carries no file capability nor group: its configure step makes the
        // group (adduser) and sets the helper's (setcap). tests/package_test.cpp runs it.
        for (const char *need : {"adduser", "libcap2-bin"})
            EXPECT_NE(depends.find(need), std::string::npos) << need << " in " << depends;
        const std::string postinst = run("dpkg-deb -I " + deb_.string() + " postinst");
        EXPECT_NE(postinst.find(std::string("helper=/usr/") + kHelperPath + "\n"),
                  std::string::npos)
            << postinst;
    }
    for (const char *field : {"Package", "Version", "Architecture", "Maintainer", "Description"})
        EXPECT_NE(run("dpkg-deb -f " + deb_.string() + " " + field), "") << field;
    EXPECT_EQ(run("dpkg-deb -f " + deb_.string() + " Version"), std::string(TG_VERSION) + "\n");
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
