#pragma once

// Test doubles of the platform seam, shared by the unit tests. Never linked into the product.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/text_sink.hpp"
#include "log/log.hpp"
#include "platform/display_control.hpp"
#include "platform/file_system.hpp"
#include "platform/monitors.hpp"
#include "platform/secret_protector.hpp"
#include "platform/user_folders.hpp"
#include "platform/window.hpp"

namespace quorvia::fakes {

// Keeps what is written to it.
class StringSink : public TextSink {
 public:
  void write(std::string_view piece) override { text += piece; }
  std::string text;
};

// A log that keeps no file: the host's lines land in `standard_error`.
struct QuietLog {
  StringSink standard_error;
  log::Log log{standard_error, nullptr, [] { return log::TimePoint{}; }};
};

// A window that accepts every operation and has no system window behind it.
class QuietWindow : public platform::Window {
 public:
  Result<void> remove_decorations() override { return {}; }
  Result<void> fullscreen_on_current_monitor() override { return {}; }
  platform::NativeWindowHandle native_handle() const override { return nullptr; }
};

class FixedFolders : public platform::UserFolders {
 public:
  explicit FixedFolders(
      std::optional<std::filesystem::path> data = std::filesystem::path("/data"),
      std::optional<std::filesystem::path> state = std::filesystem::path("/state"))
      : data_(std::move(data)), state_(std::move(state)) {}
  std::optional<std::filesystem::path> application_data() const override { return data_; }
  std::optional<std::filesystem::path> local_state() const override { return state_; }

 private:
  std::optional<std::filesystem::path> data_;
  std::optional<std::filesystem::path> state_;
};

// Everything an opened file holds, or nullopt for a file that was not there; the test fails on
// an error.
inline std::optional<Bytes> read_whole(
    Result<std::optional<std::unique_ptr<platform::FileReader>>> opened) {
  if (!opened) {
    ADD_FAILURE() << opened.error();
    return std::nullopt;
  }
  if (!opened.value()) return std::nullopt;
  Bytes content;
  std::uint8_t piece[4096];
  for (;;) {
    Result<std::size_t> read = (*opened.value())->read(piece);
    if (!read) {
      ADD_FAILURE() << read.error();
      return std::nullopt;
    }
    if (read.value() == 0) return content;
    content.insert(content.end(), piece, piece + read.value());
  }
}

// Files in memory; directory creation, writes, reads and the free-space query can be made to
// fail with a given text.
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
  // A read_error fails the read that passes read_error_after bytes.
  Result<std::optional<std::unique_ptr<platform::FileReader>>> open_for_reading(
      const std::filesystem::path& file) override {
    opened.push_back(file);
    if (read_error && read_error_after == 0) return Error{*read_error};
    const auto found = files.find(file);
    if (found == files.end()) return std::optional<std::unique_ptr<platform::FileReader>>{};
    return std::optional<std::unique_ptr<platform::FileReader>>{
        std::make_unique<Reader>(*this, found->second)};
  }
  // Pieces are counted; a write_error fails the write that passes write_error_after bytes.
  Result<std::unique_ptr<platform::FileReplacement>> begin_replacement(
      const std::filesystem::path& file) override {
    if (write_error && write_error_after == 0) return Error{*write_error};
    (void)file;
    return std::unique_ptr<platform::FileReplacement>(std::make_unique<Replacement>(*this));
  }
  Result<std::vector<std::string>> list_files(const std::filesystem::path& dir) override {
    if (list_error) return Error{*list_error};
    std::vector<std::string> names;
    for (const auto& [path, content] : files) {
      if (path.parent_path() == dir) names.push_back(path.filename().string());
    }
    return names;
  }
  Result<void> remove_file(const std::filesystem::path& file) override {
    if (remove_error && file.filename() == remove_error->first) return Error{remove_error->second};
    removed.push_back(file);
    files.erase(file);
    return {};
  }

  // An append_error fails every append and sync (a full disk) until it is cleared.
  Result<std::unique_ptr<platform::FileAppender>> open_for_appending(
      const std::filesystem::path& file) override {
    if (create_error) return Error{*create_error};
    files.try_emplace(file);
    return std::unique_ptr<platform::FileAppender>(std::make_unique<Appender>(*this, file));
  }
  Result<void> move_file(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    const auto found = files.find(from);
    if (found == files.end()) return {};
    Bytes content = std::move(found->second);
    files.erase(found);
    files[to] = std::move(content);
    return {};
  }
  Result<std::optional<std::uint64_t>> file_size(const std::filesystem::path& file) override {
    const auto found = files.find(file);
    if (found == files.end()) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{found->second.size()};
  }
  // A write_error fails the append that takes the file past write_error_after bytes.
  Result<std::uint64_t> append_to_file(const std::filesystem::path& file, ByteView piece) override {
    Bytes& content = files[file];
    if (write_error && content.size() + piece.size() > write_error_after) {
      return Error{*write_error};
    }
    content.insert(content.end(), piece.begin(), piece.end());
    return content.size();
  }
  Result<void> move_into_place(const std::filesystem::path& from,
                               const std::filesystem::path& to) override {
    const auto found = files.find(from);
    if (found == files.end()) return Error{"No such file or directory (os error 2)"};
    Bytes content = std::move(found->second);
    files.erase(found);
    files[to] = std::move(content);
    return {};
  }
  // The digests a test gives for the contents it stores (the real ones are the platform's).
  Result<std::string> md5_hex(const std::filesystem::path& file) override {
    const auto found = files.find(file);
    if (found == files.end()) return Error{"No such file or directory (os error 2)"};
    const auto known = md5_of.find(std::string(found->second.begin(), found->second.end()));
    if (known == md5_of.end()) return Error{"the fake knows no MD5 of this content"};
    return known->second;
  }
  // The same free space wherever it is asked, or space_error.
  Result<std::uint64_t> available_space(const std::filesystem::path& dir) override {
    space_asked.push_back(dir);
    if (space_error) return Error{*space_error};
    return available;
  }

  std::map<std::filesystem::path, Bytes> files;
  std::map<std::string, std::string> md5_of;  // content -> its MD5 in hex
  std::vector<std::filesystem::path> directories;
  std::optional<std::string> append_error;
  std::function<void()> before_append;  // runs on the appending thread, before each append
  std::size_t syncs = 0;
  std::size_t pieces_written = 0;
  std::size_t write_error_after = 0;
  std::size_t read_error_after = 0;
  std::vector<std::filesystem::path> removed;
  std::vector<std::filesystem::path> opened;  // every open_for_reading, in order
  std::optional<std::string> create_error;
  std::optional<std::string> write_error;
  std::optional<std::string> read_error;
  std::optional<std::string> list_error;
  std::optional<std::pair<std::string, std::string>> remove_error;  // file name, error text
  std::uint64_t available = std::uint64_t{1} << 40;  // room for whatever a test writes
  std::optional<std::string> space_error;
  std::vector<std::filesystem::path> space_asked;

 private:
  class Reader final : public platform::FileReader {
   public:
    Reader(MemoryFileSystem& disk, Bytes content) : disk_(disk), content_(std::move(content)) {}
    std::uint64_t size() const override { return content_.size(); }
    Result<std::size_t> read(std::span<std::uint8_t> into) override {
      const std::size_t n = std::min(into.size(), content_.size() - at_);
      if (disk_.read_error && at_ + n > disk_.read_error_after) return Error{*disk_.read_error};
      std::copy_n(content_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
      at_ += n;
      return n;
    }
    Result<void> skip_to(std::uint64_t offset) override {
      at_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, content_.size()));
      return {};
    }

   private:
    MemoryFileSystem& disk_;
    Bytes content_;
    std::size_t at_ = 0;
  };

  // Writes straight into the file of its name.
  class Appender final : public platform::FileAppender {
   public:
    Appender(MemoryFileSystem& disk, std::filesystem::path file)
        : disk_(disk), file_(std::move(file)), size_(disk.files[file_].size()) {}
    std::uint64_t size() const override { return size_; }
    Result<void> append(ByteView bytes) override {
      if (disk_.before_append) disk_.before_append();
      if (disk_.append_error) return Error{*disk_.append_error};
      Bytes& content = disk_.files[file_];
      content.insert(content.end(), bytes.begin(), bytes.end());
      size_ += bytes.size();
      return {};
    }
    Result<void> sync() override {
      if (disk_.append_error) return Error{*disk_.append_error};
      ++disk_.syncs;
      return {};
    }

   private:
    MemoryFileSystem& disk_;
    std::filesystem::path file_;
    std::uint64_t size_;
  };

  class Replacement final : public platform::FileReplacement {
   public:
    explicit Replacement(MemoryFileSystem& disk) : disk_(disk) {}
    Result<void> write(ByteView piece) override {
      ++disk_.pieces_written;
      if (disk_.write_error && content_.size() + piece.size() > disk_.write_error_after) {
        return Error{*disk_.write_error};
      }
      content_.insert(content_.end(), piece.begin(), piece.end());
      return {};
    }
    Result<Bytes> written() const override { return content_; }
    Result<void> commit(const std::filesystem::path& file) override {
      if (disk_.write_error) return Error{*disk_.write_error};
      disk_.files[file] = std::move(content_);
      return {};
    }

   private:
    MemoryFileSystem& disk_;
    Bytes content_;
  };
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

// Records the display calls in order: "on", "off", "nudge +1", "nudge -1".
class RecordingDisplay : public platform::DisplayControl {
 public:
  void force_power(bool on) override { calls.push_back(on ? "on" : "off"); }
  void nudge_pointer(int dx) override {
    calls.push_back(dx < 0 ? "nudge " + std::to_string(dx) : "nudge +" + std::to_string(dx));
  }
  std::vector<std::string> calls;
};

// What one fake monitor saw and answers. Shared with the test: a worker thread may still use it
// after the command returned. With `blocked`, reading the range waits until release().
struct MonitorScript {
  std::optional<platform::BrightnessRange> range = platform::BrightnessRange{0, 100};
  bool accepts = true;
  bool blocked = false;

  void release() {
    std::lock_guard lock(mutex);
    blocked = false;
    changed.notify_all();
  }
  // The values set so far, once there are at least `count` (or what there is after `wait`).
  std::vector<std::uint32_t> wait_for_values(std::size_t count, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, wait, [&] { return values.size() >= count; });
    return values;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint32_t> values;
};

class ScriptedMonitor : public platform::PhysicalMonitor {
 public:
  explicit ScriptedMonitor(std::shared_ptr<MonitorScript> script) : script_(std::move(script)) {}
  std::optional<platform::BrightnessRange> brightness_range() override {
    std::unique_lock lock(script_->mutex);
    script_->changed.wait(lock, [&] { return !script_->blocked; });
    return script_->range;
  }
  bool set_brightness(std::uint32_t value) override {
    std::lock_guard lock(script_->mutex);
    script_->values.push_back(value);
    script_->changed.notify_all();
    return script_->accepts;
  }

 private:
  std::shared_ptr<MonitorScript> script_;
};

// Opens one scripted monitor per script, whatever the window.
class ScriptedMonitors : public platform::MonitorFinder {
 public:
  explicit ScriptedMonitors(std::vector<std::shared_ptr<MonitorScript>> scripts = {})
      : scripts_(std::move(scripts)) {}
  platform::MonitorOpener monitors_showing(platform::Window&) override {
    return [scripts = scripts_] {
      platform::MonitorList monitors;
      for (const auto& script : scripts)
        monitors.push_back(std::make_unique<ScriptedMonitor>(script));
      return monitors;
    };
  }

 private:
  std::vector<std::shared_ptr<MonitorScript>> scripts_;
};

}  // namespace quorvia::fakes
