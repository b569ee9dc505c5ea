/*
 * Keeps each download as two files, one of bytes and one of JSON, and no state in memory, so a
 * download can go on after the process restarts. begin() writes the JSON, append() grows the
 * bytes, and complete() checks size and MD5 before it moves the bytes to the entry's name.
 * append() and complete() both start from state(), which also clears leftovers, so even a look may
 * delete files. Ids pass through paths_of() before any path is built from them.
 */
#include "store/partial_media.hpp"

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ascii.hpp"
#include "store/media_file_name.hpp"
#include "store/store_path.hpp"

namespace quorvia::store {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Stops at the 64-bit maximum instead of wrapping. The test subtracts from the maximum because a +
// b could itself have wrapped to a small number, which would then seem to fit the disk.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Answers an error when the read fails, an empty optional when there is no text or it is unusable,
// and otherwise a state whose size stays 0 until the caller fills it in from the bytes file.
Result<std::optional<PartialState>> read_meta(platform::FileSystem& files,
                                              const std::filesystem::path& meta) {
  Result<std::optional<Bytes>> text = files.read_file(meta);
  if (!text) return Error{text.error()};
  if (!text.value()) return std::optional<PartialState>{};
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // so fails the next test.
  const nlohmann::json value =
      nlohmann::json::parse(text.value()->begin(), text.value()->end(), nullptr, false);
  // contains() comes first because operator[] on a const object must not be given a missing key.
  // is_number_unsigned() turns away -1 and 1.5, so the conversion below gets neither a negative
  // nor a fractional total.
  if (!value.is_object() || !value.contains("total") || !value["total"].is_number_unsigned() ||
      !value.contains("validator") || !value["validator"].is_string()) {
    return std::optional<PartialState>{};  // damaged: the partial cannot be trusted
  }
  return std::optional<PartialState>{
      PartialState{0, value["total"].get<std::uint64_t>(), value["validator"].get<std::string>()}};
}

}  // namespace

std::optional<std::string> md5_of_validator(std::string_view validator) {
  // 34 is 32 digits and two quotes. A weak ETag, with W/ in front of the quotes, has 36
  // characters, keeps them all and fails the length test.
  if (validator.size() == 34 && validator.front() == '"' && validator.back() == '"') {
    validator = validator.substr(1, 32);
  }
  if (validator.size() != 32) return std::nullopt;
  std::string md5;
  for (const char c : validator) {
    if (!is_hex(c)) return std::nullopt;
    md5 += lower(c);
  }
  return md5;
}

// Built only by paths_of(), so whoever holds one knows that its id has the shape of a media id.
struct PartialMedia::Paths {
  std::string id;
  std::filesystem::path entry;
  std::filesystem::path data;
  std::filesystem::path meta;
};

PartialMedia::PartialMedia(StoreDirectory& directory) : directory_(directory) {}

Result<PartialMedia::Paths> PartialMedia::paths_of(std::string_view id) {
  if (!is_media_file_name(id)) return Error{"id de medio inválido: " + quoted_key(id)};
  Result<std::filesystem::path> entry = directory_.entry_path(id);
  if (!entry) return Error{entry.error()};
  const std::string name(id);
  // The partial's files are siblings of the entry, so complete() only has to move a file within
  // one directory.
  return Paths{name, entry.value(), entry.value().parent_path() / partial_file_name(name),
               entry.value().parent_path() / partial_meta_file_name(name)};
}

// state() calls this even when the id has no files at all, so it depends on remove_file() not
// treating an absent file as an error.
Result<void> PartialMedia::discard_at(const Paths& paths) {
  // The bytes first: a meta file alone is an empty partial, bytes alone would be nobody's.
  if (auto gone = directory_.files().remove_file(paths.data); !gone) return gone;
  return directory_.files().remove_file(paths.meta);
}

// What the other ids' partials still need to reach their totals. A damaged one needs nothing,
// nor does one whose entry is stored (a crash left it; its next look removes it).
Result<std::uint64_t> PartialMedia::still_needed_by_others(const Paths& paths) {
  platform::FileSystem& files = directory_.files();
  const std::filesystem::path directory = paths.entry.parent_path();
  Result<std::vector<std::string>> names = files.list_files(directory);
  if (!names) return Error{names.error()};
  std::uint64_t needed = 0;
  for (const std::string& name : names.value()) {
    // Only metadata names are counted, so a partial adds up once although the listing may hold
    // both of its files.
    const std::optional<std::string_view> id = media_id_of_file(name);
    // The id's own partial is replaced, not waited for; Windows names files without letter case.
    if (!id || name != partial_meta_file_name(*id) || same_ignoring_case(*id, paths.id)) continue;
    auto meta = read_meta(files, directory / name);
    if (!meta) return Error{meta.error()};
    if (!meta.value()) continue;
    auto stored = files.file_size(directory / std::string(*id));
    if (!stored) return Error{stored.error()};
    if (stored.value()) continue;
    auto size = files.file_size(directory / partial_file_name(*id));
    if (!size) return Error{size.error()};
    // No bytes file yet means that nothing has arrived and the whole total is still needed.
    const std::uint64_t received = size.value().value_or(0);
    // The test also keeps the unsigned subtraction from wrapping when a partial is longer than its
    // total. With 100 of 600 bytes received, 500 are added.
    if (received < meta.value()->total) {
      needed = add_saturating(needed, meta.value()->total - received);
    }
  }
  return needed;
}

Result<void> PartialMedia::check_room_for(const Paths& paths, std::uint64_t total) {
  const std::filesystem::path directory = paths.entry.parent_path();
  Result<std::uint64_t> available = directory_.files().available_space(directory);
  if (!available) {
    return Error{"no se sabe el espacio libre para la descarga de " + paths.id + ": " +
                 available.error()};
  }
  Result<std::uint64_t> reserved = still_needed_by_others(paths);
  if (!reserved) return Error{reserved.error()};
  // An exact fit is accepted: the margin is 268435456 bytes, so with nothing reserved a total of
  // 1000 needs 268436456 free.
  if (add_saturating(add_saturating(total, reserved.value()), kFreeSpaceMargin) >
      available.value()) {
    return Error{"no hay espacio para la descarga de " + paths.id + ": " + std::to_string(total) +
                 " bytes, " + std::to_string(available.value()) + " libres, " +
                 std::to_string(reserved.value()) + " para otras descargas (margen " +
                 std::to_string(kFreeSpaceMargin) + ")"};
  }
  return {};
}

Result<std::optional<PartialState>> PartialMedia::state(std::string_view id) {
  auto paths = paths_of(id);
  if (!paths) return Error{paths.error()};
  platform::FileSystem& files = directory_.files();

  auto stored = files.file_size(paths.value().entry);
  if (!stored) return Error{stored.error()};
  auto meta = read_meta(files, paths.value().meta);
  // Read errors return before anything is discarded, so a disk that fails to answer does not cost
  // the partial its bytes.
  if (!meta) return Error{meta.error()};
  // Only the presence of a stored size counts, so an entry of 0 bytes also ends the partial.
  // Without usable metadata there is no total or validator to resume against.
  if (stored.value() || !meta.value()) {
    if (auto gone = discard_at(paths.value()); !gone) return Error{gone.error()};
    return std::optional<PartialState>{};
  }
  auto size = files.file_size(paths.value().data);
  if (!size) return Error{size.error()};
  PartialState state = *meta.value();
  // The size is that of the bytes file, so append() never has to rewrite the JSON.
  state.size = size.value().value_or(0);
  return std::optional<PartialState>{std::move(state)};
}

Result<void> PartialMedia::begin(std::string_view id, std::uint64_t total,
                                 std::string_view validator) {
  auto paths = paths_of(id);
  if (!paths) return Error{paths.error()};
  // This has to stay ahead of the discard, or a refusal would cost the id its earlier partial.
  // That partial's bytes still occupy the disk here, so they do not count as free.
  if (auto room = check_room_for(paths.value(), total); !room) return room;
  // The old bytes go before the new metadata is written; otherwise a crash in between could pair
  // them with another object's total and validator.
  if (auto gone = discard_at(paths.value()); !gone) return gone;
  const std::string meta =
      nlohmann::json{{"total", total}, {"validator", std::string(validator)}}.dump();
  // No bytes file is made here: state() reads its absence as size 0.
  return directory_.files().replace_file(
      paths.value().meta,
      ByteView(reinterpret_cast<const std::uint8_t*>(meta.data()), meta.size()));
}

Result<std::uint64_t> PartialMedia::append(std::string_view id, std::uint64_t offset,
                                           ByteView piece) {
  auto current = state(id);
  if (!current) return Error{current.error()};
  if (!current.value()) return Error{"no hay descarga parcial de " + std::string(id)};
  const PartialState& partial = *current.value();
  // A piece sent twice is refused too, since its offset then lies behind the end.
  if (offset != partial.size) {
    return Error{"la descarga parcial de " + std::string(id) + " tiene " +
                 std::to_string(partial.size) + " bytes, no " + std::to_string(offset)};
  }
  auto paths = paths_of(id);
  if (!paths) return Error{paths.error()};
  // With 20 of 43 bytes held, a piece of 23 is accepted and one of 24 drops the partial.
  if (piece.size() > partial.total - partial.size) {
    if (auto gone = discard_at(paths.value()); !gone) return Error{gone.error()};
    return Error{"la descarga de " + std::string(id) + " pasa de sus " +
                 std::to_string(partial.total) + " bytes: descartada"};
  }
  return directory_.files().append_to_file(paths.value().data, piece);
}

Result<void> PartialMedia::complete(std::string_view id) {
  auto current = state(id);
  if (!current) return Error{current.error()};
  if (!current.value()) return Error{"no hay descarga parcial de " + std::string(id)};
  const PartialState& partial = *current.value();
  auto paths = paths_of(id);
  if (!paths) return Error{paths.error()};
  platform::FileSystem& files = directory_.files();

  if (partial.size < partial.total) {
    return Error{"la descarga parcial de " + std::string(id) + " tiene " +
                 std::to_string(partial.size) + " de sus " + std::to_string(partial.total) +
                 " bytes"};
  }
  // More bytes can still mend a short partial but not a long one, so this branch discards and the
  // one above does not.
  if (partial.size > partial.total) {
    if (auto gone = discard_at(paths.value()); !gone) return gone;
    return Error{"la descarga de " + std::string(id) + " pasa de sus " +
                 std::to_string(partial.total) + " bytes: descartada"};
  }
  // Appending nothing creates the file, which the move below needs to find.
  if (partial.total == 0) {
    // An empty object has no bytes to append: its partial file may not exist yet.
    if (auto created = files.append_to_file(paths.value().data, {}); !created) {
      return Error{created.error()};
    }
  }
  // Checked before the move, so mismatched bytes never carry the entry's name. When the validator
  // names no MD5, the size is the only check.
  if (const std::optional<std::string> expected = md5_of_validator(partial.validator)) {
    Result<std::string> md5 = files.md5_hex(paths.value().data);
    if (!md5) return Error{md5.error()};
    // The texts are compared exactly and `expected` is in lower case, so md5_hex() has to answer
    // in lower case too.
    if (md5.value() != *expected) {
      if (auto gone = discard_at(paths.value()); !gone) return gone;
      return Error{"el MD5 de " + std::string(id) + " (" + md5.value() + ") no es el de su ETag (" +
                   *expected + "): descartada"};
    }
  }
  // The move precedes the removal of the metadata. A crash between them leaves a stored entry and
  // a stray JSON file, which state() clears; in the opposite order it would leave bytes without
  // metadata, and state() would delete the finished download.
  if (auto moved = files.move_into_place(paths.value().data, paths.value().entry); !moved) {
    return moved;
  }
  return files.remove_file(paths.value().meta);
}

Result<void> PartialMedia::discard(std::string_view id) {
  auto paths = paths_of(id);
  if (!paths) return Error{paths.error()};
  return discard_at(paths.value());
}

}  // namespace quorvia::store
