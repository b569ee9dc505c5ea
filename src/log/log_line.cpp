#include "log/log_line.hpp"

#include <array>
#include <cstdint>

#include "common/utf8.hpp"

namespace quorvia::log {
namespace {

void append_digits(std::string& out, long long value, int width) {
  std::array<char, 24> digits{};
  int n = 0;
  do {
    digits[static_cast<std::size_t>(n++)] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int pad = width - n; pad > 0; --pad) out += '0';
  while (n > 0) out += digits[static_cast<std::size_t>(--n)];
}

void append_hex_escape(std::string& out, char prefix, std::uint32_t code, int width) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += '\\';
  out += prefix;
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

// Cut where no UTF-8 sequence is split.
std::size_t cut_at(std::string_view text, std::size_t limit) {
  std::size_t at = limit;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

void append_escaped(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const std::optional<DecodedChar> decoded = decode_utf8(text);
    if (!decoded) {
      append_hex_escape(out, 'x', static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const std::uint32_t code = decoded->code;
    if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if ((code < 0x20 && code != '\t') || code == 0x7F) {
      append_hex_escape(out, 'x', code, 2);
    } else if (code == 0x85 || code == 0x2028 || code == 0x2029) {
      // Line breaks to some readers of text files.
      append_hex_escape(out, 'u', code, 4);
    } else {
      out.append(text.substr(0, decoded->length));
    }
    text.remove_prefix(decoded->length);
  }
}

}  // namespace

std::string iso_time(TimePoint at) {
  using namespace std::chrono;
  const auto milliseconds = floor<std::chrono::milliseconds>(at);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss time{milliseconds - day};
  std::string out;
  out.reserve(24);
  append_digits(out, static_cast<int>(date.year()), 4);
  out += '-';
  append_digits(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  append_digits(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  append_digits(out, time.hours().count(), 2);
  out += ':';
  append_digits(out, time.minutes().count(), 2);
  out += ':';
  append_digits(out, time.seconds().count(), 2);
  out += '.';
  append_digits(out, time.subseconds().count(), 3);
  out += 'Z';
  return out;
}

std::string log_line(TimePoint at, Source source, Level level, std::string_view message) {
  std::string line = iso_time(at);
  line += ' ';
  line += source_name(source);
  line += ' ';
  line += level_name(level);
  line += ' ';
  if (message.size() > kMessageBytes) {
    const std::size_t kept = cut_at(message, kMessageBytes);
    append_escaped(line, message.substr(0, kept));
    line += " [" + std::to_string(message.size() - kept) + " more bytes cut]";
  } else {
    append_escaped(line, message);
  }
  line += '\n';
  return line;
}

}  // namespace quorvia::log
