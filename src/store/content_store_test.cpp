#include "store/content_store.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/base64.hpp"
#include "testing/fakes.hpp"

namespace quorvia::store {
namespace {

using fakes::FixedFolders;
using fakes::MemoryFileSystem;

const std::filesystem::path kStoreDir = "/data/com.quorvia.windows/content-cache";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct ContentStoreTest : testing::Test {
  FixedFolders folders{std::filesystem::path("/data")};
  MemoryFileSystem disk;
  StoreDirectory directory{{folders, disk, "com.quorvia.windows"}};
  ContentStore store{directory};

  // The value as the command answers it: Base64 text, or nullopt for no entry.
  std::optional<std::string> load(std::string_view key) {
    Result<std::optional<Bytes>> loaded = store.load_from_disk(key);
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    if (!loaded.ok() || !loaded.value()) return std::nullopt;
    return base64::encode(*loaded.value());
  }
};

class ContentRoundTrip : public ContentStoreTest, public testing::WithParamInterface<Bytes> {};

TEST_P(ContentRoundTrip, FileHoldsTheBytesExactlyAndLoadsBackAsBase64) {
  const std::string text = base64::encode(GetParam());
  ASSERT_TRUE(store.save_to_disk("ultimo-contenido-conocido", text).ok());
  EXPECT_EQ(disk.files.at(kStoreDir / "ultimo-contenido-conocido"), GetParam());
  EXPECT_EQ(load("ultimo-contenido-conocido"), text);
}

Bytes every_byte() {
  Bytes bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(Values, ContentRoundTrip,
                         testing::Values(Bytes{}, bytes_of("1"), bytes_of(R"({"a":[1,2]})"),
                                         every_byte(), Bytes(100000, 0x5A)));

TEST_F(ContentStoreTest, EmptyValueIsAnEmptyFileThatLoadsAsEmptyText) {
  ASSERT_TRUE(store.save_to_disk("horario-pantalla-apagada", "").ok());
  EXPECT_EQ(disk.files.at(kStoreDir / "horario-pantalla-apagada"), Bytes{});
  EXPECT_EQ(load("horario-pantalla-apagada"), std::optional<std::string>(""));
}

TEST_F(ContentStoreTest, MissingKeyLoadsAsNull) { EXPECT_EQ(load("nunca"), std::nullopt); }

TEST_F(ContentStoreTest, SecondSaveReplacesTheFirstWithoutTrailingBytes) {
  ASSERT_TRUE(store.save_to_disk("clave", base64::encode(bytes_of("primer valor largo"))).ok());
  ASSERT_TRUE(store.save_to_disk("clave", "MA==").ok());
  EXPECT_EQ(disk.files.at(kStoreDir / "clave"), bytes_of("0"));
  EXPECT_EQ(load("clave"), "MA==");
}

TEST_F(ContentStoreTest, DecoderTextWinsOverKeyTextAndNothingIsTouched) {
  const Result<void> saved = store.save_to_disk("a_b", "A");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Invalid input length: 1");
  EXPECT_TRUE(disk.directories.empty());
  EXPECT_TRUE(disk.files.empty());
}

TEST_F(ContentStoreTest, ValidValueWithRefusedKeyWritesNothing) {
  const Result<void> saved = store.save_to_disk("../fuera", "MQ==");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), R"(clave de caché inválida: "../fuera")");
  EXPECT_TRUE(disk.files.empty());
}

TEST_F(ContentStoreTest, RefusedKeyOnLoadAnswersTheKeyText) {
  const Result<std::optional<Bytes>> loaded = store.load_from_disk("a.b");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), R"(clave de caché inválida: "a.b")");
}

TEST_F(ContentStoreTest, FailedWriteAnswersTheSystemTextAndKeepsTheOldValue) {
  ASSERT_TRUE(store.save_to_disk("clave", "MQ==").ok());
  disk.write_error = "No space left on device (os error 28)";
  const Result<void> saved = store.save_to_disk("clave", "Mg==");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "No space left on device (os error 28)");
  disk.write_error.reset();
  EXPECT_EQ(load("clave"), "MQ==");
}

TEST_F(ContentStoreTest, FailedReadAnswersTheSystemText) {
  disk.read_error = "Is a directory (os error 21)";
  const Result<std::optional<Bytes>> loaded = store.load_from_disk("clave");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
}

TEST_F(ContentStoreTest, NoApplicationDataFolderIsAnUnknownPathForBothCommands) {
  FixedFolders no_folder{std::nullopt};
  StoreDirectory nowhere({no_folder, disk, "com.quorvia.windows"});
  ContentStore homeless(nowhere);
  const Result<void> saved = homeless.save_to_disk("clave", "MQ==");
  const Result<std::optional<Bytes>> loaded = homeless.load_from_disk("clave");
  ASSERT_FALSE(saved.ok());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(saved.error(), "unknown path");
  EXPECT_EQ(loaded.error(), "unknown path");
}

}  // namespace
}  // namespace quorvia::store
