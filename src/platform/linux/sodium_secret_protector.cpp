#include "platform/linux/sodium_secret_protector.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/linux/posix_file_system.hpp"
#include "store/temporary_file_name.hpp"

namespace quorvia::platform {
namespace {

constexpr std::size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacBytes = crypto_secretbox_MACBYTES;

// sodium_init() is itself safe to repeat; the static makes the first call happen once.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Removes the file it names unless released.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

 private:
  std::filesystem::path path_;
};

bool read_exactly(int fd, unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// kDamaged: a key file that can never be used (the wrong size). kFailed: one that could not be
// read now, which may be fine and so is never replaced.
enum class KeyRead { kRead, kAbsent, kDamaged, kFailed };

KeyRead read_key(const std::filesystem::path& file, unsigned char* key) {
  posix::FileDescriptor fd(posix::open_retrying(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? KeyRead::kAbsent : KeyRead::kFailed;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return KeyRead::kFailed;
  if (info.st_size != static_cast<off_t>(kKeyBytes)) return KeyRead::kDamaged;
  return read_exactly(fd.get(), key, kKeyBytes) ? KeyRead::kRead : KeyRead::kFailed;
}

// Publishes `temporary` as `file` unless `file` exists already; EEXIST tells that another
// process won the race.
int publish_without_clobbering(const std::filesystem::path& temporary,
                               const std::filesystem::path& file) {
  if (::link(temporary.c_str(), file.c_str()) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  // Some file systems have no hard links; an exclusive rename is the same guarantee there.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  return errno;
}

// Makes a new key and publishes it whole (a reader never sees a partial key file). A new key file
// never clobbers one that another process published first: its key is read instead, so that
// both use the same one. A damaged key file is replaced; the key then read back is the one used,
// in case another process replaced it too.
bool create_key(const std::filesystem::path& file, unsigned char* key, bool replace_damaged) {
  const std::filesystem::path dir = file.parent_path();
  // Folders made here hold the key: only the user may enter them.
  if (posix::make_directories(dir, 0700) != 0) return false;

  crypto_secretbox_keygen(key);
  const std::uint64_t tag =
      (std::uint64_t{randombytes_random()} << 32) | std::uint64_t{randombytes_random()};
  const std::filesystem::path temporary =
      dir / store::temporary_file_name(file.filename().string(), tag);
  {
    posix::FileDescriptor fd(
        posix::open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return false;
    RemoveOnExit remove_temporary(temporary);
    // The umask may narrow the mode given to open(); the key file is exactly 0600.
    if (::fchmod(fd.get(), 0600) != 0 || posix::write_all(fd.get(), {key, kKeyBytes}) != 0 ||
        posix::fsync_retrying(fd.get()) != 0 || fd.close() != 0) {
      return false;
    }
    if (replace_damaged) {
      if (::rename(temporary.c_str(), file.c_str()) != 0) return false;
    } else {
      const int published = publish_without_clobbering(temporary, file);
      if (published == EEXIST) return read_key(file, key) == KeyRead::kRead;
      if (published != 0) return false;
    }
  }
  posix::FileDescriptor dir_fd(
      posix::open_retrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.valid()) posix::fsync_retrying(dir_fd.get());
  return !replace_damaged || read_key(file, key) == KeyRead::kRead;
}

}  // namespace

void SodiumSecretProtector::SecureFree::operator()(unsigned char* key) const {
  sodium_free(key);  // zeroes the memory before releasing it
}

SodiumSecretProtector::SodiumSecretProtector(std::filesystem::path key_file)
    : key_file_(std::move(key_file)) {}

const unsigned char* SodiumSecretProtector::key(bool create) {
  if (key_) return key_.get();
  if (!sodium_ready()) return nullptr;

  SecureKey loaded(static_cast<unsigned char*>(sodium_malloc(kKeyBytes)));
  if (!loaded) return nullptr;
  const KeyRead status = read_key(key_file_, loaded.get());
  switch (status) {
    case KeyRead::kRead:
      break;
    case KeyRead::kAbsent:
    case KeyRead::kDamaged:
      // Whatever was sealed under a damaged key is lost anyway; without a usable key nothing new
      // could ever be sealed again.
      if (!create || !create_key(key_file_, loaded.get(), status == KeyRead::kDamaged)) {
        return nullptr;
      }
      break;
    case KeyRead::kFailed:
      return nullptr;
  }
  key_ = std::move(loaded);
  return key_.get();
}

std::optional<Bytes> SodiumSecretProtector::protect(ByteView clear) {
  std::lock_guard lock(mutex_);
  const unsigned char* secret_key = key(/*create=*/true);
  if (secret_key == nullptr) return std::nullopt;

  Bytes blob(kNonceBytes + kMacBytes + clear.size());
  randombytes_buf(blob.data(), kNonceBytes);
  const unsigned char empty = 0;  // libsodium wants a valid pointer even for no bytes
  if (crypto_secretbox_easy(blob.data() + kNonceBytes, clear.empty() ? &empty : clear.data(),
                            clear.size(), blob.data(), secret_key) != 0) {
    return std::nullopt;
  }
  return blob;
}

std::optional<Bytes> SodiumSecretProtector::unprotect(ByteView blob) {
  if (blob.size() < kNonceBytes + kMacBytes) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Without a key nothing was ever protected here: no key is made just to fail.
  const unsigned char* secret_key = key(/*create=*/false);
  if (secret_key == nullptr) return std::nullopt;

  Bytes clear(blob.size() - kNonceBytes - kMacBytes);
  unsigned char empty = 0;
  if (crypto_secretbox_open_easy(clear.empty() ? &empty : clear.data(), blob.data() + kNonceBytes,
                                 blob.size() - kNonceBytes, blob.data(), secret_key) != 0) {
    return std::nullopt;
  }
  return clear;
}

}  // namespace quorvia::platform
