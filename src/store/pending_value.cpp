#include "store/pending_value.hpp"

#include <filesystem>
#include <utility>

namespace quorvia::store {
namespace {

// Text decoded into memory before the value goes on to a file: a value this small touches the
// disk only once it is known valid and its key known good, like a whole-text save.
constexpr std::size_t kInMemoryChars = 1024 * 1024;
constexpr std::size_t kSpillBytes = kInMemoryChars / 4 * 3;

// What the temporary file of a value not yet named is called after. It is a valid key, so the
// name is one the store clears after a crash; the entry of that key is never touched.
constexpr std::string_view kUnnamedValue = "valor-pendiente";

}  // namespace

PendingValue::PendingValue(StoreDirectory& directory) : directory_(directory) {}

void PendingValue::write(std::string_view piece) {
  while (!piece.empty()) {
    // Once the value is known bad, only its length and last byte still matter to the error.
    const std::string_view step = decoder_.failed() ? piece : piece.substr(0, kInMemoryChars);
    piece.remove_prefix(step.size());
    decoder_.feed(step, decoded_);
    text_seen_ += step.size();
    if (decoder_.failed()) {
      decoded_.clear();
      file_.reset();
    } else if (text_seen_ > kInMemoryChars && decoded_.size() >= kSpillBytes) {
      spill();
    }
  }
}

void PendingValue::spill() {
  if (!file_failure_ && !file_) {
    Result<std::filesystem::path> unnamed = directory_.entry_path(kUnnamedValue);
    auto begun = unnamed
                     ? directory_.files().begin_replacement(unnamed.value())
                     : Result<std::unique_ptr<platform::FileReplacement>>(Error{unnamed.error()});
    if (begun) {
      file_ = std::move(begun).value();
    } else {
      file_failure_ = Error{begun.error()};
    }
  }
  if (file_) {
    if (Result<void> written = file_->write(decoded_); !written) {
      file_failure_ = Error{written.error()};
      file_.reset();
    }
  }
  decoded_.clear();
}

Result<void> PendingValue::save_as(std::string_view key) {
  if (Result<void> valid = decoder_.finish(decoded_); !valid) return valid;
  Result<std::filesystem::path> path = directory_.entry_path(key);
  if (!path) return Error{path.error()};
  if (file_failure_) return *file_failure_;
  if (!file_) return directory_.files().replace_file(path.value(), decoded_);
  if (Result<void> written = file_->write(decoded_); !written) return written;
  return file_->commit(path.value());
}

Result<Bytes> PendingValue::take_bytes() {
  if (Result<void> valid = decoder_.finish(decoded_); !valid) return Error{valid.error()};
  if (file_failure_) return *file_failure_;
  if (!file_) return std::move(decoded_);
  Result<Bytes> bytes = file_->written();
  if (bytes) bytes.value().insert(bytes.value().end(), decoded_.begin(), decoded_.end());
  return bytes;
}

}  // namespace quorvia::store
