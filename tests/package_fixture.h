// package_fixture.h  The Debian package as `make package` builds it, made afresh into a
// temporary folder once for a test suite and unpacked into a temporary root: its files only,
// or with its control files too.
#pragma once
#include "test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tg_test {

enum class Unpack { Files, WithControl };

template <Unpack How> class BuiltPackage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        int status = -1;
        log_ = run("cd " + std::string(TG_BINARY_DIR) + " && " + TG_CPACK_COMMAND + " -G DEB -B " +
                       (dir_->path() / "out").string() + " 2>&1",
                   &status);
        for (const auto &e : std::filesystem::directory_iterator(dir_->path() / "out"))
            if (e.path().extension() == ".deb") deb_ = e.path();
        if (status != 0 || deb_.empty()) return;
        const char *unpack = How == Unpack::WithControl ? "-R " : "-x ";
        log_ +=
            run("dpkg-deb " + std::string(unpack) + deb_.string() + " " + root().string() + " 2>&1",
                &status);
        status_ = status;
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override { ASSERT_EQ(status_, 0) << log_; }

    static std::filesystem::path dir() { return dir_->path(); }
    static std::filesystem::path root() { return dir_->path() / "root"; }
    static inline std::filesystem::path deb_;

  private:
    static inline std::unique_ptr<TempDir> dir_;
    static inline std::string log_;
    static inline int status_ = -1;
};

} // namespace tg_test
