#include "imap/ImapPassword.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace quillmor;

namespace {

class ImapPassword : public testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("quillmor-password-" + std::to_string(std::rand()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string Write(const std::string &name, const std::string &bytes) {
        const std::filesystem::path path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::filesystem::path folder;
};

TEST_F(ImapPassword, FileGivesItsFirstLine) {
    const std::vector<std::tuple<const char *, std::string, std::string>> cases = {
        {"crlf", "pa ss\r\nsecond\r\n", "pa ss"},
        {"lf", "p\xC3\xA4ss\nrest", "p\xC3\xA4ss"},
        {"no_line_end", "only", "only"}};
    for (const auto &[name, bytes, expected] : cases) {
        std::string password, error;
        EXPECT_TRUE(ReadPasswordFile(Write(name, bytes), password, error)) << name << error;
        EXPECT_EQ(password, expected) << name;
    }
}

TEST_F(ImapPassword, FileThatHoldsNoneSaysWhy) {
    const std::vector<std::tuple<const char *, std::string, const char *>> cases = {
        {"empty_first_line", "\nsecret\n", "is empty"},
        {"empty_file", "", "is empty"},
        {"too_long", std::string(5000, 'a'), "is not a password"}};
    for (const auto &[name, bytes, expected] : cases) {
        std::string password, error;
        EXPECT_FALSE(ReadPasswordFile(Write(name, bytes), password, error)) << name;
        EXPECT_NE(error.find(expected), std::string::npos) << name << ": " << error;
        EXPECT_TRUE(password.empty()) << name;
    }
    std::string password, error;
    EXPECT_FALSE(ReadPasswordFile((folder / "missing").string(), password, error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

TEST_F(ImapPassword, FileIsTheFirstSource) {
    std::string password, error;
    EXPECT_TRUE(FindImapPassword(Write("file", "from-file\n"), "jo", password, error)) << error;
    EXPECT_EQ(password, "from-file");
    EXPECT_FALSE(FindImapPassword((folder / "missing").string(), "jo", password, error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

} // namespace
