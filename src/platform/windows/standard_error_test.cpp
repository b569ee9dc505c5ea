/*
 * Puts handles of known kinds in the place of standard error and checks how each is classified.
 * The swap is scoped, so each case starts from the handle that was there before and the test
 * process gets its own back at the end.
 */
#include "platform/windows/standard_error.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/unique_handle.hpp"

namespace quorvia::platform {
namespace {

// Puts `handle` in place of the standard error handle for the test's length.
class ErrorHandleSwap {
 public:
  // The current handle is saved in the initializer, before the body replaces it. The new handle is
  // only borrowed: its owner must outlive the swap, which declaring the owner first ensures.
  explicit ErrorHandleSwap(HANDLE handle) : saved_(GetStdHandle(STD_ERROR_HANDLE)) {
    SetStdHandle(STD_ERROR_HANDLE, handle);
  }
  ~ErrorHandleSwap() { SetStdHandle(STD_ERROR_HANDLE, saved_); }
  ErrorHandleSwap(const ErrorHandleSwap&) = delete;
  ErrorHandleSwap& operator=(const ErrorHandleSwap&) = delete;

 private:
  HANDLE saved_;
};

TEST(StandardErrorStreamTest, NoHandleIsNoStream) {
  {
    // The inner scope restores the real handle before the second case saves it again.
    ErrorHandleSwap swap(nullptr);
    EXPECT_EQ(standard_error_stream(), app::ErrorStream::none);
  }
  ErrorHandleSwap swap(INVALID_HANDLE_VALUE);
  EXPECT_EQ(standard_error_stream(), app::ErrorStream::none);
}

TEST(StandardErrorStreamTest, TellsPipesFilesAndCharacterDevicesApart) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  const UniqueHandle reader(read_end);
  const UniqueHandle writer(write_end);
  {
    // The write end is used, as it would be for a process whose errors are piped to another.
    ErrorHandleSwap swap(writer.get());
    EXPECT_EQ(standard_error_stream(), app::ErrorStream::pipe);
  }

  wchar_t folder[MAX_PATH];
  wchar_t name[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  // With 0 as its number the call picks an unused name and creates the file, which is why it is
  // deleted below.
  ASSERT_NE(GetTempFileNameW(folder, L"qve", 0, name), 0u);
  {
    // Opened without sharing, so the handle has to be closed, at the end of this scope, before
    // DeleteFileW can remove the file.
    const UniqueHandle file(CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_TEMPORARY, nullptr));
    ASSERT_TRUE(file.valid());
    ErrorHandleSwap swap(file.get());
    EXPECT_EQ(standard_error_stream(), app::ErrorStream::file);
  }
  DeleteFileW(name);

  const UniqueHandle null_device(
      CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(null_device.valid());
  ErrorHandleSwap swap(null_device.get());
  // NUL is a character device, which is classified like a console.
  EXPECT_EQ(standard_error_stream(), app::ErrorStream::terminal);
}

}  // namespace
}  // namespace quorvia::platform
