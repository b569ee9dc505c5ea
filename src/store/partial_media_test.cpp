/*
 * Runs partial downloads against an in-memory file system and checks both the answers and the
 * files left behind. The fixture starts each test with its own disk and one known MD5. Tests
 * either drive begin(), append() and complete() in order or plant files straight into the disk's
 * map, to stand for what a crash or damage leaves. Several error texts are compared whole, so
 * rewording a message in the class means changing it here too. The last test runs ContentStore's
 * clean-up over the same directory.
 */
#include "store/partial_media.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/content_store.hpp"
#include "testing/fakes.hpp"

namespace quorvia::store {
namespace {

using fakes::FixedFolders;
using fakes::MemoryFileSystem;

// Has to equal the path StoreDirectory makes from the fixture's folder and identifier; files
// planted anywhere else would not be seen by the class.
const std::filesystem::path kStoreDir = "/data/com.quorvia.windows/content-cache";
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// 43 characters long, the total that the literal error texts below spell out.
const std::string kFox = "The quick brown fox jumps over the lazy dog";
const std::string kFoxMd5 = "9e107d9d372bb6826bd81d3542a419d6";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The order of the members matters: `directory` is built from `folders` and `disk`, and `partials`
// from `directory`, and members are initialised in the order they are declared.
struct PartialMediaTest : testing::Test {
  FixedFolders folders{std::filesystem::path("/data")};
  MemoryFileSystem disk;
  StoreDirectory directory{{folders, disk, "com.quorvia.windows"}};
  PartialMedia partials{directory};

  // The fake answers MD5s from this table, keyed by content, so a test whose validator names an
  // MD5 has to register its bytes before complete().
  void SetUp() override { disk.md5_of[kFox] = kFoxMd5; }

  // Appends the text in pieces of `piece` characters from where the partial ends.
  void append_all(std::string_view text, std::size_t piece) {
    // Offsets start at 0, so this works only on a partial that is still empty. An empty text makes
    // no append at all.
    for (std::size_t at = 0; at < text.size(); at += piece) {
      const Bytes part = bytes_of(text.substr(at, piece));
      auto size = partials.append(kId, at, part);
      ASSERT_TRUE(size.ok()) << size.error();
      // 43 characters in pieces of 10 answer 10, 20, 30, 40 and 43; min() covers the short last
      // piece.
      ASSERT_EQ(size.value(), std::min(text.size(), at + piece));
    }
  }
  bool stored() const { return disk.files.contains(kStoreDir / kId); }
  // Either file is enough for true, so a false answer proves that both are gone.
  bool partial_left() const {
    return disk.files.contains(kStoreDir / (kId + ".partial")) ||
           disk.files.contains(kStoreDir / (kId + ".partial.json"));
  }
};

TEST(Md5OfValidator, OnlyAPlainMd5EtagNamesOne) {
  const std::optional<std::string> none;
  // The near misses fail in different places: the multipart and weak forms have 36 characters, the
  // form one digit short has 33, and the one ending in g has the right length but a character that
  // is not hexadecimal. The upper-case form must come back in lower case.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\"9e107d9d372bb6826bd81d3542a419d6\"", kFoxMd5},
      {"9e107d9d372bb6826bd81d3542a419d6", kFoxMd5},
      {"\"9E107D9D372BB6826BD81D3542A419D6\"", kFoxMd5},
      {"\"9e107d9d372bb6826bd81d3542a419d6-3\"", none},  // multipart upload
      {"W/\"9e107d9d372bb6826bd81d3542a419d6\"", none},  // weak
      {"\"9e107d9d372bb6826bd81d3542a419dg\"", none},
      {"\"9e107d9d372bb6826bd81d3542a419d\"", none},
      {"Fri, 01 Mar 2024 10:00:00 GMT", none},
      {"", none},
  };
  for (const auto& [validator, md5] : cases) {
    EXPECT_EQ(md5_of_validator(validator), md5) << validator;
  }
}

TEST_F(PartialMediaTest, PiecesAppendedInOrderBecomeTheEntryOnceCompleteAndChecked) {
  ASSERT_TRUE(partials.begin(kId, kFox.size(), "\"" + kFoxMd5 + "\"").ok());
  EXPECT_EQ(partials.state(kId).value()->size, 0u);
  append_all(kFox, 10);
  const auto state = partials.state(kId);
  ASSERT_TRUE(state.ok() && state.value());
  EXPECT_EQ(state.value()->size, kFox.size());
  EXPECT_EQ(state.value()->total, kFox.size());
  // The validator is kept as it came, quotes included; they are taken off only when its MD5 is
  // wanted.
  EXPECT_EQ(state.value()->validator, "\"" + kFoxMd5 + "\"");
  EXPECT_FALSE(stored());  // a partial is never an entry

  ASSERT_TRUE(partials.complete(kId).ok());
  EXPECT_EQ(disk.files.at(kStoreDir / kId), bytes_of(kFox));
  EXPECT_FALSE(partial_left());
  // Once the entry is stored, a look answers that there is no partial, not that there is a full
  // one.
  EXPECT_EQ(partials.state(kId).value(), std::nullopt);
}

TEST_F(PartialMediaTest, ShortPartialStaysAndLongerOrMismatchedOnesAreDiscarded) {
  // Short: stays, to be resumed.
  ASSERT_TRUE(partials.begin(kId, kFox.size(), "\"" + kFoxMd5 + "\"").ok());
  // Pieces of 7, 7 and 6 leave the partial at 20 bytes.
  append_all(kFox.substr(0, 20), 7);
  auto short_one = partials.complete(kId);
  ASSERT_FALSE(short_one.ok());
  EXPECT_EQ(short_one.error(), "la descarga parcial de " + kId + " tiene 20 de sus 43 bytes");
  EXPECT_EQ(partials.state(kId).value()->size, 20u);
  EXPECT_FALSE(stored());

  // A piece at another offset is refused and changes nothing.
  auto elsewhere = partials.append(kId, 10, bytes_of("x"));
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(elsewhere.error(), "la descarga parcial de " + kId + " tiene 20 bytes, no 10");

  // Past the announced total: not the object first announced.
  auto longer = partials.append(kId, 20, Bytes(24, 'x'));
  ASSERT_FALSE(longer.ok());
  EXPECT_EQ(longer.error(), "la descarga de " + kId + " pasa de sus 43 bytes: descartada");
  EXPECT_FALSE(partial_left());

  // Bytes whose MD5 is not the ETag's.
  const std::string other(kFox.size(), 'o');
  // The registered value only has to differ from kFoxMd5.
  disk.md5_of[other] = "00000000000000000000000000000000";
  ASSERT_TRUE(partials.begin(kId, other.size(), "\"" + kFoxMd5 + "\"").ok());
  append_all(other, 100);
  auto mismatch = partials.complete(kId);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "el MD5 de " + kId +
                                  " (00000000000000000000000000000000) no es el de su ETag (" +
                                  kFoxMd5 + "): descartada");
  EXPECT_FALSE(stored());
  EXPECT_FALSE(partial_left());
}

TEST_F(PartialMediaTest, AValidatorWithoutMd5IsNotCheckedAndAnEmptyObjectCompletes) {
  // A date names no MD5, so the three bytes are accepted on their size alone.
  ASSERT_TRUE(partials.begin(kId, 3, "Fri, 01 Mar 2024 10:00:00 GMT").ok());
  append_all("abc", 2);  // the fake knows no MD5 of "abc": none is asked for
  ASSERT_TRUE(partials.complete(kId).ok());
  EXPECT_EQ(disk.files.at(kStoreDir / kId), bytes_of("abc"));

  // If the first entry stayed, state() would drop the new partial, and complete() would find none.
  disk.files.clear();  // only a file the store does not hold is downloaded
  ASSERT_TRUE(partials.begin(kId, 0, "\"x\"").ok());
  // Nothing is appended first, so complete() has to create the empty file itself. The validator is
  // not 32 digits long, so no MD5 is asked for.
  ASSERT_TRUE(partials.complete(kId).ok());
  EXPECT_EQ(disk.files.at(kStoreDir / kId), Bytes{});
}

TEST_F(PartialMediaTest, BeginDropsAnEarlierPartialAndLeftoversOfACrashAreCleared) {
  ASSERT_TRUE(partials.begin(kId, 43, "\"a\"").ok());
  append_all("hola", 4);
  // Nothing discards the first partial in between: begin() alone has to drop its four bytes, and
  // the size of 0 below shows that it did.
  ASSERT_TRUE(partials.begin(kId, 10, "\"b\"").ok());
  EXPECT_EQ(partials.state(kId).value()->size, 0u);
  EXPECT_EQ(partials.state(kId).value()->validator, "\"b\"");

  // Bytes without what their answer announced cannot be resumed.
  disk.files.erase(kStoreDir / (kId + ".partial.json"));
  disk.files[kStoreDir / (kId + ".partial")] = bytes_of("huérfano");
  EXPECT_EQ(partials.state(kId).value(), std::nullopt);
  EXPECT_FALSE(partial_left());

  // Killed between the rename and the clean-up: the entry is there, the rest goes.
  ASSERT_TRUE(partials.begin(kId, 3, "\"c\"").ok());
  // begin() has written only the metadata, so planting the entry gives the same files as a stop
  // right after the move.
  disk.files[kStoreDir / kId] = bytes_of("abc");
  EXPECT_EQ(partials.state(kId).value(), std::nullopt);
  EXPECT_FALSE(partial_left());
  EXPECT_EQ(disk.files.at(kStoreDir / kId), bytes_of("abc"));

  // Damaged metadata is no partial either.
  disk.files[kStoreDir / (kId + ".partial.json")] = bytes_of("{\"total\":-1}");
  // With the entry gone, the damaged metadata is the only reason left for the answer to be
  // nullopt.
  disk.files.erase(kStoreDir / kId);
  EXPECT_EQ(partials.state(kId).value(), std::nullopt);
}

// A download begins only when it fits the disk: its total, what the other ids' partials still
// need and the margin, against the free space. Refused, nothing in the directory changes.
TEST_F(PartialMediaTest, BeginRefusesADownloadThatDoesNotFitTheDisk) {
  const std::string other = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  const std::string third = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
  const std::string stored_one = "886313e1-3b8a-5372-9b90-0c9aee199e5d";
  const std::string margin = std::to_string(kFreeSpaceMargin);
  // The 1000 bytes in this text have to match the total passed to begin() in the loop below.
  const auto no_room = [&](std::uint64_t free, std::uint64_t reserved) {
    return "no hay espacio para la descarga de " + kId + ": 1000 bytes, " + std::to_string(free) +
           " libres, " + std::to_string(reserved) + " para otras descargas (margen " + margin + ")";
  };
  // Without `error` the download must begin; with it, the text must match and the directory must
  // still hold just what `files` put there.
  struct Case {
    const char* what;
    std::uint64_t free;
    std::optional<std::string> space_error;
    std::map<std::string, std::string> files;  // in the store directory, before
    std::optional<std::string> error;
  };
  // Free space is given relative to the margin, so the part above it is what a download may use.
  // Beside a partial with 100 of 600 bytes, 1000 + 500 exceeds 1400. In the overflow case, adding
  // 2 to the largest 64-bit number would wrap to 1, and 1001 would seem to fit in 1400. Where
  // partials need nothing more, exactly 1000 is free, so a single byte wrongly reserved would
  // refuse the download.
  const std::vector<Case> cases = {
      {"fits to the byte", kFreeSpaceMargin + 1000, std::nullopt, {}, std::nullopt},
      {"a byte short, and the id's own earlier partial stays",
       kFreeSpaceMargin + 999,
       std::nullopt,
       {{kId + ".partial.json", R"({"total":5000,"validator":"\"a\""})"},
        {kId + ".partial", "abc"}},
       no_room(kFreeSpaceMargin + 999, 0)},
      {"the id's own earlier partial is replaced, not counted",
       kFreeSpaceMargin + 1000,
       std::nullopt,
       {{kId + ".partial.json", R"({"total":5000,"validator":"\"a\""})"},
        {kId + ".partial", "abc"}},
       std::nullopt},
      {"fits alone, not beside another id's partial still to be filled",
       kFreeSpaceMargin + 1400,
       std::nullopt,
       {{other + ".partial.json", R"({"total":600,"validator":"\"o\""})"},
        {other + ".partial", std::string(100, 'o')}},
       no_room(kFreeSpaceMargin + 1400, 500)},
      {"totals too large to add up do not wrap around",
       kFreeSpaceMargin + 1400,
       std::nullopt,
       {{other + ".partial.json", R"({"total":18446744073709551615,"validator":"\"o\""})"},
        {third + ".partial.json", R"({"total":2,"validator":"\"t\""})"}},
       no_room(kFreeSpaceMargin + 1400, 18446744073709551615u)},
      {"partials that need nothing more: whole or longer, damaged, beside their stored entry",
       kFreeSpaceMargin + 1000,
       std::nullopt,
       {{other + ".partial.json", R"({"total":100,"validator":"\"o\""})"},
        {other + ".partial", std::string(120, 'o')},
        {third + ".partial.json", R"({"total":)"},
        {stored_one + ".partial.json", R"({"total":700,"validator":"\"s\""})"},
        {stored_one, std::string(700, 's')}},
       std::nullopt},
      {"the free space cannot be known",
       kFreeSpaceMargin + 1000,
       "Permission denied (os error 13)",
       {{kId + ".partial.json", R"({"total":5000,"validator":"\"a\""})"}},
       "no se sabe el espacio libre para la descarga de " + kId +
           ": Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so the files and the record of space queries are emptied for
    // each of them.
    disk.files.clear();
    disk.space_asked.clear();
    for (const auto& [name, content] : c.files) disk.files[kStoreDir / name] = bytes_of(content);
    disk.available = c.free;
    disk.space_error = c.space_error;
    const auto before = disk.files;

    const Result<void> begun = partials.begin(kId, 1000, "\"v\"");
    // One query about the store directory is expected in each case, also where the query itself
    // fails.
    EXPECT_EQ(disk.space_asked, std::vector<std::filesystem::path>{kStoreDir});
    if (c.error) {
      ASSERT_FALSE(begun.ok());
      EXPECT_EQ(begun.error(), *c.error);
      // Comparing the whole map would reveal a refusal that came after the earlier partial had
      // been dropped.
      EXPECT_EQ(disk.files, before);
      continue;
    }
    ASSERT_TRUE(begun.ok()) << begun.error();
    const auto state = partials.state(kId);
    ASSERT_TRUE(state.ok() && state.value());
    EXPECT_EQ(state.value()->size, 0u);
    EXPECT_EQ(state.value()->total, 1000u);
    // Takes the map by value because it erases from it. Both files of the new partial start with
    // kId; whatever remains must be as it was before begin().
    const auto of_others = [](std::map<std::filesystem::path, Bytes> files) {
      std::erase_if(
          files, [](const auto& file) { return file.first.filename().string().starts_with(kId); });
      return files;
    };
    EXPECT_EQ(of_others(disk.files), of_others(before));
  }
}

TEST_F(PartialMediaTest, OnlyMediaIdsAreAcceptedAndNothingElseIsTouched) {
  // Each of these fails the shape test on its length alone; the last is the name of a partial's
  // own bytes file, which must not pass for an id.
  for (const std::string& id :
       std::vector<std::string>{"ultimo-contenido-conocido", "../x", "", kId + ".partial"}) {
    auto begun = partials.begin(id, 1, "\"v\"");
    ASSERT_FALSE(begun.ok()) << id;
    EXPECT_TRUE(begun.error().starts_with("id de medio inválido: \"")) << begun.error();
    EXPECT_FALSE(partials.state(id).ok());
    EXPECT_FALSE(partials.complete(id).ok());
  }
  // A well-formed id with nothing begun gets a different error, and the refused piece leaves no
  // file behind.
  auto none = partials.append(kId, 0, bytes_of("x"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no hay descarga parcial de " + kId);
  EXPECT_TRUE(disk.files.empty());
}

TEST_F(PartialMediaTest, CleanUpRemovesThePartialsOfUnusedMediaAndKeepsThoseInUse) {
  const std::string other = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  ASSERT_TRUE(partials.begin(kId, 10, "\"a\"").ok());
  append_all("abc", 3);
  ASSERT_TRUE(partials.begin(other, 10, "\"b\"").ok());
  // The text is empty, so this appends nothing. append_all() writes only to kId, which is why the
  // other id's bytes go through append() directly.
  append_all("", 1);
  ASSERT_TRUE(partials.append(other, 0, bytes_of("xyz")).ok());
  disk.files[kStoreDir / "ultimo-contenido-conocido"] = bytes_of("{}");

  ContentStore content(directory);
  // Both ids have a bytes file and a metadata file at this point, and only kId is named as in use.
  auto removed = content.remove_unused_media({kId});
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed.value(), 2u);  // the other id's bytes and metadata
  EXPECT_EQ(partials.state(kId).value()->size, 3u);
  EXPECT_EQ(partials.state(other).value(), std::nullopt);
  EXPECT_TRUE(disk.files.contains(kStoreDir / "ultimo-contenido-conocido"));
}

}  // namespace
}  // namespace quorvia::store
