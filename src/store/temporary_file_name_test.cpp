/*
 * Checks the form of temporary file names: place, length, truncation, and that the recogniser
 * accepts what the builder makes. Tests of temporary_name_for get a random tag and so compare only
 * the parts around it; the last one passes a fixed tag and can compare the digits.
 */
#include "store/temporary_file_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvia::store {
namespace {

TEST(TemporaryFileNameTest, SitsBesideTheEntryUnderAHiddenNameNoKeyCanHave) {
  const std::filesystem::path entry = std::filesystem::path("store") / "content-cache" / "clave-1";
  const std::filesystem::path first = temporary_name_for(entry);
  const std::filesystem::path second = temporary_name_for(entry);

  EXPECT_EQ(first.parent_path(), entry.parent_path());
  const std::string name = first.filename().string();
  EXPECT_TRUE(name.starts_with(".clave-1.")) << name;
  EXPECT_TRUE(name.ends_with(".tmp")) << name;
  EXPECT_EQ(name.size(), std::string(".clave-1.").size() + 16 + 4) << name;
  // Rests on two random 64-bit tags differing; a clash is possible but negligible.
  EXPECT_NE(first, second);
}

TEST(TemporaryFileNameTest, KeepsAtMost64CharactersOfALongKey) {
  const std::string key(300, 'k');
  const std::string name =
      temporary_name_for(std::filesystem::path("dir") / key).filename().string();
  // Position 65 follows the dot and the 64 kept characters. The rest varies with the tag, so it is
  // copied from the name itself.
  EXPECT_EQ(name, "." + std::string(64, 'k') + name.substr(65));
  EXPECT_EQ(name.size(), 1 + 64 + 1 + 16 + 4);
}

TEST(TemporaryFileNameTest, NamesOfEveryKeyAreRecognised) {
  for (const std::string& key :
       {std::string("k"), std::string("ultimo-contenido-conocido"), std::string(200, 'x')}) {
    const std::string name = temporary_file_name(key, 0xfedcba9876543210);
    EXPECT_TRUE(is_temporary_file_name(name)) << name;
    EXPECT_TRUE(name.starts_with("." + key.substr(0, 64) + ".fedcba9876543210")) << name;
  }
}

}  // namespace
}  // namespace quorvia::store
