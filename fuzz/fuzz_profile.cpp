// fuzz_profile.cpp  Any bytes as a profile file: reading never fails, and a write changes the key
// written and nothing else that can be read.
#include "platform/win/profile.h"

#include "bridge/pkt_wlib.h"
#include "measure/mesure.h"
#include "settings/inifile.h"
#include "shell/trafgram.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct Name {
    const char *section, *key;
};

// The program's own keys, the same names in another section, and names that are odd to find.
constexpr std::array kNames = {
    Name{"Trafgram", "Vector"},       Name{"Trafgram", "Scale01"},
    Name{"Trafgram", "Scale02"},      Name{"Trafgram", "Scale03"},
    Name{"Trafgram", "Scale04"},      Name{"Trafgram", "DosSynchro"},
    Name{"Trafgram", "SamplingTime"}, Name{"Trafgram", "RefreshTime"},
    Name{"Trafgram", "SizeX"},        Name{"Trafgram", "SizeY"},
    Name{"Trafgram", "NbrTrace"},     Name{"Other", "Vector"},
    Name{"Other", "SizeX"},           Name{"a", "b"},
    Name{" trafgram ", " vector "},
};

// The directory of this process's file, removed when the run ends normally.
struct ScratchDir {
    std::filesystem::path dir;
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const std::string &profile_path() {
    static ScratchDir scratch;
    static const std::string path = [] {
        // Memory-backed where there is one: every write syncs, which costs nothing there.
        std::error_code ec;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, ec)) base = std::filesystem::temp_directory_path();
        auto dir = base / ("tg_fuzz_profile." + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        scratch.dir = dir;
        return (dir / "trafgram.ini").string();
    }();
    return path;
}

// Names as the profile compares them: without surrounding blanks, in any case.
std::string normal(const char *name) {
    std::string s(name);
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    for (auto &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool same_key(const Name &a, const Name &b) {
    return normal(a.section) == normal(b.section) && normal(a.key) == normal(b.key);
}

void check(bool ok) {
    if (!ok) std::abort();
}

struct Reading {
    std::string text;
    std::uint16_t number;
    bool operator==(const Reading &) const = default;
};

std::vector<Reading> read_all(const char *file) {
    std::vector<Reading> out;
    for (const auto &n : kNames) {
        char buf[200];
        auto count = GetPrivateProfileString(n.section, n.key, "?", buf, sizeof buf, file);
        check(count >= 0 && count < std::int16_t(sizeof buf) && std::strlen(buf) == size_t(count));
        out.push_back({buf, GetPrivateProfileInt(n.section, n.key, -7, file)});
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto &path = profile_path();
    const char *file = path.c_str();
    {
        std::FILE *f = std::fopen(file, "wb");
        if (f == nullptr) return 0;
        if (size > 0) std::fwrite(data, 1, size, f);
        if (std::fclose(f) != 0) return 0;
    }

    // The program's own loader on the same file: whatever it holds, the settings come out
    // within the limits the rest of the program relies on.
    // (It reads the working folder's profile: step into the scratch folder and back, since
    // the fuzzer itself reads its corpus by relative names.)
    const std::string here = std::filesystem::current_path().string();
    if (::chdir(std::filesystem::path(path).parent_path().c_str()) == 0) {
        xBmp = 8;
        yBmp = 16;
        PlugVector = 0x6A;
        for (auto &t : trace)
            t.max = 0;
        iniMesure();
        readini();
        check(Nbr_Trace >= 1 && Nbr_Trace <= 4);
        check(SizeX >= 10 && SizeY >= 10 && SGX > 0 && SGY > 0);
        check(chrono.tmes >= 20 && chrono.tafi >= 100);
        double scales[4];
        for (int i = 0; i < 4; ++i) {
            check(trace[i].max > 0);
            scales[i] = trace[i].max;
        }
        saveini();
        readini();
        check(SGX > 0 && SGY > 0);
        // A saved scale comes back as the same value.
        for (int i = 0; i < 4; ++i)
            check(trace[i].max == scales[i]);
        check(::chdir(here.c_str()) == 0);
        // saveini rewrote the file: put the input back for the checks that follow.
        std::FILE *f = std::fopen(file, "wb");
        if (f == nullptr) return 0;
        if (size > 0) std::fwrite(data, 1, size, f);
        if (std::fclose(f) != 0) return 0;
    }

    // Exactly sized, so that a copy past the given size is an overflow the sanitizer sees.
    const std::int16_t small = size > 0 ? std::int16_t(data[0] % 12) : 3;
    std::vector<char> buf(std::size_t(small > 0 ? small : 1));
    auto count = GetPrivateProfileString("Trafgram", "Vector", "6a", buf.data(), small, file);
    check(small == 0 ? count == 0 : count < small && std::strlen(buf.data()) == size_t(count));

    auto before = read_all(file);

    const auto &target = kNames[size > 1 ? data[1] % 13 : 8];
    const char *value = size > 2 && data[2] % 2 ? "1234" : "0x61 \"q\"";
    auto wrote = WritePrivateProfileString(target.section, target.key, value, file);
    // Only a file near the size cap may refuse the write.
    check(wrote != 0 || size + 64 > platform::win::kProfileMaxBytes);
    if (wrote == 0) return 0;

    auto after = read_all(file);
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (!same_key(kNames[i], target)) check(after[i] == before[i]);
    char back[200];
    GetPrivateProfileString(target.section, target.key, "?", back, sizeof back, file);
    check(std::strcmp(back, value) == 0);

    // Deleting the key again leaves the others as they were.
    check(WritePrivateProfileString(target.section, target.key, nullptr, file) != 0);
    auto deleted = read_all(file);
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (!same_key(kNames[i], target)) check(deleted[i] == before[i]);
    return 0;
}
