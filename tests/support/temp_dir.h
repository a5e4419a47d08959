// A fresh folder per test, removed afterwards.
#ifndef AMBRELL_TESTS_SUPPORT_TEMP_DIR_H
#define AMBRELL_TESTS_SUPPORT_TEMP_DIR_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ambrell_test {

// A file's bytes ("" when it cannot be read).
inline std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("ambrell-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }
    // The names of the temporary files a write left in the folder or below ("" when none).
    std::string Temporaries() const {
        std::string found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (name.size() >= 8 && name.compare(name.size() - 8, 8, ".partial") == 0) found += name + " ";
        }
        return found;
    }
    std::filesystem::path dir_;
};

}  // namespace ambrell_test

#endif
