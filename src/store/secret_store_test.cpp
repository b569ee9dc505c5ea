/*
 * Checks SecretStore with a fake protector and an in-memory disk, looking at the stored blob as
 * well as at the value read back. Some tests put a second store over the same directory, a
 * ContentStore or a SecretStore with another protector, to see what happens when an entry was not
 * written by the store that reads it. The parameterised cases fix which error wins when several
 * steps would fail.
 */
#include "store/secret_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/base64.hpp"
#include "store/content_store.hpp"
#include "testing/fakes.hpp"

namespace quorvia::store {
namespace {

using fakes::FakeProtector;
using fakes::FixedFolders;
using fakes::MemoryFileSystem;

const std::filesystem::path kStoreDir = "/data/com.quorvia.windows/content-cache";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct SecretStoreTest : testing::Test {
  // Construction follows this order: directory needs folders and disk, and secrets needs directory
  // and protector.
  FixedFolders folders;
  MemoryFileSystem disk;
  FakeProtector protector{0x5C};
  StoreDirectory directory{{folders, disk, "com.quorvia.windows"}};
  SecretStore secrets{directory, protector};

  // The value as the command answers it: Base64 text, or nullopt for no entry.
  std::optional<std::string> read(std::string_view key) {
    Result<std::optional<Bytes>> value = secrets.leer_secreto(key);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the test
    // goes on, so the next line has to check again before using the value.
    EXPECT_TRUE(value.ok()) << value.error();
    if (!value.ok() || !value.value()) return std::nullopt;
    return base64::encode(*value.value());
  }
};

TEST_F(SecretStoreTest, RoundTripKeepsOnlyTheProtectedBlobOnDisk) {
  const Bytes token = bytes_of("token-de-la-sesion");
  ASSERT_TRUE(secrets.guardar_secreto("sesion-dsp-token", base64::encode(token)).ok());
  EXPECT_EQ(read("sesion-dsp-token"), base64::encode(token));

  const Bytes& on_disk = disk.files.at(kStoreDir / "sesion-dsp-token");
  EXPECT_EQ(on_disk, protector.protect(token).value());
  // Searches the blob for the token as one run of bytes; reaching the end means that the clear
  // text does not appear in it.
  EXPECT_EQ(std::search(on_disk.begin(), on_disk.end(), token.begin(), token.end()), on_disk.end());
}

TEST_F(SecretStoreTest, EmptyValueIsStoredAsANonEmptyBlobAndReadsAsEmptyText) {
  ASSERT_TRUE(secrets.guardar_secreto("sesion-dsp-token", "").ok());
  // An empty secret still leaves a blob to unprotect, so it reads as "" and stays distinct from a
  // missing key.
  EXPECT_FALSE(disk.files.at(kStoreDir / "sesion-dsp-token").empty());
  EXPECT_EQ(read("sesion-dsp-token"), std::optional<std::string>(""));
}

TEST_F(SecretStoreTest, MissingKeyReadsAsNull) {
  EXPECT_EQ(read("sesion-dsp-token"), std::nullopt);
}

TEST_F(SecretStoreTest, SecondSaveReplacesTheFirst) {
  ASSERT_TRUE(secrets.guardar_secreto("k", base64::encode(bytes_of("un token largo"))).ok());
  ASSERT_TRUE(secrets.guardar_secreto("k", "eA==").ok());
  EXPECT_EQ(read("k"), "eA==");
  // eA== is one byte, and the blob is expected to be three bytes longer than its value; any rest
  // of the longer first blob would raise the size.
  EXPECT_EQ(disk.files.at(kStoreDir / "k").size(), 3u + 1u);
}

TEST_F(SecretStoreTest, EntryWrittenByTheContentStoreCannotBeUnprotected) {
  ContentStore content(directory);
  // Stores the plain bytes "hola" under the secret's key. Both stores map a key to the same file,
  // so the read finds it and fails only at unprotect().
  ASSERT_TRUE(content.save_to_disk("sesion-dsp-token", "aG9sYQ==").ok());
  const Result<std::optional<Bytes>> value = secrets.leer_secreto("sesion-dsp-token");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error(), "CryptUnprotectData falló");
}

TEST_F(SecretStoreTest, ContentStoreLoadsASecretAsItsBlob) {
  ASSERT_TRUE(secrets.guardar_secreto("k", "aG9sYQ==").ok());
  ContentStore content(directory);
  const Result<std::optional<Bytes>> loaded = content.load_from_disk("k");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), protector.protect(bytes_of("hola")).value());
}

TEST_F(SecretStoreTest, BlobOfAnotherUserCannotBeUnprotected) {
  // Built with another value than the fixture's protector, so the two do not accept each other's
  // blobs.
  FakeProtector other_user(0x11);
  SecretStore theirs(directory, other_user);
  ASSERT_TRUE(theirs.guardar_secreto("k", "aG9sYQ==").ok());
  const Result<std::optional<Bytes>> value = secrets.leer_secreto("k");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error(), "CryptUnprotectData falló");
}

// protect_calls tells how far the save got: 0 when decoding stopped it, 1 when the protector was
// reached, even if the key is bad.
struct SaveFailure {
  std::string key;
  std::string data_base64;
  bool protect_fails;
  std::string error;
  int protect_calls;
};

class SecretSaveFailures : public SecretStoreTest,
                           public testing::WithParamInterface<SaveFailure> {};

// Order of the steps: decode, protect, then the key; nothing is written on any failure.
TEST_P(SecretSaveFailures, AnswerTheFirstFailingStepAndWriteNothing) {
  protector.fail_protect = GetParam().protect_fails;
  const Result<void> saved = secrets.guardar_secreto(GetParam().key, GetParam().data_base64);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), GetParam().error);
  EXPECT_EQ(protector.protect_calls, GetParam().protect_calls);
  EXPECT_TRUE(disk.files.empty());
}

// The order of precedence, step by step: with all three faults the decoder's error wins, with a
// failing protector and a bad key the protector's does, and the key's shows only when it is the
// sole fault.
INSTANTIATE_TEST_SUITE_P(
    Order, SecretSaveFailures,
    testing::Values(SaveFailure{"a_b", "A", false, "Invalid input length: 1", 0},
                    SaveFailure{"a_b", "A", true, "Invalid input length: 1", 0},
                    SaveFailure{"a_b", "aG9sYQ==", true, "CryptProtectData falló", 1},
                    SaveFailure{"k", "aG9sYQ==", true, "CryptProtectData falló", 1},
                    SaveFailure{"a_b", "aG9sYQ==", false, R"(clave de caché inválida: "a_b")", 1}));

TEST_F(SecretStoreTest, FailedWriteAnswersTheSystemTextAndKeepsTheOldValue) {
  ASSERT_TRUE(secrets.guardar_secreto("k", "MQ==").ok());
  // Decoding, protecting and the key all succeed in the second save, so the error can come only
  // from replacing the file, and "1" must still be readable.
  disk.write_error = "Input/output error (os error 5)";
  const Result<void> saved = secrets.guardar_secreto("k", "Mg==");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Input/output error (os error 5)");
  EXPECT_EQ(read("k"), "MQ==");
}

TEST_F(SecretStoreTest, RefusedKeyOnReadAnswersTheKeyText) {
  // An empty key is refused like other bad keys, and not answered as a missing entry.
  const Result<std::optional<Bytes>> value = secrets.leer_secreto("");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error(), R"(clave de caché inválida: "")");
}

}  // namespace
}  // namespace quorvia::store
