#include "platform/windows/win32_file_system.hpp"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32_error.hpp"
#include "store/temporary_file_name.hpp"

namespace quorvia::platform {
namespace {

// ReadFile and WriteFile move at most a DWORD's worth at once; whole gigabytes are plenty.
constexpr std::size_t kMaxChunk = 1u << 30;

Error os_error(DWORD code) { return Error{os_error_text(code)}; }

bool is_existing_directory(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// 0 on success, else the Win32 error.
DWORD make_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return 0;
  if (CreateDirectoryW(dir.c_str(), nullptr)) return 0;
  DWORD error = GetLastError();
  if (error != ERROR_PATH_NOT_FOUND) return is_existing_directory(dir) ? 0 : error;

  const std::filesystem::path parent = dir.parent_path();
  if (parent == dir) return error;
  if (const DWORD parent_error = make_directories(parent); parent_error != 0) return parent_error;

  if (CreateDirectoryW(dir.c_str(), nullptr)) return 0;
  error = GetLastError();
  return is_existing_directory(dir) ? 0 : error;
}

// The temporary file being written: closed and removed unless the move made it the entry.
class TemporaryFile {
 public:
  TemporaryFile(std::filesystem::path path, UniqueHandle handle)
      : path_(std::move(path)), handle_(std::move(handle)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    handle_.close();
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }

  const std::filesystem::path& path() const { return path_; }
  UniqueHandle& handle() { return handle_; }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
  UniqueHandle handle_;
};

DWORD write_all(HANDLE file, ByteView content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const auto chunk = static_cast<DWORD>(std::min(content.size() - written, kMaxChunk));
    DWORD done = 0;
    if (!WriteFile(file, content.data() + written, chunk, &done, nullptr)) return GetLastError();
    written += done;
  }
  return 0;
}

}  // namespace

Result<void> Win32FileSystem::create_directories(const std::filesystem::path& dir) {
  if (const DWORD error = make_directories(dir); error != 0) return os_error(error);
  return {};
}

Result<std::optional<Bytes>> Win32FileSystem::read_file(const std::filesystem::path& file) {
  // Sharing delete too, so that a replacement may land while the entry is being read.
  UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::optional<Bytes>{};
    }
    return os_error(error);
  }

  Bytes content;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(handle.get(), &size) && size.QuadPart > 0) {
    content.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(handle.get(), chunk, sizeof chunk, &read, nullptr))
      return os_error(GetLastError());
    if (read == 0) break;
    content.insert(content.end(), chunk, chunk + read);
  }
  return std::optional<Bytes>{std::move(content)};
}

Result<void> Win32FileSystem::replace_file(const std::filesystem::path& file, ByteView content) {
  std::optional<TemporaryFile> temporary;
  // CREATE_NEW: a name left behind by a crash, however unlikely, is never reused.
  while (!temporary) {
    std::filesystem::path path = store::temporary_name_for(file);
    UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.valid()) {
      temporary.emplace(std::move(path), std::move(handle));
    } else if (const DWORD error = GetLastError(); error != ERROR_FILE_EXISTS) {
      return os_error(error);
    }
  }

  HANDLE handle = temporary->handle().get();
  if (const DWORD error = write_all(handle, content); error != 0) return os_error(error);
  // The data reaches the disk before the move publishes it.
  if (!FlushFileBuffers(handle)) return os_error(GetLastError());
  if (const DWORD error = temporary->handle().close(); error != 0) return os_error(error);

  if (!MoveFileExW(temporary->path().c_str(), file.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return os_error(GetLastError());
  }
  temporary->release();
  return {};
}

Result<std::vector<std::string>> Win32FileSystem::list_files(const std::filesystem::path& dir) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((dir / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::vector<std::string>{};
    }
    return os_error(error);
  }
  std::vector<std::string> names;
  DWORD error = 0;
  do {
    const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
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
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return os_error(error);
  }
  return {};
}

}  // namespace quorvia::platform
