/*
 * Runs make_private_folder on real folders under a fresh temporary root and reads the modes back
 * from disk. Folders that are missing, too open or reached through a link must end at 0700, while
 * unusable paths must be refused with an exact error text. Each test has its own root, removed
 * afterwards, so cases can change modes freely.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/private_folder.hpp"

namespace mvd::platform {
namespace {

namespace fs = std::filesystem;

class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char name[] = "/tmp/mvd-private-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Uses lstat, so a link is not followed; a path that cannot be looked at gives 0, which matches
  // no expected mode.
  static unsigned mode_of(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  }

  std::string root_;
};

TEST_F(PrivateFolderTest, MadeOrTightenedToTheOwnerAlone) {
  struct Case {
    std::string path;
    int mode_before;  // -1: missing
    std::vector<std::string> made_above;
  };
  const Case cases[] = {
      {root_ + "/share/morvathdeck", -1, {root_ + "/share"}},
      {root_ + "/a/b/c/morvathdeck", -1, {root_ + "/a", root_ + "/a/b", root_ + "/a/b/c"}},
      {root_ + "/open", 0755, {}},
      {root_ + "/everyone", 0777, {}},
      {root_ + "/group", 0750, {}},
      {root_ + "/already", 0700, {}},
  };
  // Fixed so that the caller's umask cannot decide the result: under 0022 a folder made with 0777
  // ends at 0755, so the umask alone cannot produce 0700.
  const mode_t old = ::umask(0022);
  for (const Case& c : cases) {
    if (c.mode_before >= 0) {
      // Creation is subject to the umask, so chmod then sets the exact starting mode.
      fs::create_directory(c.path);
      ::chmod(c.path.c_str(), static_cast<mode_t>(c.mode_before));
      std::ofstream(c.path + "/hsts-storage.sqlite") << "kept";
    }
    Status made = make_private_folder(c.path, ::getuid());
    ASSERT_TRUE(made.ok()) << c.path << ": " << made.error().text;
    EXPECT_EQ(mode_of(c.path), 0700u) << c.path;
    for (const std::string& above : c.made_above) EXPECT_EQ(mode_of(above), 0700u) << above;
    if (c.mode_before >= 0) {
      EXPECT_TRUE(fs::exists(c.path + "/hsts-storage.sqlite")) << "what is inside stays";
    }
  }
  ::umask(old);
  // A folder above that was already there keeps its mode: it is not this program's.
  EXPECT_EQ(mode_of(root_), 0700u);
}

TEST_F(PrivateFolderTest, ALinkIsFollowedToTheUsersOwnFolder) {
  fs::create_directory(root_ + "/elsewhere");
  ::chmod((root_ + "/elsewhere").c_str(), 0755);
  fs::create_directory_symlink(root_ + "/elsewhere", root_ + "/link");
  ASSERT_TRUE(make_private_folder(root_ + "/link", ::getuid()).ok());
  EXPECT_EQ(mode_of(root_ + "/elsewhere"), 0700u);
}

TEST_F(PrivateFolderTest, WhatCannotBeMadePrivateIsLeftAsItIs) {
  std::ofstream(root_ + "/file") << "x";
  fs::create_directory(root_ + "/theirs");
  ::chmod((root_ + "/theirs").c_str(), 0755);
  // The folder really belongs to this user; expecting the next uid produces the mismatch without
  // needing root.
  const uid_t someone_else = ::getuid() + 1;
  struct Case {
    std::string path;
    uid_t uid;
    std::string text;
  };
  const Case cases[] = {
      {root_ + "/file", ::getuid(), "cannot open " + root_ + "/file: Not a directory (os error 20)"},
      {root_ + "/file/below", ::getuid(), "cannot create " + root_ + "/file/below: Not a directory (os error 20)"},
      {root_ + "/theirs", someone_else, root_ + "/theirs belongs to another user"},
  };
  for (const Case& c : cases) {
    Status made = make_private_folder(c.path, c.uid);
    ASSERT_FALSE(made.ok()) << c.path;
    EXPECT_EQ(made.error().text, c.text);
  }
  // A refusal over the owner must leave the mode untouched.
  EXPECT_EQ(mode_of(root_ + "/theirs"), 0755u);
}

}  // namespace
}  // namespace mvd::platform
