/*
 * Checks that secrets are sealed under a key file that is made on demand, kept private and shared
 * by all instances that name it. A protector caches its key once loaded, so tests about the state
 * of the file build a new SodiumSecretProtector for a step that must read the disk again. The
 * protector reports a failure as nullopt without a reason. The last two tests put SecretStore over
 * the protector and PosixFileSystem, where that failure becomes an error text.
 */
#include "platform/linux/sodium_secret_protector.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/posix_file_system.hpp"
#include "platform/linux/xdg_user_folders.hpp"
#include "store/base64.hpp"
#include "store/content_store.hpp"
#include "store/secret_store.hpp"

namespace quorvia::platform {
namespace {

namespace fs = std::filesystem;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// An empty needle is found at the start of any haystack, so callers must leave empty values out.
bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

Bytes disk_content(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// If stat() fails, the zeroed struct gives mode 0, which matches none of the modes expected below.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

struct SodiumSecretProtectorTest : testing::Test {
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvia-key-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    // Neither folder above the key exists yet, so the first protect has to make both.
    key_file = dir / "config" / "com.quorvia.windows" / "secret-store.key";
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  fs::path key_file;
};

TEST_F(SodiumSecretProtectorTest, RoundTripsValuesWithoutTheClearTextInTheBlob) {
  SodiumSecretProtector protector(key_file);
  const Bytes secret = bytes_of("token-de-la-sesion-123");
  for (const Bytes& value : {Bytes{}, secret, Bytes(10000, 0x42)}) {
    const std::optional<Bytes> blob = protector.protect(value);
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(blob->size(), value.size() + 40u);  // 24-byte nonce + 16-byte tag
    if (!value.empty()) {
      EXPECT_FALSE(contains(*blob, value));
    }
    // The empty value must come back as present but empty, not as nullopt, which would mean
    // failure.
    EXPECT_EQ(protector.unprotect(*blob), value);
  }
  // A fresh nonce each time: equal values never give equal blobs.
  EXPECT_NE(protector.protect(secret), protector.protect(secret));
}

TEST_F(SodiumSecretProtectorTest, KeyIsCreatedOnFirstProtectWithPrivateModes) {
  SodiumSecretProtector protector(key_file);
  // 64 bytes are above the minimum of 40, so the call passes the size check and really reaches the
  // key lookup.
  EXPECT_EQ(protector.unprotect(Bytes(64, 0)), std::nullopt);
  EXPECT_FALSE(fs::exists(key_file)) << "only protect makes a key";

  ASSERT_TRUE(protector.protect(bytes_of("x")).has_value());
  EXPECT_EQ(fs::file_size(key_file), 32u);
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(mode_of(key_file.parent_path()), 0700u);
  // Both new levels must be private, not just the innermost one.
  EXPECT_EQ(mode_of(key_file.parent_path().parent_path()), 0700u);
  // Only the key file remains beside it: the temporary one is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file.parent_path()), {}), 1);
}

TEST_F(SodiumSecretProtectorTest, AnotherInstanceWithTheSameKeyFileReadsTheBlob) {
  // The temporary protector is destroyed at the end of the statement along with its cached key, so
  // the next instance can only get the key from the file.
  const std::optional<Bytes> blob = SodiumSecretProtector(key_file).protect(bytes_of("hola"));
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(SodiumSecretProtector(key_file).unprotect(*blob), bytes_of("hola"));
}

TEST_F(SodiumSecretProtectorTest, ForeignDamagedTruncatedOrArbitraryBlobsFail) {
  SodiumSecretProtector protector(key_file);
  const std::optional<Bytes> blob = protector.protect(bytes_of("secreto del usuario"));
  ASSERT_TRUE(blob.has_value());

  std::vector<std::pair<std::string, Bytes>> bad;
  bad.emplace_back(
      "foreign key",
      *SodiumSecretProtector(dir / "other.key").protect(bytes_of("secreto del usuario")));
  // The offsets are the edges of the layout: 0 and 23 bound the nonce, 24 and 39 the tag, and the
  // last byte ends the ciphertext. With 19 bytes of clear text the blob has 59, so that last
  // offset is 58. A changed nonce fails as well, because the tag is checked with a key derived
  // from it.
  for (const std::size_t at :
       {std::size_t{0}, std::size_t{23}, std::size_t{24}, std::size_t{39}, blob->size() - 1}) {
    Bytes damaged = *blob;
    damaged[at] ^= 0x01;
    bad.emplace_back("bit flipped at " + std::to_string(at), damaged);
  }
  bad.emplace_back("last byte cut", Bytes(blob->begin(), blob->end() - 1));
  // Exactly 40 bytes pass the size check and stand for an empty secret, so the tag has to reject
  // them. The 39 bytes of the next case are refused before the key is looked up.
  bad.emplace_back("cut to the nonce and tag", Bytes(blob->begin(), blob->begin() + 40));
  bad.emplace_back("shorter than nonce and tag", Bytes(blob->begin(), blob->begin() + 39));
  bad.emplace_back("empty", Bytes{});
  bad.emplace_back("arbitrary bytes", Bytes(blob->size(), 0x37));
  // The text is 41 bytes long, just enough to get past the size check and be refused by the tag.
  bad.emplace_back("clear text", bytes_of("secreto del usuario secreto del usuario!!"));

  for (const auto& [name, candidate] : bad) {
    EXPECT_EQ(protector.unprotect(candidate), std::nullopt) << name;
  }
}

// A key file of the wrong size can never open anything: it is replaced by a new key (whatever was
// sealed under it stays unreadable), or the device could never keep its token again.
TEST_F(SodiumSecretProtectorTest, DamagedKeyFileIsReplacedByANewPrivateKey) {
  // The sizes are 0, 5, 31, 33 and 4096. Only the size marks a key file as damaged, so 31 and 33
  // test both sides of the valid 32.
  for (const std::string& damaged : {std::string(), std::string("short"), std::string(31, 'k'),
                                     std::string(33, 'k'), std::string(4096, 'k')}) {
    fs::remove_all(key_file.parent_path());
    fs::create_directories(key_file.parent_path());
    std::ofstream(key_file, std::ios::binary) << damaged;
    // The damaged file is made readable by others on purpose: the exact 0600 found later shows
    // that the new key did not inherit this mode.
    fs::permissions(key_file, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);

    // Reading creates nothing: the damaged file stays until something is sealed.
    EXPECT_EQ(SodiumSecretProtector(key_file).unprotect(Bytes(48, 1)), std::nullopt);
    EXPECT_EQ(disk_content(key_file), bytes_of(damaged));

    const std::optional<Bytes> blob = SodiumSecretProtector(key_file).protect(bytes_of("token"));
    ASSERT_TRUE(blob.has_value()) << damaged.size();
    EXPECT_EQ(fs::file_size(key_file), 32u);
    EXPECT_EQ(mode_of(key_file), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(key_file.parent_path()), {}), 1);
    // A third instance reads the key from disk, which proves that the blob was sealed under the
    // key that ended up in the file.
    EXPECT_EQ(SodiumSecretProtector(key_file).unprotect(*blob), bytes_of("token"));
  }
}

TEST_F(SodiumSecretProtectorTest, UsableOrUnreadableKeyFilesAreNeverReplaced) {
  ASSERT_TRUE(SodiumSecretProtector(key_file).protect(bytes_of("x")).has_value());
  const Bytes key = disk_content(key_file);
  ASSERT_TRUE(SodiumSecretProtector(key_file).protect(bytes_of("y")).has_value());
  // The second protector found a key of the right size and loaded it, so the bytes on disk must
  // not change.
  EXPECT_EQ(disk_content(key_file), key);

  // Something that is not a file where the key belongs is not ours to replace.
  const fs::path folder_in_the_way = dir / "other" / "secret-store.key";
  fs::create_directories(folder_in_the_way);
  // The directory can be opened but is not a regular file, so read_key() answers kFailed and
  // create_key() is not called.
  EXPECT_EQ(SodiumSecretProtector(folder_in_the_way).protect(bytes_of("x")), std::nullopt);
  EXPECT_TRUE(fs::is_directory(folder_in_the_way));

  // A key that cannot be created (its folder would sit under a regular file) fails too.
  const fs::path blocked = dir / "plain-file";
  std::ofstream(blocked) << "x";
  // Opening a path below a regular file fails with ENOTDIR rather than ENOENT. That counts as
  // kFailed, not kAbsent, so protect gives up before it tries to make any folder.
  EXPECT_EQ(SodiumSecretProtector(blocked / "secret-store.key").protect(bytes_of("x")),
            std::nullopt);
}

TEST_F(SodiumSecretProtectorTest, ConcurrentFirstUsesAgreeOnOneKey) {
  constexpr int kWriters = 8;
  // Sized in advance, so each thread writes its own element and the vector never moves while they
  // run.
  std::vector<std::optional<Bytes>> blobs(kWriters);
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i) {
      // Each thread has its own protector and so its own mutex, which orders nothing between them.
      // Agreement comes from the file alone: link() lets one key be published, and a loser gets
      // EEXIST and reads the winner's key. The threads join when the inner block ends, before the
      // blobs are read.
      writers.emplace_back([&, i] {
        blobs[i] = SodiumSecretProtector(key_file).protect(bytes_of("valor " + std::to_string(i)));
      });
    }
  }
  // One reader holds one key, so opening all eight blobs with it proves that they share that key.
  SodiumSecretProtector reader(key_file);
  for (int i = 0; i < kWriters; ++i) {
    ASSERT_TRUE(blobs[i].has_value()) << i;
    EXPECT_EQ(reader.unprotect(*blobs[i]), bytes_of("valor " + std::to_string(i))) << i;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file.parent_path()), {}), 1);
}

// The Linux pieces wired together as the host does: the secret never lies on disk in clear, and
// the content store sees only the blob.
TEST_F(SodiumSecretProtectorTest, SecretStoreOverTheRealPlatform) {
  const std::string data_home = (dir / "data").string();
  // The lookup knows only XDG_DATA_HOME, which keeps the real environment of the user out of the
  // test. It returns a pointer into data_home, so that string must outlive its use.
  const XdgUserFolders folders(
      [&](const char* name) -> const char* {
        return std::string_view(name) == "XDG_DATA_HOME" ? data_home.c_str() : nullptr;
      },
      [] { return std::nullopt; });
  PosixFileSystem files;
  SodiumSecretProtector protector(key_file);
  store::StoreDirectory directory({folders, files, "com.quorvia.windows"});
  store::SecretStore secrets(directory, protector);
  store::ContentStore content(directory);

  const Bytes token = bytes_of("token-de-la-sesion");
  ASSERT_TRUE(secrets.guardar_secreto("sesion-dsp-token", base64::encode(token)).ok());
  const fs::path entry =
      dir / "data" / "com.quorvia.windows" / "content-cache" / "sesion-dsp-token";
  const Bytes on_disk = disk_content(entry);
  EXPECT_FALSE(contains(on_disk, token));
  EXPECT_EQ(content.load_from_disk("sesion-dsp-token").value(), on_disk);
  EXPECT_EQ(secrets.leer_secreto("sesion-dsp-token").value(), token);

  // Both stores use the same entry name, so this puts the clear token where a blob belongs. It is
  // too short to be one, and the secret store must report an error rather than hand the clear
  // bytes back.
  ASSERT_TRUE(content.save_to_disk("sesion-dsp-token", base64::encode(token)).ok());
  const Result<std::optional<Bytes>> read = secrets.leer_secreto("sesion-dsp-token");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "CryptUnprotectData falló");
}

// The next start after the key file was damaged: the old token is unreadable, as it would be
// anyway, and the token of the new pairing is saved and read back.
TEST_F(SodiumSecretProtectorTest, AfterTheKeyFileIsDamagedTheNextTokenSaveAndLoadSucceed) {
  const std::string data_home = (dir / "data").string();
  const XdgUserFolders folders(
      [&](const char* name) -> const char* {
        return std::string_view(name) == "XDG_DATA_HOME" ? data_home.c_str() : nullptr;
      },
      [] { return std::nullopt; });
  PosixFileSystem files;
  {
    // The block ends this protector's life and its cached key with it; a protector that kept the
    // key would not notice the damage done to the file afterwards.
    SodiumSecretProtector protector(key_file);
    store::StoreDirectory directory({folders, files, "com.quorvia.windows"});
    store::SecretStore secrets(directory, protector);
    ASSERT_TRUE(secrets.guardar_secreto("sesion-dsp-token", base64::encode(bytes_of("a"))).ok());
  }
  std::ofstream(key_file, std::ios::binary | std::ios::trunc) << "dañado";

  SodiumSecretProtector protector(key_file);
  store::StoreDirectory directory({folders, files, "com.quorvia.windows"});
  store::SecretStore secrets(directory, protector);
  // Reading does not replace the damaged key file, and a failed lookup is not cached. The same
  // protector can therefore make a new key on the save below.
  EXPECT_EQ(secrets.leer_secreto("sesion-dsp-token").error(), "CryptUnprotectData falló");
  const Bytes token = bytes_of("token-nuevo");
  ASSERT_TRUE(secrets.guardar_secreto("sesion-dsp-token", base64::encode(token)).ok());
  // The new value took the place of the unreadable one under the same name, sealed with the new
  // key that the protector now holds.
  EXPECT_EQ(secrets.leer_secreto("sesion-dsp-token").value(), token);
}

}  // namespace
}  // namespace quorvia::platform
