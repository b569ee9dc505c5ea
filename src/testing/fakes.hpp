#pragma once

// Test doubles of the platform seam, shared by the unit tests. Never linked into the product.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/secret_protector.hpp"
#include "platform/user_folders.hpp"

namespace quorvia::fakes {

class FixedFolders : public platform::UserFolders {
 public:
  explicit FixedFolders(std::optional<std::filesystem::path> data = std::filesystem::path("/data"))
      : data_(std::move(data)) {}
  std::optional<std::filesystem::path> application_data() const override { return data_; }

 private:
  std::optional<std::filesystem::path> data_;
};

// Files in memory; directory creation, writes and reads can be made to fail with a given text.
class MemoryFileSystem : public platform::FileSystem {
 public:
  Result<void> create_directories(const std::filesystem::path& dir) override {
    directories.push_back(dir);
    if (create_error) return Error{*create_error};
    return {};
  }
  Result<std::optional<Bytes>> read_file(const std::filesystem::path& file) override {
    if (read_error) return Error{*read_error};
    const auto found = files.find(file);
    if (found == files.end()) return std::optional<Bytes>{};
    return std::optional<Bytes>{found->second};
  }
  Result<void> replace_file(const std::filesystem::path& file, ByteView content) override {
    if (write_error) return Error{*write_error};
    files[file] = Bytes(content.begin(), content.end());
    return {};
  }

  std::map<std::filesystem::path, Bytes> files;
  std::vector<std::filesystem::path> directories;
  std::optional<std::string> create_error;
  std::optional<std::string> write_error;
  std::optional<std::string> read_error;
};

// A blob is a tag naming the "user" followed by the value XOR-ed with it; another user's tag, or
// no tag, fails like a foreign or damaged blob would.
class FakeProtector : public platform::SecretProtector {
 public:
  explicit FakeProtector(std::uint8_t user = 0x5a) : user_(user) {}

  std::optional<Bytes> protect(ByteView clear) override {
    ++protect_calls;
    if (fail_protect) return std::nullopt;
    Bytes blob{'P', 'R', user_};
    for (const std::uint8_t b : clear) blob.push_back(b ^ user_);
    return blob;
  }
  std::optional<Bytes> unprotect(ByteView blob) override {
    if (blob.size() < 3 || blob[0] != 'P' || blob[1] != 'R' || blob[2] != user_) {
      return std::nullopt;
    }
    Bytes clear;
    for (std::size_t i = 3; i < blob.size(); ++i) clear.push_back(blob[i] ^ user_);
    return clear;
  }

  bool fail_protect = false;
  int protect_calls = 0;

 private:
  std::uint8_t user_;
};

}  // namespace quorvia::fakes
