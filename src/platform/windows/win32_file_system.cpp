/*
 * Reads, writes, lists, measures and hashes files through Win32 calls, turning their failures into
 * Result errors. Replacing an entry goes through a temporary file: begin_replacement creates it,
 * write fills it, and commit flushes it and moves it over the entry, so the entry's old content
 * stays until the new is complete. A file gathered in pieces takes another path: append_to_file
 * grows it and move_into_place flushes and publishes it. read_file and md5_hex both build on
 * open_for_reading, which reports a missing file as an empty optional and not as an error. Open
 * handles, file positions and sizes live in the reader, replacement and appender objects handed to
 * the caller.
 */
#include "platform/windows/win32_file_system.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32_error.hpp"
#include "store/temporary_file_name.hpp"

namespace quorvia::platform {
namespace {

// ReadFile and WriteFile move at most a DWORD's worth at once; whole gigabytes are plenty.
constexpr std::size_t kMaxChunk = 1u << 30;

// The code is passed in, not fetched here, because some callers carry it from an earlier call or
// pick one themselves, as skip_to does with ERROR_NEGATIVE_SEEK.
Error os_error(DWORD code) { return Error{os_error_text(code)}; }

bool is_existing_directory(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would pass
  // as a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// 0 on success, else the Win32 error.
DWORD make_directories(const std::filesystem::path& dir) {
  // The parent of a relative path with one name, such as "cache", is empty: it stands for the
  // current directory, which needs no creating.
  if (dir.empty()) return 0;
  if (CreateDirectoryW(dir.c_str(), nullptr)) return 0;
  DWORD error = GetLastError();
  // Only a missing parent is worth climbing for. Otherwise a directory that is already there
  // counts as success, while a plain file of that name keeps its error.
  if (error != ERROR_PATH_NOT_FOUND) return is_existing_directory(dir) ? 0 : error;

  const std::filesystem::path parent = dir.parent_path();
  // A root is its own parent, so the recursion ends here when, for example, the drive does not
  // exist.
  if (parent == dir) return error;
  if (const DWORD parent_error = make_directories(parent); parent_error != 0) return parent_error;

  // The second try, now that the parents exist. For a\b\c with only a present, the first try at c
  // fails, the recursion creates b, and this line creates c. Another process may have created the
  // directory in between, which is why a failure is checked against what is there now.
  if (CreateDirectoryW(dir.c_str(), nullptr)) return 0;
  error = GetLastError();
  return is_existing_directory(dir) ? 0 : error;
}

// 0 on success, else the Win32 error. Writes at the handle's current position in chunks of at most
// kMaxChunk: 2.5 GiB go out as 1, 1 and 0.5 GiB. Empty content makes no system call and succeeds.
DWORD write_all(HANDLE file, ByteView content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const auto chunk = static_cast<DWORD>(std::min(content.size() - written, kMaxChunk));
    DWORD done = 0;
    if (!WriteFile(file, content.data() + written, chunk, &done, nullptr)) return GetLastError();
    // Advances by what was really written, so a short write is continued from where it stopped.
    written += done;
  }
  return 0;
}

// Fills `into` from the file's current position, short only at the end.
Result<std::size_t> read_some(HANDLE file, std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    const auto chunk = static_cast<DWORD>(std::min(into.size() - done, kMaxChunk));
    DWORD read = 0;
    if (!ReadFile(file, into.data() + done, chunk, &read, nullptr)) return os_error(GetLastError());
    // A successful read of 0 bytes is how ReadFile reports the end of a file.
    if (read == 0) break;
    done += read;
  }
  return done;
}

// Reads forward from the handle's position, which read and skip_to share: a read after
// skip_to(100) starts at byte 100.
class Win32Reader final : public FileReader {
 public:
  Win32Reader(UniqueHandle handle, std::uint64_t size) : handle_(std::move(handle)), size_(size) {}

  std::uint64_t size() const override { return size_; }
  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    return read_some(handle_.get(), into);
  }
  Result<void> skip_to(std::uint64_t offset) override {
    // SetFilePointerEx takes a signed offset. A larger value would turn negative in the cast
    // below, so it is refused with the error the system has for that.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
      return os_error(ERROR_NEGATIVE_SEEK);
    }
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    // Moving beyond the end is no error for the system; the next read then returns 0 bytes.
    if (!SetFilePointerEx(handle_.get(), position, nullptr, FILE_BEGIN)) {
      return os_error(GetLastError());
    }
    return {};
  }

 private:
  UniqueHandle handle_;
  // The size when the file was opened. It is not refreshed, so a file that grows or shrinks
  // meanwhile can yield another number of bytes.
  std::uint64_t size_;
};

// The new content goes to a hidden temporary file in the entry's directory, flushed to the disk
// and moved over the entry in one step on commit, and removed otherwise.
class Win32Replacement final : public FileReplacement {
 public:
  Win32Replacement(std::filesystem::path temporary, UniqueHandle handle)
      : temporary_(std::move(temporary)), handle_(std::move(handle)) {}
  Win32Replacement(const Win32Replacement&) = delete;
  Win32Replacement& operator=(const Win32Replacement&) = delete;
  ~Win32Replacement() override {
    // Closed before the deletion: begin_replacement opens the file without any sharing, so
    // DeleteFileW would fail while this handle is open.
    handle_.close();
    if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
  }

  Result<void> write(ByteView piece) override {
    if (const DWORD error = write_all(handle_.get(), piece); error != 0) return os_error(error);
    return {};
  }

  // Reads the content back through the handle that write uses, hence the move to the start and
  // back. This needs the GENERIC_READ that begin_replacement asks for.
  Result<Bytes> written() const override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_.get(), &size)) return os_error(GetLastError());
    Bytes content(static_cast<std::size_t>(size.QuadPart));
    const LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle_.get(), start, nullptr, FILE_BEGIN)) {
      return os_error(GetLastError());
    }
    Result<std::size_t> read = read_some(handle_.get(), content);
    // Later pieces go on at the end, whatever happened here.
    SetFilePointerEx(handle_.get(), start, nullptr, FILE_END);
    // Checked only after the position is back at the end; returning earlier would let the next
    // write overwrite content already there.
    if (!read) return Error{read.error()};
    content.resize(read.value());
    return content;
  }

  Result<void> commit(const std::filesystem::path& file) override {
    // The data reaches the disk before the move publishes it.
    if (!FlushFileBuffers(handle_.get())) return os_error(GetLastError());
    // The handle shares nothing, so the move would fail while it is open. Once it is closed no
    // more pieces can be written, which makes commit the last step.
    if (const DWORD error = handle_.close(); error != 0) return os_error(error);
    // Until this move succeeds temporary_ keeps its name, so after a failure at any step of commit
    // the destructor removes the file and the entry stays as it was.
    if (!MoveFileExW(temporary_.c_str(), file.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return os_error(GetLastError());
    }
    temporary_.clear();
    return {};
  }

 private:
  std::filesystem::path temporary_;  // empty once it has become the entry
  UniqueHandle handle_;
};

}  // namespace

Result<void> Win32FileSystem::create_directories(const std::filesystem::path& dir) {
  if (const DWORD error = make_directories(dir); error != 0) return os_error(error);
  return {};
}

Result<std::optional<Bytes>> Win32FileSystem::read_file(const std::filesystem::path& file) {
  auto opened = open_for_reading(file);
  if (!opened) return Error{opened.error()};
  // A missing file gives an empty optional, while an empty file gives an optional holding zero
  // bytes.
  if (!opened.value()) return std::optional<Bytes>{};
  FileReader& reader = **opened.value();

  // Read straight into a buffer of the file's size; + 1 sees the end in one read.
  Bytes content(static_cast<std::size_t>(reader.size()) + 1);
  std::size_t size = 0;
  for (;;) {
    // Reached when the file has grown since it was opened. For a file of 100 bytes the buffer has
    // 101: normally the first read returns 100 and the second 0. If 101 arrive, the buffer doubles
    // to 202 and reading goes on. The + 1 also keeps the size from being 0, which doubling could
    // not enlarge.
    if (size == content.size()) content.resize(content.size() * 2);
    Result<std::size_t> read = reader.read(std::span(content).subspan(size));
    if (!read) return Error{read.error()};
    if (read.value() == 0) break;
    size += read.value();
  }
  // Cuts off the spare byte and whatever the doubling added.
  content.resize(size);
  return std::optional<Bytes>{std::move(content)};
}

Result<std::optional<std::unique_ptr<FileReader>>> Win32FileSystem::open_for_reading(
    const std::filesystem::path& file) {
  // Sharing delete too, so that a replacement may land while the entry is being read.
  UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    // A missing folder on the way counts as a missing file too. Other failures, such as denied
    // access or a sharing violation, stay errors.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::optional<std::unique_ptr<FileReader>>{};
    }
    return os_error(error);
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle.get(), &size)) return os_error(GetLastError());
  return std::optional<std::unique_ptr<FileReader>>{
      std::make_unique<Win32Reader>(std::move(handle), static_cast<std::uint64_t>(size.QuadPart))};
}

Result<void> Win32FileSystem::replace_file(const std::filesystem::path& file, ByteView content) {
  auto replacement = begin_replacement(file);
  if (!replacement) return Error{replacement.error()};
  // Returning early destroys the replacement, which deletes the temporary file and leaves the
  // entry untouched.
  if (auto written = replacement.value()->write(content); !written) return written;
  return replacement.value()->commit(file);
}

Result<std::unique_ptr<FileReplacement>> Win32FileSystem::begin_replacement(
    const std::filesystem::path& file) {
  // CREATE_NEW: a name left behind by a crash, however unlikely, is never reused.
  for (;;) {
    // The temporary file must be on the entry's volume, since commit moves it without
    // MOVEFILE_COPY_ALLOWED and a move between volumes would fail.
    std::filesystem::path path = store::temporary_name_for(file);
    UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.valid()) {
      return std::unique_ptr<FileReplacement>(
          std::make_unique<Win32Replacement>(std::move(path), std::move(handle)));
    }
    // A taken name leads to another round with a newly requested one. Any other error ends the
    // loop, a missing directory included: it is not created here.
    if (const DWORD error = GetLastError(); error != ERROR_FILE_EXISTS) return os_error(error);
  }
}

Result<std::vector<std::string>> Win32FileSystem::list_files(const std::filesystem::path& dir) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((dir / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A directory that does not exist lists as empty. An empty drive root also ends up here,
    // because it has no "." and ".." entries to find.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::vector<std::string>{};
    }
    return os_error(error);
  }
  std::vector<std::string> names;
  DWORD error = 0;
  do {
    const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    // Skips subdirectories, "." and "..", and reparse points such as symbolic links. In a do-while
    // loop, continue goes on to the condition, so the search still advances.
    if ((found.dwFileAttributes & not_plain) != 0) continue;
    // A name that is not valid UTF-16 can be no entry of the store.
    if (std::optional<std::string> name = narrow(found.cFileName)) names.push_back(*name);
  } while (FindNextFileW(search, &found) || (error = GetLastError()) != ERROR_NO_MORE_FILES);
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return os_error(error);
  return names;
}

Result<void> Win32FileSystem::remove_file(const std::filesystem::path& file) {
  if (!DeleteFileW(file.c_str())) {
    const DWORD error = GetLastError();
    // A file that is already gone counts as removed, so removing twice is fine.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return os_error(error);
  }
  return {};
}

namespace {

// Opened with FILE_APPEND_DATA only: every write lands at the end of the file.
class Win32Appender final : public FileAppender {
 public:
  Win32Appender(UniqueHandle handle, std::uint64_t size)
      : handle_(std::move(handle)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  Result<void> append(ByteView bytes) override {
    if (const DWORD error = write_all(handle_.get(), bytes); error != 0) return os_error(error);
    // Counted here and not asked from the system: the size at opening plus the pieces this object
    // has written in full.
    size_ += bytes.size();
    return {};
  }

  // append does not flush, so a caller that needs its bytes to survive a power loss must call this
  // afterwards.
  Result<void> sync() override {
    if (!FlushFileBuffers(handle_.get())) return os_error(GetLastError());
    return {};
  }

 private:
  UniqueHandle handle_;
  std::uint64_t size_;
};

}  // namespace

Result<std::unique_ptr<FileAppender>> Win32FileSystem::open_for_appending(
    const std::filesystem::path& file) {
  // Shared for deleting too, so that the file can be renamed away while a reader has it open.
  UniqueHandle handle(CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  // The handle decides, not GetLastError: OPEN_ALWAYS sets ERROR_ALREADY_EXISTS even when it
  // succeeds in opening an existing file. A missing file is created and starts at size 0.
  if (!handle.valid()) return os_error(GetLastError());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle.get(), &size)) return os_error(GetLastError());
  return std::unique_ptr<FileAppender>(std::make_unique<Win32Appender>(
      std::move(handle), static_cast<std::uint64_t>(size.QuadPart)));
}

Result<void> Win32FileSystem::move_file(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  // Unlike commit and move_into_place, this neither flushes the data nor waits for the move to
  // reach the disk. A source that is not there counts as done.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return os_error(error);
  }
  return {};
}

Result<std::optional<std::uint64_t>> Win32FileSystem::file_size(const std::filesystem::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // Asks by path without opening the file, so another handle's sharing mode does not get in the
  // way.
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::optional<std::uint64_t>{};
    }
    return os_error(error);
  }
  // The query succeeds for directories too, whose size field means nothing to a caller, so they
  // are refused.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return os_error(ERROR_ACCESS_DENIED);
  }
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined. High part 1 and
  // low part 5 give 4294967301.
  return std::optional<std::uint64_t>{(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                      data.nFileSizeLow};
}

Result<std::uint64_t> Win32FileSystem::append_to_file(const std::filesystem::path& file,
                                                      ByteView piece) {
  // Sharing read and delete: the clean-up and a reader may meet a partial file.
  UniqueHandle handle(CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  // Writing is not shared, so a second append_to_file on the same file fails while this one has it
  // open.
  if (!handle.valid()) return os_error(GetLastError());
  if (const DWORD error = write_all(handle.get(), piece); error != 0) return os_error(error);
  // The size of the whole file after the append, not of the piece: 200 bytes added to 1000 return
  // 1200.
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle.get(), &size)) return os_error(GetLastError());
  // Closed by hand so that an error on closing reaches the caller. Nothing is flushed here;
  // move_into_place does that once for the whole file.
  if (const DWORD error = handle.close(); error != 0) return os_error(error);
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<void> Win32FileSystem::move_into_place(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  {
    // GENERIC_WRITE is asked for only because FlushFileBuffers needs it; nothing is written. The
    // block ends the handle's life before the move.
    UniqueHandle handle(CreateFileW(from.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    // A missing source is an error here, unlike in move_file: the caller expects the file to be in
    // place afterwards.
    if (!handle.valid()) return os_error(GetLastError());
    if (!FlushFileBuffers(handle.get())) return os_error(GetLastError());
  }
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return os_error(GetLastError());
  }
  return {};
}

namespace {

// Owns a CNG algorithm provider and one hash object of it.
class CngHash {
 public:
  CngHash(const CngHash&) = delete;
  CngHash& operator=(const CngHash&) = delete;
  CngHash() = default;
  ~CngHash() {
    // The hash goes before the provider it was created from. Either handle is null when open did
    // not get that far.
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  // 0 on success, else the NTSTATUS.
  LONG open(LPCWSTR name) {
    // Call it once for each object, as a second call would overwrite handles that still have to be
    // released. Negative NTSTATUS values are failures; the others are reported as 0.
    if (LONG status = BCryptOpenAlgorithmProvider(&algorithm_, name, nullptr, 0); status < 0) {
      // Set back to null so that the destructor does not close a handle that was never opened.
      algorithm_ = nullptr;
      return status;
    }
    const LONG status = BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0);
    if (status < 0) hash_ = nullptr;
    return status < 0 ? status : 0;
  }
  BCRYPT_HASH_HANDLE get() const { return hash_; }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

// An NTSTATUS is not a Win32 error code, so it is shown as a number and not through os_error. For
// example, "BCryptHashData failed (0xC000000D)".
Error cng_error(const char* call, LONG status) {
  char code[16] = {};
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return Error{std::string(call) + " failed (" + code + ")"};
}

}  // namespace

Result<std::string> Win32FileSystem::md5_hex(const std::filesystem::path& file) {
  auto opened = open_for_reading(file);
  if (!opened) return Error{opened.error()};
  // Without a file there is no digest to give, so the empty optional becomes an error here.
  if (!opened.value()) return os_error(ERROR_FILE_NOT_FOUND);
  FileReader& reader = **opened.value();
  CngHash hash;
  if (const LONG status = hash.open(BCRYPT_MD5_ALGORITHM); status != 0) {
    return cng_error("BCryptCreateHash", status);
  }
  // One buffer of 1 MiB serves for the whole file, so memory use does not depend on the file's
  // size, and each length fits the ULONG that BCryptHashData takes.
  std::vector<std::uint8_t> piece(1 << 20);
  for (;;) {
    Result<std::size_t> read = reader.read(piece);
    if (!read) return Error{read.error()};
    // An empty file ends here at once and gets the digest of empty input.
    if (read.value() == 0) break;
    const LONG status =
        BCryptHashData(hash.get(), piece.data(), static_cast<ULONG>(read.value()), 0);
    if (status < 0) return cng_error("BCryptHashData", status);
  }
  std::uint8_t digest[16] = {};
  if (const LONG status = BCryptFinishHash(hash.get(), digest, sizeof digest, 0); status < 0) {
    return cng_error("BCryptFinishHash", status);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : digest) {
    // High half first: the byte 0xAF becomes "af". The 16 bytes give 32 lowercase digits.
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

Result<std::uint64_t> Win32FileSystem::available_space(const std::filesystem::path& dir) {
  // libstdc++ asks GetDiskFreeSpaceExW about the folder holding the path's last name, and gives
  // its GetLastError(): the trailing separator makes that folder `dir` itself (a mounted folder
  // may be another volume than its parent).
  std::error_code error;
  // Declared outside the try block because it is read after it; the value counts only when error
  // is clear.
  std::filesystem::space_info space{};
  try {
    space = std::filesystem::space(dir / "", error);
  } catch (const std::filesystem::filesystem_error& failure) {
    // Making the path absolute may throw despite the error_code overload.
    error = failure.code();
  }
  if (error) return os_error(static_cast<DWORD>(error.value()));
  // The space this user may fill, which a disk quota can make smaller than the volume's free
  // space.
  return static_cast<std::uint64_t>(space.available);
}

}  // namespace quorvia::platform
