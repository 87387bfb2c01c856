// profile_dir.h  A folder of its own for a loop program's profile, under TMPDIR when it is set
// (compare.sh and accuracy.sh point that at their own folder, which goes with everything in
// it when they stop the program), else under /tmp.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

inline std::optional<std::filesystem::path> make_profile_dir(const std::string &name) {
    std::error_code error;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(error);
    if (error) tmp = "/tmp";
    std::string path = (tmp / (name + "-XXXXXX")).string();
    if (!mkdtemp(path.data())) return std::nullopt;
    return std::filesystem::path(path);
}
