// profile_test.cpp  The private-profile functions: reading, integers, writing in place, failures.
#include "platform/win/profile.h"

#include "platform/win/context.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <grp.h>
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

    // Runs `body` in a child as another user (uid 4323, group 4322; root only) and gives back
    // what it returned, or -1 when it could not become that user.
    template <class F> int as_other_user(F body) {
        ::chmod(dir_.c_str(), 0777);
        pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 ||
                ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
                _exit(255);
            _exit(body());
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
    }
    static constexpr uid_t kOtherUid = 4323;
    static constexpr gid_t kOtherGid = 4322;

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
        bool someone_elses; // the file belongs to another user than the saver
    };
    const Case cases[] = {
        {0640, 0640, false},  {0600, 0600, false},  {0666, 0666, false},
        {0777, 0666, false},  {06755, 0644, false}, {04666, 0666, false},
        {02660, 0660, false}, {01644, 0644, false}, {06777, 0666, true},
    };
    for (const auto &c : cases) {
        put("[A]\nk=1\n");
        ASSERT_EQ(::chmod(path().c_str(), c.before), 0);
        uid_t saver = ::geteuid();
        if (c.someone_elses) {
            if (::geteuid() != 0) continue; // only root can give a file away
            ASSERT_EQ(::chown(path().c_str(), 4321, 4321), 0);
            ASSERT_EQ(::chmod(path().c_str(), c.before), 0); // chown clears the set-id bits
            saver = kOtherUid;
            ASSERT_EQ(as_other_user([&] {
                          return WritePrivateProfileString("A", "k", "2", path().c_str()) != 0;
                      }),
                      1)
                << std::oct << c.before;
        } else {
            ASSERT_NE(WritePrivateProfileString("A", "k", "2", path().c_str()), 0)
                << std::oct << c.before;
        }
        struct stat st {};
        ASSERT_EQ(::stat(path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
        EXPECT_EQ(st.st_uid, saver) << std::oct << c.before;
        EXPECT_EQ(contents(), "[A]\nk=2\n");
    }
}

// A file its mode does not let the saver write is refused and stays as it was, though the
// rename that replaces it would only need the directory. The write bit of the saver's class
// decides, for root too.
TEST_F(ProfileTest, RefusesAFileItsModeDoesNotLetTheSaverWrite) {
    struct Case {
        mode_t mode;
        bool someone_elses; // owned by 4321: the saver is another user, of the file's group or not
        bool our_group;
        bool refused;
    };
    const Case cases[] = {
        {0444, false, true, true},  {0400, false, true, true},  {0464, false, true, true},
        {0644, false, true, false}, {0200, false, true, false}, {0644, true, false, true},
        {0664, true, false, true},  {0646, true, false, false}, {0664, true, true, false},
        {0646, true, true, true},
    };
    const auto before = "[A]\nk=1\n"sv;
    for (const auto &c : cases) {
        put(before);
        if (c.someone_elses) {
            if (::geteuid() != 0) continue; // only root can give a file away
            ASSERT_EQ(::chown(path().c_str(), 4321, c.our_group ? kOtherGid : 4321), 0);
        }
        ASSERT_EQ(::chmod(path().c_str(), c.mode), 0);
        const auto write = [&](const char *value) {
            return WritePrivateProfileString("A", value ? "k" : nullptr, value, path().c_str());
        };
        const auto as_saver = [&](const char *value) {
            return c.someone_elses ? as_other_user([&] { return int(write(value)); })
                                   : int(write(value));
        };
        auto wrote = as_saver("2");
        struct stat st {};
        ASSERT_EQ(::stat(path().c_str(), &st), 0);
        // A file its saver may write but not read has nothing to merge into: only root,
        // who reads it anyway, gets through.
        const bool refused = c.refused || (c.mode == 0200 && ::geteuid() != 0);
        if (refused) {
            EXPECT_EQ(wrote, 0) << std::oct << c.mode << " someone else's " << c.someone_elses;
            ::chmod(path().c_str(), 0600);
            EXPECT_EQ(contents(), before);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(st.st_uid, c.someone_elses ? 4321u : ::geteuid());
            // A deletion is a write too.
            ::chmod(path().c_str(), c.mode);
            EXPECT_EQ(as_saver(nullptr), 0);
        } else {
            EXPECT_NE(wrote, 0) << std::oct << c.mode << " someone else's " << c.someone_elses;
            ::chmod(path().c_str(), 0600);
            EXPECT_EQ(contents(), "[A]\nk=2\n");
        }
        EXPECT_EQ(entries(), 1u);
        fs::remove(path());
    }
}

// A profile that is a link, a second name of another file or, for root, another user's file is
// never replaced: the write fails and the file stays. The attack this stops: a user puts
// trafgram.ini -> /etc/shadow in a folder where root saves, with a default ACL that lets the user
// read what root creates there.
TEST_F(ProfileTest, NeverReplacesThroughALinkOrAnotherUsersFile) {
    put("secret=1\n", "target");
    const auto target = "secret=1\n"sv;
    struct Case {
        const char *what;
        std::function<void()> make;
        bool root_only;
    };
    const Case cases[] = {
        {"symbolic link", [&] { fs::create_symlink(dir_ / "target", path()); }, false},
        {"dangling link", [&] { fs::create_symlink(dir_ / "none", path()); }, false},
        {"hard link", [&] { fs::create_hard_link(dir_ / "target", path()); }, false},
        {"another user's file, for root",
         [&] {
             put("[A]\nk=1\n");
             ASSERT_EQ(::chmod(path().c_str(), 0666), 0);
             ASSERT_EQ(::chown(path().c_str(), 4321, 4321), 0);
         },
         true},
    };
    for (const Case &c : cases) {
        if (c.root_only && ::geteuid() != 0) continue;
        c.make();
        const auto before = fs::symlink_status(path()).type();
        const auto seen = contents();
        platform::win::Context context; // the writes wait, as in the program
        EXPECT_EQ(WritePrivateProfileString("A", "k", "2", path().c_str()), 0) << c.what;
        EXPECT_NE(WritePrivateProfileString(nullptr, nullptr, nullptr, path().c_str()), 0);
        EXPECT_EQ(fs::symlink_status(path()).type(), before) << c.what;
        EXPECT_EQ(contents(), seen) << c.what;
        EXPECT_EQ(contents("target"), target) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(path("trafgram.ini.tmp")))) << c.what;
        fs::remove(path());
    }
    // A link still reads: a profile kept elsewhere is the user's choice.
    fs::create_symlink(dir_ / "linked.ini", path());
    put("[A]\nk=7\n", "linked.ini");
    EXPECT_EQ(read("A", "k"), "7");
}

// The writes of one save wait in the context, reads see them, and the file is replaced once: on
// the flush call, or when the context ends.
TEST_F(ProfileTest, ASaveReplacesTheFileOnce) {
    put("[A]\nk=0\n");
    struct stat first {};
    ASSERT_EQ(::stat(path().c_str(), &first), 0);
    {
        platform::win::Context context;
        for (int i = 1; i <= 10; ++i)
            ASSERT_NE(WritePrivateProfileString("A", ("k" + std::to_string(i)).c_str(),
                                                std::to_string(i).c_str(), path().c_str()),
                      0);
        ASSERT_NE(WritePrivateProfileString("A", "k", nullptr, path().c_str()), 0);
        EXPECT_EQ(contents(), "[A]\nk=0\n") << "written before the flush";
        EXPECT_EQ(read("A", "k7"), "7");
        EXPECT_EQ(read("A", "k"), "DEF");
        EXPECT_NE(WritePrivateProfileString(nullptr, nullptr, nullptr, path().c_str()), 0);
        std::string expected = "[A]\n";
        for (int i = 1; i <= 10; ++i)
            expected += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
        EXPECT_EQ(contents(), expected);
        struct stat after {};
        ASSERT_EQ(::stat(path().c_str(), &after), 0);
        EXPECT_NE(after.st_ino, first.st_ino);
        // Nothing waits: a second flush leaves the file as it is.
        EXPECT_NE(WritePrivateProfileString(nullptr, nullptr, nullptr, path().c_str()), 0);
        struct stat again {};
        ASSERT_EQ(::stat(path().c_str(), &again), 0);
        EXPECT_EQ(again.st_ino, after.st_ino);

        ASSERT_NE(WritePrivateProfileString("B", "x", "1", path().c_str()), 0);
    }
    EXPECT_EQ(read("B", "x"), "1") << "the context's end writes what waits";
    EXPECT_EQ(entries(), 1u);
}

// Saves killed at random points leave either the whole old profile or the whole new one, never
// a mix of keys, and the next start clears a temporary file a kill left.
TEST_F(ProfileTest, AKilledSaveLeavesTheOldProfileOrTheNew) {
    const auto text = [](int v) {
        std::string t = "[Trafgram]\n";
        for (int k = 0; k < 10; ++k)
            t += "K" + std::to_string(k) + "=" + std::to_string(v) + "\n";
        return t;
    };
    put(text(0));
    for (int round = 0; round < 40; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform::win::Context context;
            for (int v = 1;; v = v % 9 + 1) {
                for (int k = 0; k < 10; ++k)
                    WritePrivateProfileString("Trafgram", ("K" + std::to_string(k)).c_str(),
                                              std::to_string(v).c_str(), path().c_str());
                WritePrivateProfileString(nullptr, nullptr, nullptr, path().c_str());
            }
        }
        ::usleep(useconds_t(200 + (round * 7919) % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const auto now = contents();
        ASSERT_TRUE(now);
        bool whole = false;
        for (int v = 0; v <= 9; ++v)
            whole = whole || *now == text(v);
        EXPECT_TRUE(whole) << "round " << round << ":\n" << *now;
    }
    put("left by a kill", "trafgram.ini.tmp");
    platform::win::Context next_start;
    EXPECT_NE(read("Trafgram", "K0"), "DEF");
    EXPECT_EQ(entries(), 1u) << "a temporary file is left";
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
