/*
 * Reads, appends to, replaces and moves files through raw POSIX calls, repeating calls that a
 * signal interrupts. The helpers in posix answer errno values, and the PosixFileSystem methods
 * turn those into an Error with the system's text. A replacement goes from begin_replacement
 * through write to commit, and replace_file runs that whole path for content already in memory.
 * Open descriptors belong to a FileDescriptor, which passes from the opening method to the reader,
 * appender or replacement it returns, so an early return closes them. In read_file,
 * open_for_reading and file_size a missing file is an empty optional, not an error.
 */
#include "platform/linux/posix_file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "store/temporary_file_name.hpp"

namespace quorvia::platform {
namespace {

// glibc offers the GNU strerror_r (returns the text) or the XSI one (fills the buffer); the
// overloads accept either.
[[maybe_unused]] const char* strerror_text(const char* returned, const char*) { return returned; }
// Chosen when strerror_r returns an int: the number is dropped and the text is taken from the
// buffer that the call filled.
[[maybe_unused]] const char* strerror_text(int, const char* buffer) { return buffer; }

Error os_error(int error_number) { return Error{os_error_text(error_number)}; }

// Makes a rename in the file's directory durable. File systems that cannot sync a directory
// say EINVAL.
int sync_directory_of(const std::filesystem::path& file) {
  // Syncing a file does not cover its name, which is stored in the directory, so the directory
  // needs an fsync of its own after a rename.
  std::filesystem::path directory = file.parent_path();
  // A bare name such as "clave" has an empty parent path, which open() would reject; its directory
  // is the current one.
  if (directory.empty()) directory = ".";
  posix::FileDescriptor dir_fd(
      posix::open_retrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return errno;
  if (const int error = posix::fsync_retrying(dir_fd.get()); error != 0 && error != EINVAL) {
    return error;
  }
  return 0;
}

// Removes the temporary file it names unless the rename made it the entry.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // An empty path means there is nothing left to remove. Once the file has been renamed, release()
  // must run, since the old name no longer belongs to this object.
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::filesystem::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// stat() follows symbolic links, so a link to a directory counts as a directory.
bool is_existing_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

namespace posix {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::close() {
  // The member is set to -1 before the close, so the destructor cannot close the same number again
  // after another open() has been given it.
  const int fd = std::exchange(fd_, -1);
  // On Linux the descriptor is gone even when close() reports EINTR, so it is not repeated.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A write can stop short without an error. With a file size limit of 4096 bytes, a 65536-byte
// write first returns 4096, and the next round gets EFBIG; the bytes written before a failure stay
// in the file.
int write_all(int fd, ByteView content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

int fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Tries the full path first and climbs to the parent only on ENOENT. For a/b/c with nothing there
// yet, the calls descend to a, then create a, a/b and a/b/c on the way back. An empty path ends
// the climb of a relative path and counts as success.
int make_directories(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return 0;
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  // With a regular file at this path, stat() succeeds without finding a directory, and the answer
  // is the EEXIST that mkdir() left in errno.
  if (errno != ENOENT) return is_existing_directory(dir) ? 0 : errno;

  const std::filesystem::path parent = dir.parent_path();
  // The root is its own parent; without this check the recursion would not end.
  if (parent == dir) return ENOENT;
  if (const int error = make_directories(parent, mode); error != 0) return error;

  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  // Another process may have created the directory since the first attempt, so a failure counts
  // only if no directory is there now.
  return is_existing_directory(dir) ? 0 : errno;
}

}  // namespace posix

std::string os_error_text(int error_number) {
  char buffer[256] = {};
  // Overload resolution on the return type of strerror_r picks the matching strerror_text. For 21
  // the result is "Is a directory (os error 21)".
  const char* text = strerror_text(::strerror_r(error_number, buffer, sizeof buffer), buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

// The mode 0777 is narrowed by the process's umask.
Result<void> PosixFileSystem::create_directories(const std::filesystem::path& dir) {
  if (const int error = posix::make_directories(dir, 0777); error != 0) return os_error(error);
  return {};
}

Result<std::optional<Bytes>> PosixFileSystem::read_file(const std::filesystem::path& file) {
  posix::FileDescriptor fd(posix::open_retrying(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // Absence is an ordinary answer here. Other failures, such as ENOTDIR when a parent is a
    // regular file, remain errors.
    if (errno == ENOENT) return std::optional<Bytes>{};
    return os_error(errno);
  }

  // Read straight into a buffer of the file's size: no growing, no second copy.
  struct stat info {};
  // This size serves when fstat() fails or reports 0, as it does for files whose content the
  // kernel generates on reading.
  std::size_t capacity = 64 * 1024;
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
    capacity = static_cast<std::size_t>(info.st_size) + 1;  // + 1 sees the end in one read
  }
  Bytes content(capacity);
  std::size_t size = 0;
  for (;;) {
    // Reached when the file holds more than fstat() said. A 10-byte file gets 11 bytes of room:
    // one read returns 10, the next returns 0, and the buffer never grows.
    if (size == content.size()) content.resize(content.size() * 2);
    const ssize_t n = ::read(fd.get(), content.data() + size, content.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  content.resize(size);
  return std::optional<Bytes>{std::move(content)};
}

namespace {

// Reads one open file from its current position and owns the descriptor it is given. The size is
// the one seen at opening and is not refreshed.
class PosixReader final : public FileReader {
 public:
  PosixReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t size() const override { return size_; }

  // Fills the span as far as the file allows, so a count below the span's size means the end was
  // reached, and 0 for a non-empty span means nothing is left.
  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    std::size_t done = 0;
    while (done < into.size()) {
      const ssize_t n = ::read(fd_.get(), into.data() + done, into.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_error(errno);
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  Result<void> skip_to(std::uint64_t offset) override {
    // A larger offset would turn negative in the cast to off_t.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      return os_error(EINVAL);
    }
    // The offset counts from the start of the file, so it can also go back. Going past the end is
    // accepted, and the next read then returns 0.
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return os_error(errno);
    return {};
  }

 private:
  posix::FileDescriptor fd_;
  std::uint64_t size_;
};

}  // namespace

Result<std::optional<std::unique_ptr<FileReader>>> PosixFileSystem::open_for_reading(
    const std::filesystem::path& file) {
  const int fd = posix::open_retrying(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::unique_ptr<FileReader>>{};
    return os_error(errno);
  }
  // Takes ownership before the checks below, so their early returns close the descriptor;
  // release() then hands it to the reader.
  posix::FileDescriptor owned(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return os_error(errno);
  // Reading a directory fails here, as a whole read would.
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  return std::optional<std::unique_ptr<FileReader>>{
      std::make_unique<PosixReader>(owned.release(), static_cast<std::uint64_t>(info.st_size))};
}

Result<void> PosixFileSystem::replace_file(const std::filesystem::path& file, ByteView content) {
  auto replacement = begin_replacement(file);
  if (!replacement) return Error{replacement.error()};
  // Returning here destroys the replacement, which removes its temporary file and leaves the entry
  // as it was.
  if (auto written = replacement.value()->write(content); !written) return written;
  return replacement.value()->commit(file);
}

namespace {

// The new content goes to a hidden temporary file in the entry's directory, which is renamed
// over the entry on commit and removed otherwise.
class PosixReplacement final : public FileReplacement {
 public:
  PosixReplacement(std::filesystem::path temporary, int fd)
      : fd_(fd), temporary_(std::move(temporary)) {}

  Result<void> write(ByteView piece) override {
    if (const int error = posix::write_all(fd_.get(), piece); error != 0) return os_error(error);
    return {};
  }

  // Reads back what has been written so far. pread() does not move the descriptor's position, so
  // further writes still continue at the end; it also needs the temporary file to be open for
  // reading as well as writing.
  Result<Bytes> written() const override {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) return os_error(errno);
    Bytes content(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::pread(fd_.get(), content.data() + done, content.size() - done,
                                static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_error(errno);
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    content.resize(done);
    return content;
  }

  Result<void> commit(const std::filesystem::path& file) override {
    // An entry rewritten in place would keep its permissions; the replacement keeps them too.
    struct stat previous {};
    // The mask drops the file type and keeps the permission bits. Without a previous regular file,
    // the mode from the temporary file's creation stays.
    if (::stat(file.c_str(), &previous) == 0 && S_ISREG(previous.st_mode)) {
      ::fchmod(fd_.get(), previous.st_mode & 07777);
    }
    // The content must reach the disk before the rename; otherwise a power cut could leave the
    // entry's name on an incomplete file.
    if (const int error = posix::fsync_retrying(fd_.get()); error != 0) return os_error(error);
    if (const int error = fd_.close(); error != 0) return os_error(error);

    if (::rename(temporary_.path().c_str(), file.c_str()) != 0) return os_error(errno);
    // The temporary name is gone and the new content is the entry, also when the directory sync
    // below reports an error.
    temporary_.release();

    if (const int error = sync_directory_of(file); error != 0) return os_error(error);
    return {};
  }

 private:
  posix::FileDescriptor fd_;
  TemporaryFile temporary_;
};

}  // namespace

Result<std::unique_ptr<FileReplacement>> PosixFileSystem::begin_replacement(
    const std::filesystem::path& file) {
  std::filesystem::path temporary_path;
  int fd_number = -1;
  // O_EXCL: a name left behind by a crash, however unlikely, is never reused.
  do {
    temporary_path = store::temporary_name_for(file);
    fd_number =
        posix::open_retrying(temporary_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // EEXIST goes round again for another name; any other error, such as a missing directory, ends
    // the attempt.
    if (fd_number < 0 && errno != EEXIST) return os_error(errno);
  } while (fd_number < 0);
  return std::unique_ptr<FileReplacement>(
      std::make_unique<PosixReplacement>(std::move(temporary_path), fd_number));
}

Result<std::vector<std::string>> PosixFileSystem::list_files(const std::filesystem::path& dir) {
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), ::closedir);
  if (!stream) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return os_error(errno);
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir() returns null both at the end and on failure, and only errno tells them apart. It
    // is cleared in each round because the fstatat() below may have set it.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) break;
    struct stat info {};
    // Links are not followed, so a symbolic link to a regular file is left out, as is an entry
    // that vanishes before it is examined. Hidden files are included.
    if (::fstatat(::dirfd(stream.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      names.emplace_back(entry->d_name);
    }
  }
  if (errno != 0) return os_error(errno);
  return names;
}

Result<void> PosixFileSystem::remove_file(const std::filesystem::path& file) {
  // A file that is already gone counts as removed, so the call can be repeated.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return os_error(errno);
  return {};
}

namespace {

// O_APPEND: each write lands at the end, whoever else has the file open.
class PosixAppender final : public FileAppender {
 public:
  PosixAppender(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t size() const override { return size_; }

  Result<void> append(ByteView bytes) override {
    if (const int error = posix::write_all(fd_.get(), bytes); error != 0) return os_error(error);
    // Counts up from the size at opening by what this object appended; bytes that others add to
    // the file are not seen.
    size_ += bytes.size();
    return {};
  }

  Result<void> sync() override {
    // fdatasync() writes the data and the metadata needed to read it back, such as the new length,
    // but may leave timestamps for later. append() alone does not wait for the disk.
    while (::fdatasync(fd_.get()) != 0) {
      if (errno != EINTR) return os_error(errno);
    }
    return {};
  }

 private:
  posix::FileDescriptor fd_;
  std::uint64_t size_;
};

}  // namespace

Result<std::unique_ptr<FileAppender>> PosixFileSystem::open_for_appending(
    const std::filesystem::path& file) {
  posix::FileDescriptor fd(
      posix::open_retrying(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return os_error(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) return os_error(EISDIR);
  return std::unique_ptr<FileAppender>(
      std::make_unique<PosixAppender>(fd.release(), static_cast<std::uint64_t>(info.st_size)));
}

Result<void> PosixFileSystem::move_file(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  // ENOENT counts as success, unlike in move_into_place, and nothing is synced.
  if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) return os_error(errno);
  return {};
}

Result<std::optional<std::uint64_t>> PosixFileSystem::file_size(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<std::uint64_t>{};
    return os_error(errno);
  }
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  return std::optional<std::uint64_t>{static_cast<std::uint64_t>(info.st_size)};
}

Result<std::uint64_t> PosixFileSystem::append_to_file(const std::filesystem::path& file,
                                                      ByteView piece) {
  posix::FileDescriptor fd(
      posix::open_retrying(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd.valid()) return os_error(errno);
  if (const int error = posix::write_all(fd.get(), piece); error != 0) return os_error(error);
  struct stat info {};
  // The size is taken after the write and while the descriptor is still open, so the answer is the
  // file's whole length: 3 bytes plus a piece of 2 gives 5.
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  // Closed by hand because some file systems report a failed write only at this point, and the
  // destructor would drop that error.
  if (const int error = fd.close(); error != 0) return os_error(error);
  return static_cast<std::uint64_t>(info.st_size);
}

Result<void> PosixFileSystem::move_into_place(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  {
    // fsync() covers the file's data whichever descriptor wrote it, so opening it for reading is
    // enough to flush earlier appends before the rename.
    posix::FileDescriptor fd(posix::open_retrying(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return os_error(errno);
    if (const int error = posix::fsync_retrying(fd.get()); error != 0) return os_error(error);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
  if (const int error = sync_directory_of(to); error != 0) return os_error(error);
  return {};
}

Result<std::string> PosixFileSystem::md5_hex(const std::filesystem::path& file) {
  auto opened = open_for_reading(file);
  if (!opened) return Error{opened.error()};
  // A digest needs content, so the absence that open_for_reading answers quietly becomes an error
  // here.
  if (!opened.value()) return os_error(ENOENT);
  FileReader& reader = **opened.value();
  const std::unique_ptr<GChecksum, void (*)(GChecksum*)> checksum(g_checksum_new(G_CHECKSUM_MD5),
                                                                  g_checksum_free);
  // Reading in pieces of 1 MiB keeps memory use the same for a file of any length.
  std::vector<std::uint8_t> piece(1 << 20);
  for (;;) {
    Result<std::size_t> read = reader.read(piece);
    if (!read) return Error{read.error()};
    if (read.value() == 0) break;
    g_checksum_update(checksum.get(), piece.data(), static_cast<gssize>(read.value()));
  }
  // Asking for the string closes the checksum to further updates. The text belongs to the
  // checksum, so it is copied before that is freed.
  return std::string(g_checksum_get_string(checksum.get()));
}

Result<std::uint64_t> PosixFileSystem::available_space(const std::filesystem::path& dir) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(dir, error);
  if (error) return os_error(error.value());  // statvfs's errno
  // This is the space open to an unprivileged process, which can be less than the free space when
  // the file system keeps a reserve.
  return static_cast<std::uint64_t>(space.available);
}

}  // namespace quorvia::platform
