/*
 * Sorts whatever the standard error handle leads to into one of the application's stream kinds.
 */
#include "platform/windows/standard_error.hpp"

#include <windows.h>

namespace quorvia::platform {

app::ErrorStream standard_error_stream() {
  const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
  // GetStdHandle gives null when the process has no such handle and INVALID_HANDLE_VALUE when it
  // fails.
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return app::ErrorStream::none;
  switch (GetFileType(stream)) {
    case FILE_TYPE_PIPE:
      return app::ErrorStream::pipe;
    case FILE_TYPE_DISK:
      return app::ErrorStream::file;
    // Covers character devices besides the console: NUL lands here too.
    case FILE_TYPE_CHAR:
      return app::ErrorStream::terminal;
    default:
      return app::ErrorStream::other;
  }
}

}  // namespace quorvia::platform
