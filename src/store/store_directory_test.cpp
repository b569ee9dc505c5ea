/*
 * Checks the first-use clean-up of StoreDirectory against an in-memory disk. Each test plants
 * files straight into the fake's map under the store folder, asks for an entry path either
 * directly or through ContentStore, then counts what is left. Together they pin which names are
 * removed, that the clean-up runs once per StoreDirectory, and that a failed listing is tried
 * again.
 */
#include "store/store_directory.hpp"

#include <gtest/gtest.h>

#include <string>

#include "store/content_store.hpp"
#include "testing/fakes.hpp"

namespace quorvia::store {
namespace {

using fakes::FixedFolders;
using fakes::MemoryFileSystem;

// Must equal the fake data folder, the identifier and the store folder joined together, since the
// fake lists files by exact parent path.
const std::filesystem::path kStoreDir = "/data/com.quorvia.windows/content-cache";

struct LeftoverCase {
  std::string name;
  bool removed;
};

class LeftoverFiles : public testing::TestWithParam<LeftoverCase> {};

TEST_P(LeftoverFiles, OnlyTemporariesOfTheStoresOwnNamingAreRemovedOnFirstUse) {
  FixedFolders folders{std::filesystem::path("/data")};
  MemoryFileSystem disk;
  disk.files[kStoreDir / GetParam().name] = Bytes{1, 2, 3};
  StoreDirectory directory({folders, disk, "com.quorvia.windows"});

  ASSERT_TRUE(directory.entry_path("otra-clave").ok());
  EXPECT_EQ(disk.files.count(kStoreDir / GetParam().name), GetParam().removed ? 0u : 1u);
}

// is_temporary_file_name cuts a name by position, so 15 tag digits give the stem "clav" and the
// tag part "e.0123456789abcde", which lacks its leading dot. The 65 k's make 87 bytes, one over
// the limit of 86.
INSTANTIATE_TEST_SUITE_P(
    Names, LeftoverFiles,
    testing::Values(LeftoverCase{".ultimo-contenido-conocido.0123456789abcdef.tmp", true},
                    LeftoverCase{".sesion-dsp-token.ffffffffffffffff.tmp", true},
                    LeftoverCase{"." + std::string(64, 'k') + ".00000000000000a1.tmp", true},
                    LeftoverCase{"ultimo-contenido-conocido", false},
                    LeftoverCase{"clave.0123456789abcdef.tmp", false},
                    LeftoverCase{".clave.0123456789ABCDEF.tmp", false},
                    LeftoverCase{".clave.0123456789abcde.tmp", false},
                    LeftoverCase{".clave.0123456789abcdef.tmp.bak", false},
                    LeftoverCase{".cla_ve.0123456789abcdef.tmp", false},
                    LeftoverCase{"..0123456789abcdef.tmp", false},
                    LeftoverCase{"." + std::string(65, 'k') + ".00000000000000a1.tmp", false},
                    LeftoverCase{".secret-store.key.0123456789abcdef", false}));

// The same name is planted twice. The fake would list it again, so its survival through the save
// shows that no second clean-up ran.
TEST(StoreDirectoryTest, CleansOnceAndNotAfterwards) {
  FixedFolders folders{std::filesystem::path("/data")};
  MemoryFileSystem disk;
  const std::filesystem::path leftover = kStoreDir / ".clave.0000000000000001.tmp";
  disk.files[leftover] = Bytes{1};
  StoreDirectory directory({folders, disk, "com.quorvia.windows"});
  ContentStore content(directory);

  ASSERT_TRUE(content.load_from_disk("clave").ok());
  EXPECT_EQ(disk.files.count(leftover), 0u);
  // Later temporaries belong to this process's own writes: never touched again.
  disk.files[leftover] = Bytes{1};
  ASSERT_TRUE(content.save_to_disk("clave", "AA==").ok());
  EXPECT_EQ(disk.files.count(leftover), 1u);
}

TEST(StoreDirectoryTest, AFailedListingNeitherFailsTheCommandNorGivesUp) {
  FixedFolders folders{std::filesystem::path("/data")};
  MemoryFileSystem disk;
  const std::filesystem::path leftover = kStoreDir / ".clave.0000000000000001.tmp";
  disk.files[leftover] = Bytes{1};
  disk.list_error = "Permission denied (os error 13)";
  StoreDirectory directory({folders, disk, "com.quorvia.windows"});

  ASSERT_TRUE(directory.entry_path("clave").ok());
  // The clean-up has to stay pending after the failed listing, or the next call would leave the
  // file in place.
  disk.list_error.reset();
  ASSERT_TRUE(directory.entry_path("clave").ok());
  EXPECT_EQ(disk.files.count(leftover), 0u);
}

}  // namespace
}  // namespace quorvia::store
