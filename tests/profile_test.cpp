// profile_test.cpp  The private-profile functions: reading, integers, writing in place, failures.
#include "platform/win/profile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace {

class ProfileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tg_profile_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(std::string_view name = "trafgram.ini") const {
        return (dir_ / name).string();
    }
    // Writes the file, or removes it for nullopt.
    void put(std::optional<std::string_view> text, std::string_view name = "trafgram.ini") {
        if (!text) {
            fs::remove(path(name));
            return;
        }
        std::ofstream(path(name), std::ios::binary).write(text->data(), text->size());
    }
    std::optional<std::string> contents(std::string_view name = "trafgram.ini") const {
        std::ifstream in(path(name), std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t entries() const {
        return std::distance(fs::directory_iterator(dir_), fs::directory_iterator{});
    }
    std::string read(const char *section, const char *key, const char *def = "DEF") const {
        char buf[80];
        GetPrivateProfileString(section, key, def, buf, sizeof buf, path().c_str());
        return buf;
    }

    fs::path dir_;
};

TEST_F(ProfileTest, ReadsValuesOrTheDefault) {
    struct Case {
        const char *what;
        std::optional<std::string_view> file;
        const char *section, *key, *def, *want;
    };
    const Case cases[] = {
        {"no file", std::nullopt, "Trafgram", "Vector", "6a", "6a"},
        {"missing section", "[Other]\nVector=61\n", "Trafgram", "Vector", "6a", "6a"},
        {"missing key", "[Trafgram]\nSizeX=5\n", "Trafgram", "Vector", "6a", "6a"},
        {"null default", "", "Trafgram", "Vector", nullptr, ""},
        {"case of names", "[TRAFGRAM]\nvector=61\n", "Trafgram", "VECTOR", "6a", "61"},
        {"blanks around", "  [ Trafgram ]  \n\t Vector \t=  6 1 \t\n", "Trafgram", "Vector", "",
         "6 1"},
        {"empty value is not missing", "[A]\nk=   \n", "A", "k", "DEF", ""},
        {"double quotes", "[A]\nk=\"  two  \"\n", "A", "k", "", "  two  "},
        {"single quotes", "[A]\nk='x'\n", "A", "k", "", "x"},
        {"unmatched quotes", "[A]\nk=\"x'\n", "A", "k", "", "\"x'"},
        {"lone quote", "[A]\nk=\"\n", "A", "k", "", "\""},
        {"quotes inside", "[A]\nk=a \"b\"\n", "A", "k", "", "a \"b\""},
        {"first key wins", "[A]\nk=1\nk=2\n", "A", "k", "", "1"},
        {"first section wins", "[A]\nj=1\n[a]\nk=2\n", "A", "k", "DEF", "DEF"},
        {"key of the next section", "[A]\n[B]\nk=2\n", "A", "k", "DEF", "DEF"},
        {"key before any section", "k=1\n[A]\n", "A", "k", "DEF", "DEF"},
        {"comment", "[A]\n;k=1\n  ; k=2\n", "A", "k", "DEF", "DEF"},
        {"unclosed header", "[A\nk=1\n", "A", "k", "DEF", "DEF"},
        {"text after header", "[A] ; main\nk=1\n", "A", "k", "DEF", "1"},
        {"crlf", "[A]\r\nk=v\r\n", "A", "k", "", "v"},
        {"no final newline", "[A]\nk=v", "A", "k", "", "v"},
        {"second '='", "[A]\nk==v=w\n", "A", "k", "", "=v=w"},
        {"nul ends the line", "[A]\nk=ab\0cd\n"sv, "A", "k", "", "ab"},
        {"nul in header", "[A\0]\nk=1\n"sv, "A", "k", "DEF", "DEF"},
        {"caller's blanks", "[A]\nk=1\n", " A ", "\tk ", "", "1"},
        {"null key", "[A]\nk=1\n", "A", nullptr, "DEF", "DEF"},
        {"null section", "[A]\nk=1\n", nullptr, "k", "DEF", "DEF"},
        {"byte order mark", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "DEF", "1"},
        {"byte order mark, crlf", "\xEF\xBB\xBF[A]\r\nk=1\r\n", "A", "k", "DEF", "1"},
        {"mark past the start", "[B]\n\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "DEF", "DEF"},
        {"half a mark", "\xEF\xBB[A]\nk=1\n", "A", "k", "DEF", "DEF"},
    };
    for (const auto &c : cases) {
        put(c.file);
        EXPECT_EQ(read(c.section, c.key, c.def), c.want) << c.what;
    }
    char buf[8];
    EXPECT_EQ(GetPrivateProfileString("A", "k", "DEF", buf, sizeof buf, nullptr), 3);
}

TEST_F(ProfileTest, ReadsIntegersTheWindows3Way) {
    struct Case {
        std::optional<std::string_view> value; // nullopt: no key
        std::int16_t def;
        std::uint16_t want;
    };
    const Case cases[] = {
        {"100", 7, 100},
        {"40000", 7, 40000},
        {"70000", 7, 4464},
        {"65536", 7, 0},
        {"-5", 7, 65531},
        {"-0", 7, 0},
        {"abc", 7, 0},
        {"12abc", 7, 12},
        {"", 7, 0},
        {"-", 7, 0},
        {"- 5", 7, 0},
        {"+5", 7, 0},
        {"0x10", 7, 0},
        {"\" 42 \"", 7, 42},
        {"007", 7, 7},
        {std::nullopt, 7, 7},
        {std::nullopt, -1, 65535},
    };
    for (const auto &c : cases) {
        std::string file = "[Trafgram]\n";
        if (c.value) file.append("SamplingTime=").append(*c.value).append("\n");
        put(file);
        EXPECT_EQ(GetPrivateProfileInt("Trafgram", "SamplingTime", c.def, path().c_str()), c.want)
            << (c.value ? *c.value : "no key");
    }
    put("[Trafgram]\nSizeX=40000\n");
    std::int16_t stored = GetPrivateProfileInt("Trafgram", "SizeX", 500, path().c_str());
    EXPECT_EQ(stored, -25536);
    EXPECT_EQ(GetPrivateProfileInt("Trafgram", "SizeX", 500, nullptr), 500);
}

TEST_F(ProfileTest, CopiesWithinTheBuffer) {
    struct Case {
        const char *key; // "k" is in the file, "none" is not
        int size;
        int want_count;
        std::string_view want_buf; // the buffer afterwards, 'x' where untouched
    };
    const Case cases[] = {
        {"k", 5, 4, "abcd\0xxxx"sv}, {"k", 9, 8, "abcdefgh\0"sv}, {"k", 1, 0, "\0xxxxxxxx"sv},
        {"k", 0, 0, "xxxxxxxxx"},    {"k", -3, 0, "xxxxxxxxx"},   {"none", 5, 4, "defa\0xxxx"sv},
    };
    put("[A]\nk=abcdefgh\n");
    for (const auto &c : cases) {
        char buf[9];
        std::fill(std::begin(buf), std::end(buf), 'x');
        EXPECT_EQ(GetPrivateProfileString("A", c.key, "defaults", buf, std::int16_t(c.size),
                                          path().c_str()),
                  c.want_count)
            << c.key << " " << c.size;
        EXPECT_EQ(std::string_view(buf, sizeof buf), c.want_buf) << c.key << " " << c.size;
    }
    EXPECT_EQ(GetPrivateProfileString("A", "k", "", nullptr, 5, path().c_str()), 0);
}

TEST_F(ProfileTest, WritesKeepingEveryOtherByte) {
    struct Case {
        const char *what;
        std::optional<std::string_view> before;
        const char *section, *key, *value;
        std::optional<std::string_view> after; // nullopt: still no file
    };
    const Case cases[] = {
        {"new file", std::nullopt, "Trafgram", "Vector", "6a", "[Trafgram]\nVector=6a\n"},
        {"empty file", "", "Trafgram", "Vector", "6a", "[Trafgram]\nVector=6a\n"},
        {"existing key", "; top\n[Trafgram]\nVector=6a\n; note\n  sizex =  500  \nSizeY=100\n",
         "Trafgram", "SizeX", "600",
         "; top\n[Trafgram]\nVector=6a\n; note\n  sizex =  600\nSizeY=100\n"},
        {"existing empty value", "[A]\nk=   \nj=2\n", "A", "k", "1", "[A]\nk=1\nj=2\n"},
        {"only the first section", "[A]\nk=1\n[a]\nk=2\n", "A", "k", "3", "[A]\nk=3\n[a]\nk=2\n"},
        {"new key before trailing blanks", "[A]\nk=1\n; end\n\n \n[B]\nk=2\n", "A", "n", "5",
         "[A]\nk=1\n; end\nn=5\n\n \n[B]\nk=2\n"},
        {"new key after a bare header", "[A]", "A", "k", "1", "[A]\nk=1\n"},
        {"new key, no final newline", "[A]\nk=1", "A", "n", "2", "[A]\nk=1\nn=2\n"},
        {"new section", "[A]\nk=1\n", "B", "k", "2", "[A]\nk=1\n\n[B]\nk=2\n"},
        {"new section after a blank", "[A]\nk=1\n\n", "B", "k", "2", "[A]\nk=1\n\n[B]\nk=2\n"},
        {"new section, no final newline", "k", "B", "k", "2", "k\n\n[B]\nk=2\n"},
        {"crlf key", "[A]\r\nk=1\r\nj=2\r\n", "A", "k", "9", "[A]\r\nk=9\r\nj=2\r\n"},
        {"crlf new key", "[A]\r\nk=1\r\n\r\n[B]\r\n", "A", "n", "2",
         "[A]\r\nk=1\r\nn=2\r\n\r\n[B]\r\n"},
        {"crlf new section", "[A]\r\nk=1\r\n", "B", "k", "2", "[A]\r\nk=1\r\n\r\n[B]\r\nk=2\r\n"},
        {"same value", "[A]\nk = 1 \n", "A", "k", "1", "[A]\nk = 1\n"},
        {"delete key", "[A]\nk=1\nn=2\n", "A", "K", nullptr, "[A]\nn=2\n"},
        {"delete missing key", "[A]\nn=2", "A", "k", nullptr, "[A]\nn=2"},
        {"delete section", "; c\n[A]\nk=1\n\n[B]\nk=2\n", "a", nullptr, nullptr, "; c\n[B]\nk=2\n"},
        {"delete last section", "[A]\nk=1\n[B]\nk=2", "B", nullptr, nullptr, "[A]\nk=1\n"},
        {"delete in no file", std::nullopt, "A", "k", nullptr, std::nullopt},
        {"byte order mark kept", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "2", "\xEF\xBB\xBF[A]\nk=2\n"},
        {"new key after a marked header", "\xEF\xBB\xBF[A]\n", "A", "n", "1",
         "\xEF\xBB\xBF[A]\nn=1\n"},
        {"only a mark", "\xEF\xBB\xBF", "A", "k", "1", "\xEF\xBB\xBF[A]\nk=1\n"},
        {"delete the marked section", "\xEF\xBB\xBF[A]\nk=1\n[B]\nj=2\n", "A", nullptr, nullptr,
         "\xEF\xBB\xBF[B]\nj=2\n"},
    };
    for (const auto &c : cases) {
        put(c.before);
        EXPECT_NE(WritePrivateProfileString(c.section, c.key, c.value, path().c_str()), 0)
            << c.what;
        EXPECT_EQ(contents(), c.after) << c.what;
        if (c.key && c.value) {
            EXPECT_EQ(read(c.section, c.key), c.value) << c.what;
        }
        EXPECT_EQ(entries(), c.after ? 1u : 0u) << c.what << ": a temporary file is left";
    }
}

TEST_F(ProfileTest, RefusesWritesThatWouldNotReadBack) {
    struct Case {
        const char *section, *key, *value;
    };
    const Case cases[] = {
        {nullptr, "k", "1"}, {"", "k", "1"},     {"A]", "k", "1"},     {"A\nB", "k", "1"},
        {"A", "", "1"},      {"A", " ", "1"},    {"A", "k=j", "1"},    {"A", ";k", "1"},
        {"A", "[k", "1"},    {"A", "k\rj", "1"}, {"A", "k", "1\n[B]"}, {"A", "k", "1\r"},
    };
    const auto before = "[A]\nk=1\n"sv;
    put(before);
    for (const auto &c : cases) {
        EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, path().c_str()), 0)
            << (c.section ? c.section : "null") << "/" << c.key << "/" << c.value;
        EXPECT_EQ(contents(), before);
    }
    EXPECT_EQ(WritePrivateProfileString("A", "k", "2", nullptr), 0);
    EXPECT_EQ(WritePrivateProfileString("A", "k", "2", ""), 0);
}

TEST_F(ProfileTest, FailedWritesLeaveTheOldFileWhole) {
    const auto before = "; settings\n[Trafgram]\nVector=6a\nSizeX=500\n"sv;
    put(before);

    // A full disk, as the file-size limit makes it (root is bound by it too).
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = before.size();
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto full = WritePrivateProfileString("Trafgram", "SizeX", "12345678", path().c_str());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(full, 0);
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(entries(), 1u) << "the temporary file is left";

    // No directory to put the file in.
    EXPECT_EQ(WritePrivateProfileString("A", "k", "1", path("gone/trafgram.ini").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir_ / "gone"));

    // A directory where the file should be: nothing to read, so nothing is replaced.
    fs::create_directory(dir_ / "dir.ini");
    EXPECT_EQ(WritePrivateProfileString("A", "k", "1", path("dir.ini").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir_ / "dir.ini"));
    EXPECT_EQ(entries(), 2u);
}

// The new file keeps the old one's read and write bits, and nothing that could lend the
// saver a privilege: no set-id, sticky or execute bit, and it belongs to the saver.
TEST_F(ProfileTest, ReplacesTheFileKeepingOnlyItsReadAndWriteBits) {
    struct Case {
        mode_t before, after;
        uid_t owner; // 0: the saver's own file
    };
    const Case cases[] = {
        {0640, 0640, 0},  {0600, 0600, 0},  {0666, 0666, 0},  {0777, 0666, 0},     {06755, 0644, 0},
        {04666, 0666, 0}, {02660, 0660, 0}, {01644, 0644, 0}, {06777, 0666, 4321},
    };
    for (const auto &c : cases) {
        put("[A]\nk=1\n");
        ASSERT_EQ(::chmod(path().c_str(), c.before), 0);
        if (c.owner != 0) {
            if (::geteuid() != 0) continue; // only root can give a file away
            ASSERT_EQ(::chown(path().c_str(), c.owner, c.owner), 0);
            ASSERT_EQ(::chmod(path().c_str(), c.before), 0); // chown clears the set-id bits
        }
        ASSERT_NE(WritePrivateProfileString("A", "k", "2", path().c_str()), 0)
            << std::oct << c.before;
        struct stat st {};
        ASSERT_EQ(::stat(path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
        EXPECT_EQ(st.st_uid, ::geteuid()) << std::oct << c.before;
        EXPECT_EQ(contents(), "[A]\nk=2\n");
    }
}

// A file its mode does not let the saver write is refused and stays as it was, though the
// rename that replaces it would only need the directory. The write bit of the saver's class
// decides, for root too.
TEST_F(ProfileTest, RefusesAFileItsModeDoesNotLetTheSaverWrite) {
    struct Case {
        mode_t mode;
        uid_t owner; // 0: the saver's own file
        bool our_group;
        bool refused;
    };
    const Case cases[] = {
        {0444, 0, true, true},     {0400, 0, true, true},      {0464, 0, true, true},
        {0644, 0, true, false},    {0200, 0, true, false},     {0644, 4321, false, true},
        {0664, 4321, false, true}, {0646, 4321, false, false}, {0664, 4321, true, false},
        {0646, 4321, true, true},
    };
    const auto before = "[A]\nk=1\n"sv;
    for (const auto &c : cases) {
        put(before);
        if (c.owner != 0) {
            if (::geteuid() != 0) continue; // only root can give a file away
            ASSERT_EQ(::chown(path().c_str(), c.owner, c.our_group ? ::getegid() : 4321), 0);
        }
        ASSERT_EQ(::chmod(path().c_str(), c.mode), 0);
        auto wrote = WritePrivateProfileString("A", "k", "2", path().c_str());
        struct stat st {};
        ASSERT_EQ(::stat(path().c_str(), &st), 0);
        // A file its saver may write but not read has nothing to merge into: only root,
        // who reads it anyway, gets through.
        const bool refused = c.refused || (c.mode == 0200 && ::geteuid() != 0);
        if (refused) {
            EXPECT_EQ(wrote, 0) << std::oct << c.mode << " owner " << std::dec << c.owner;
            ::chmod(path().c_str(), 0600);
            EXPECT_EQ(contents(), before);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(st.st_uid, c.owner == 0 ? ::geteuid() : c.owner);
            // A deletion is a write too.
            ::chmod(path().c_str(), c.mode);
            EXPECT_EQ(WritePrivateProfileString("A", nullptr, nullptr, path().c_str()), 0);
        } else {
            EXPECT_NE(wrote, 0) << std::oct << c.mode << " owner " << std::dec << c.owner;
            ::chmod(path().c_str(), 0600);
            EXPECT_EQ(contents(), "[A]\nk=2\n");
        }
        EXPECT_EQ(entries(), 1u);
        fs::remove(path());
    }
}

// A save killed part-way leaves the old file and nothing else. The kill comes from the
// file-size limit, whose signal ends the process in the middle of writing the new text.
TEST_F(ProfileTest, ASaveKilledPartWayLeavesNothingBehind) {
    const auto before = "[Trafgram]\nVector=6a\n"sv;
    put(before);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit none{0, 0}, small{8, 8};
        ::setrlimit(RLIMIT_CORE, &none);
        std::signal(SIGXFSZ, SIG_DFL);
        ::setrlimit(RLIMIT_FSIZE, &small);
        WritePrivateProfileString("Trafgram", "SizeX", "500", path().c_str());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "not killed: " << status;
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(entries(), 1u) << "a temporary file is left";
}

// Whatever holds the temporary name when a save begins is cleared, a link without being
// followed.
TEST_F(ProfileTest, ClearsWhatHoldsTheTemporaryName) {
    const auto outside = dir_ / "outside";
    for (bool as_link : {false, true}) {
        put("[A]\nk=1\n");
        put("left by a kill", "outside");
        if (as_link)
            fs::create_symlink(outside, path("trafgram.ini.tmp"));
        else
            put("left by a kill", "trafgram.ini.tmp");
        EXPECT_NE(WritePrivateProfileString("A", "k", "2", path().c_str()), 0) << as_link;
        EXPECT_EQ(contents(), "[A]\nk=2\n");
        EXPECT_EQ(contents("outside"), "left by a kill");
        EXPECT_FALSE(fs::exists(fs::symlink_status(path("trafgram.ini.tmp")))) << as_link;
        EXPECT_EQ(entries(), 2u);
    }
}

TEST_F(ProfileTest, ReadsOnlyUpToTheCapAndNeverRewritesBeyondIt) {
    const std::string head = "[A]\nk=1\n";
    std::string big = head + std::string(platform::win::kProfileMaxBytes - head.size(), ';');
    big += "\nlate=1\n";
    put(big);
    EXPECT_EQ(read("A", "k"), "1");
    EXPECT_EQ(read("A", "late"), "DEF");
    EXPECT_EQ(WritePrivateProfileString("A", "k", "2", path().c_str()), 0);
    EXPECT_EQ(contents(), big);

    // A file at the cap reads whole, but may not grow past it.
    big.resize(platform::win::kProfileMaxBytes);
    put(big);
    EXPECT_EQ(WritePrivateProfileString("A", "k", "22", path().c_str()), 0);
    EXPECT_EQ(WritePrivateProfileString("A", "k", "", path().c_str()), 1);
    EXPECT_EQ(contents()->size(), platform::win::kProfileMaxBytes - 1);
}

TEST_F(ProfileTest, TakesBackslashesAsPathSeparators) {
    auto cwd = fs::current_path();
    fs::current_path(dir_);
    auto wrote = WritePrivateProfileString("Trafgram", "Vector", "61", ".\\trafgram.ini");
    char buf[80] = {};
    GetPrivateProfileString("Trafgram", "Vector", "6a", buf, sizeof buf, ".\\trafgram.ini");
    fs::current_path(cwd);
    EXPECT_NE(wrote, 0);
    EXPECT_STREQ(buf, "61");
    EXPECT_EQ(contents(), "[Trafgram]\nVector=61\n");

    fs::create_directory(dir_ / "sub");
    auto nested = dir_.string() + "\\sub\\x.ini";
    EXPECT_NE(WritePrivateProfileString("A", "k", "1", nested.c_str()), 0);
    EXPECT_EQ(contents("sub/x.ini"), "[A]\nk=1\n");
}

} // namespace
