/*
 * Exercises the key rule, the quoting in error texts and the creation of the store folder through
 * store_path_for, with fake folders and an in-memory disk. The fixture's location refers to both
 * fakes, so a test can set an error on the disk before a call and read the recorded directory
 * requests after it. Parameterised suites cover refused and accepted keys; the single tests fix
 * the order of checks and the error texts of failing steps.
 */
#include "store/store_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store/content_store.hpp"
#include "testing/fakes.hpp"

namespace quorvia::store {
namespace {

using fakes::FixedFolders;
using fakes::MemoryFileSystem;

const std::filesystem::path kData = "/home/ana/.local/share";
const std::filesystem::path kStoreDir = kData / "com.quorvia.windows" / "content-cache";

// `location` holds references to the two members above it, which must stay declared first so that
// they exist when it is built and outlive it.
struct StorePathTest : testing::Test {
  FixedFolders folders{kData};
  MemoryFileSystem files;
  StoreLocation location{folders, files, "com.quorvia.windows"};
};

struct RefusedKey {
  std::string key;
  std::string error;
};

// WithParamInterface adds the parameter to the existing fixture; TestWithParam would bring in a
// second testing::Test base.
class RefusedKeys : public StorePathTest, public testing::WithParamInterface<RefusedKey> {};

TEST_P(RefusedKeys, AnswerTheQuotedKeyAndCreateNothing) {
  const Result<std::filesystem::path> path = store_path_for(location, GetParam().key);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), GetParam().error);
  // The fake records a request before it can fail, so an empty list means creation was never
  // attempted.
  EXPECT_TRUE(files.directories.empty());
}

INSTANTIATE_TEST_SUITE_P(
    KeyRule, RefusedKeys,
    testing::Values(RefusedKey{"", R"(clave de caché inválida: "")"},
                    RefusedKey{"a_b", R"(clave de caché inválida: "a_b")"},
                    RefusedKey{"a/b", R"(clave de caché inválida: "a/b")"},
                    RefusedKey{"..", R"(clave de caché inválida: "..")"},
                    RefusedKey{"a\\b", R"(clave de caché inválida: "a\\b")"},
                    RefusedKey{"media.mp4", R"(clave de caché inválida: "media.mp4")"},
                    RefusedKey{"a b", R"(clave de caché inválida: "a b")"},
                    RefusedKey{"canción", R"(clave de caché inválida: "canción")"},
                    RefusedKey{"a\nb", R"(clave de caché inválida: "a\nb")"},
                    RefusedKey{"\t\r", R"(clave de caché inválida: "\t\r")"},
                    RefusedKey{std::string("a\0b", 3), R"(clave de caché inválida: "a\0b")"},
                    RefusedKey{"say \"hi\"", R"(clave de caché inválida: "say \"hi\"")"},
                    RefusedKey{"\x01\x7f", R"(clave de caché inválida: "\u{1}\u{7f}")"},
                    RefusedKey{"\xc2\x85", R"(clave de caché inválida: "\u{85}")"},
                    RefusedKey{"a\xff", R"(clave de caché inválida: "a\xff")"}));

class AcceptedKeys : public StorePathTest, public testing::WithParamInterface<std::string> {};

TEST_P(AcceptedKeys, NameAFileInTheStoreDirectory) {
  const Result<std::filesystem::path> path = store_path_for(location, GetParam());
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path.value(), kStoreDir / GetParam());
  EXPECT_EQ(files.directories, std::vector<std::filesystem::path>{kStoreDir});
}

INSTANTIATE_TEST_SUITE_P(KeyRule, AcceptedKeys,
                         testing::Values("a", "Z", "7", "-", "ultimo-contenido-conocido",
                                         "horario-pantalla-apagada", "sesion-dsp-token",
                                         "123e4567-e89b-12d3-a456-426614174000"));

// Both the key and the folder are bad here, so the error text shows which check ran first.
TEST_F(StorePathTest, KeyIsCheckedBeforeTheFolderIsAskedFor) {
  FixedFolders no_folder{std::nullopt};
  const Result<std::filesystem::path> path =
      store_path_for({no_folder, files, "com.quorvia.windows"}, "a_b");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), R"(clave de caché inválida: "a_b")");
}

TEST_F(StorePathTest, NoApplicationDataFolderIsAnUnknownPath) {
  FixedFolders no_folder{std::nullopt};
  const Result<std::filesystem::path> path =
      store_path_for({no_folder, files, "com.quorvia.windows"}, "clave");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "unknown path");
  EXPECT_TRUE(files.directories.empty());
}

TEST_F(StorePathTest, DirectoryFailureAnswersTheSystemText) {
  files.create_error = "Read-only file system (os error 30)";
  const Result<std::filesystem::path> path = store_path_for(location, "clave");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "Read-only file system (os error 30)");
}

// The fake keeps duplicates, so two direct calls and one load give three entries. StoreDirectory
// has its own StoreLocation, but the references in it still lead to the same `files`.
TEST_F(StorePathTest, DirectoryIsCreatedOnEveryCallIncludingLoads) {
  ASSERT_TRUE(store_path_for(location, "uno").ok());
  ASSERT_TRUE(store_path_for(location, "uno").ok());
  StoreDirectory directory(location);
  ContentStore store(directory);
  const Result<std::optional<Bytes>> loaded = store.load_from_disk("nunca-guardada");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value(), std::nullopt);
  EXPECT_EQ(files.directories,
            (std::vector<std::filesystem::path>{kStoreDir, kStoreDir, kStoreDir}));
}

}  // namespace
}  // namespace quorvia::store
