#include "log/redactor.hpp"

#include <algorithm>
#include <cctype>

#include "common/bytes.hpp"
#include "store/base64.hpp"

namespace quorvia::log {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Where a credential ends: at a space, a quote, a separator or a closing bracket.
bool ends_credential(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("\"'`,;&)]}<>").find(c) != std::string_view::npos;
}

std::size_t skip(std::string_view text, std::size_t at, std::string_view characters) {
  while (at < text.size() && characters.find(text[at]) != std::string_view::npos) ++at;
  return at;
}

// Replaces the credential starting at `at` (up to its end) and answers where the text goes on.
std::size_t redact_credential(std::string& text, std::size_t at) {
  if (text.compare(at, kRedacted.size(), kRedacted) == 0) return at + kRedacted.size();
  std::size_t end = at;
  while (end < text.size() && !ends_credential(text[end])) ++end;
  if (end == at) return at;
  text.replace(at, end - at, kRedacted);
  return at + kRedacted.size();
}

// "Authorization: <scheme> <credential>", also as a JSON member or a query parameter; the scheme
// word stays readable.
void redact_authorization(std::string& text) {
  constexpr std::string_view kName = "authorization";
  for (std::size_t from = 0;;) {
    const std::size_t found = lower_ascii(text).find(kName, from);
    if (found == std::string::npos) return;
    std::size_t at = skip(text, found + kName.size(), "\"' \t");
    if (at >= text.size() || (text[at] != ':' && text[at] != '=')) {
      from = found + kName.size();
      continue;
    }
    at = skip(text, at + 1, "\"' \t");
    std::size_t word_end = at;
    while (word_end < text.size() && std::isalpha(static_cast<unsigned char>(text[word_end]))) {
      ++word_end;
    }
    // A scheme word ("Bearer", "Basic") followed by its credential.
    if (word_end > at && word_end < text.size() && text[word_end] == ' ') {
      at = skip(text, word_end, " ");
    }
    from = redact_credential(text, at);
  }
}

void redact_bearer(std::string& text) {
  constexpr std::string_view kScheme = "bearer ";
  for (std::size_t from = 0;;) {
    const std::size_t found = lower_ascii(text).find(kScheme, from);
    if (found == std::string::npos) return;
    const std::size_t at = skip(text, found + kScheme.size(), " ");
    from = redact_credential(text, at);
  }
}

void replace_all(std::string& text, std::string_view secret) {
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kRedacted.size())) {
    text.replace(at, secret.size(), kRedacted);
  }
}

}  // namespace

void Redactor::keep_secret(std::string_view value) {
  if (value.size() < kShortestSecret) return;
  const auto bytes = reinterpret_cast<const std::uint8_t*>(value.data());
  std::string encoded = base64::encode(ByteView(bytes, value.size()));
  // Padding depends on what follows in a longer text; without it the form is found anywhere.
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  const std::lock_guard lock(mutex_);
  for (std::string candidate : {std::string(value), std::move(encoded)}) {
    if (std::ranges::find(secrets_, candidate) == secrets_.end()) {
      secrets_.push_back(std::move(candidate));
    }
  }
  // The longest first, so that one secret inside another is taken out whole.
  std::ranges::sort(secrets_,
                    [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string Redactor::redact(std::string text) const {
  {
    const std::lock_guard lock(mutex_);
    for (const std::string& secret : secrets_) replace_all(text, secret);
  }
  redact_authorization(text);
  redact_bearer(text);
  return text;
}

}  // namespace quorvia::log
