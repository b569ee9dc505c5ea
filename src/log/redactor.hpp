#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::log {

// Takes secrets out of the texts the log keeps: the values it was told of (the device token as
// the page stores and reads it), their Base64 forms, and whatever follows "Authorization" or
// "Bearer". Each becomes "[redacted]". Safe to use from any thread.
class Redactor {
 public:
  // Values this short would mask ordinary words: none of the secrets is.
  static constexpr std::size_t kShortestSecret = 8;

  void keep_secret(std::string_view value);
  std::string redact(std::string text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> secrets_;
};

}  // namespace quorvia::log
