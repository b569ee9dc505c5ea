/*
 * Runs ContentStore against an in-memory file system and checks both what the caller gets back and
 * what is left on the disk. The base fixture wires folders, disk, directory and store; derived
 * fixtures add a value of three megabytes, which takes the path through a replacement file, and
 * helpers that place files for the clean-up tests. Faults are injected by setting the fake disk's
 * error fields between calls. Errors are compared as exact text, which pins down the step that
 * answered.
 */
#include "store/content_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/base64.hpp"
#include "store/temporary_file_name.hpp"
#include "testing/fakes.hpp"

namespace quorvia::store {
namespace {

using fakes::FixedFolders;
using fakes::MemoryFileSystem;

const std::filesystem::path kStoreDir = "/data/com.quorvia.windows/content-cache";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct ContentStoreTest : testing::Test {
  // Members are built in this order: directory is made from folders and disk, and store from
  // directory, so each must come after what it uses.
  FixedFolders folders{std::filesystem::path("/data")};
  MemoryFileSystem disk;
  StoreDirectory directory{{folders, disk, "com.quorvia.windows"}};
  ContentStore store{directory};

  // The value as the command answers it: Base64 text, or nullopt for no entry.
  std::optional<std::string> load(std::string_view key) {
    const std::optional<Bytes> loaded = fakes::read_whole(store.load_from_disk(key));
    // Tests for an entry, not for content: an empty file gives an engaged optional and goes on to
    // encode to "".
    if (!loaded) return std::nullopt;
    return base64::encode(*loaded);
  }
};

class ContentRoundTrip : public ContentStoreTest, public testing::WithParamInterface<Bytes> {};

TEST_P(ContentRoundTrip, FileHoldsTheBytesExactlyAndLoadsBackAsBase64) {
  const std::string text = base64::encode(GetParam());
  ASSERT_TRUE(store.save_to_disk("ultimo-contenido-conocido", text).ok());
  // Looking at the raw file matters: a store that kept the Base64 text itself would pass the load
  // below and fail here.
  EXPECT_EQ(disk.files.at(kStoreDir / "ultimo-contenido-conocido"), GetParam());
  EXPECT_EQ(load("ultimo-contenido-conocido"), text);
}

Bytes every_byte() {
  Bytes bytes;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never reach 256.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  return bytes;
}

// Even the longest value here, 100000 bytes, is only 133336 characters of text, under the 1048576
// that PendingValue keeps in memory, so these cases are saved by a single replace_file().
INSTANTIATE_TEST_SUITE_P(Values, ContentRoundTrip,
                         testing::Values(Bytes{}, bytes_of("1"), bytes_of(R"({"a":[1,2]})"),
                                         every_byte(), Bytes(100000, 0x5A)));

TEST_F(ContentStoreTest, EmptyValueIsAnEmptyFileThatLoadsAsEmptyText) {
  ASSERT_TRUE(store.save_to_disk("horario-pantalla-apagada", "").ok());
  EXPECT_EQ(disk.files.at(kStoreDir / "horario-pantalla-apagada"), Bytes{});
  EXPECT_EQ(load("horario-pantalla-apagada"), std::optional<std::string>(""));
}

TEST_F(ContentStoreTest, MissingKeyLoadsAsNull) { EXPECT_EQ(load("nunca"), std::nullopt); }

TEST_F(ContentStoreTest, SecondSaveReplacesTheFirstWithoutTrailingBytes) {
  ASSERT_TRUE(store.save_to_disk("clave", base64::encode(bytes_of("primer valor largo"))).ok());
  // MA== is the single byte 0x30, shorter than the first value, so bytes left by an overwrite in
  // place would show.
  ASSERT_TRUE(store.save_to_disk("clave", "MA==").ok());
  EXPECT_EQ(disk.files.at(kStoreDir / "clave"), bytes_of("0"));
  EXPECT_EQ(load("clave"), "MA==");
}

TEST_F(ContentStoreTest, DecoderTextWinsOverKeyTextAndNothingIsTouched) {
  // Both arguments are bad: one character cannot be a whole Base64 value, and the key is refused
  // too. save_as() finishes decoding before it asks for the path, so the decoder answers and no
  // directory is made.
  const Result<void> saved = store.save_to_disk("a_b", "A");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Invalid input length: 1");
  EXPECT_TRUE(disk.directories.empty());
  EXPECT_TRUE(disk.files.empty());
}

TEST_F(ContentStoreTest, ValidValueWithRefusedKeyWritesNothing) {
  // MQ== decodes to "1", so only the key can fail; its path is asked for before the value is
  // handed to replace_file().
  const Result<void> saved = store.save_to_disk("../fuera", "MQ==");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), R"(clave de caché inválida: "../fuera")");
  EXPECT_TRUE(disk.files.empty());
}

TEST_F(ContentStoreTest, RefusedKeyOnLoadAnswersTheKeyText) {
  const auto loaded = store.load_from_disk("a.b");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), R"(clave de caché inválida: "a.b")");
}

TEST_F(ContentStoreTest, FailedWriteAnswersTheSystemTextAndKeepsTheOldValue) {
  ASSERT_TRUE(store.save_to_disk("clave", "MQ==").ok());
  // Set after the first save so that only the second one, of "2" over "1", meets the error.
  disk.write_error = "No space left on device (os error 28)";
  const Result<void> saved = store.save_to_disk("clave", "Mg==");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "No space left on device (os error 28)");
  disk.write_error.reset();
  EXPECT_EQ(load("clave"), "MQ==");
}

TEST_F(ContentStoreTest, FailedReadAnswersTheSystemText) {
  // No entry was saved, so this also checks that a failing open is not mistaken for a missing key.
  disk.read_error = "Is a directory (os error 21)";
  const auto loaded = store.load_from_disk("clave");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
}

TEST_F(ContentStoreTest, NoApplicationDataFolderIsAnUnknownPathForBothCommands) {
  // Key and value are both good here: without a base folder no path can be built, and that alone
  // stops each command.
  FixedFolders no_folder{std::nullopt};
  StoreDirectory nowhere({no_folder, disk, "com.quorvia.windows"});
  ContentStore homeless(nowhere);
  const Result<void> saved = homeless.save_to_disk("clave", "MQ==");
  const auto loaded = homeless.load_from_disk("clave");
  ASSERT_FALSE(saved.ok());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(saved.error(), "unknown path");
  EXPECT_EQ(loaded.error(), "unknown path");
}

// Values longer than what is decoded in memory go to the disk in pieces as they are decoded.
struct LargeValueTest : ContentStoreTest {
  // A multiple of three, so the text has no padding: 3145728 bytes give 4194304 characters,
  // exactly four of the 1048576-character steps that write() takes.
  static constexpr std::size_t kBytes = 3 * 1024 * 1024;  // several pieces of text

  static Bytes make_value() {
    Bytes bytes(kBytes);
    // Keeps the low byte of the sum: 7, 38, 69 and so on, repeating after 256 bytes.
    for (std::size_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return bytes;
  }

  // Must stay above text, which is encoded from it during construction.
  Bytes value = make_value();
  std::string text = base64::encode(value);
};

TEST_F(LargeValueTest, IsWrittenInPiecesAndReadsBackWhole) {
  ASSERT_TRUE(store.save_to_disk("video", text).ok());
  // The first spill comes after the second step, once more than 1048576 characters have been seen;
  // a value gathered whole would need no such series of writes.
  EXPECT_GT(disk.pieces_written, 2u);
  EXPECT_EQ(disk.files.at(kStoreDir / "video"), value);
  EXPECT_EQ(load("video"), text);
}

// One way to break a save: spoil changes the text, the key or the disk just before it, and error
// is the exact answer expected.
struct LargeFailure {
  std::string name;
  std::function<void(std::string& text, std::string& key, MemoryFileSystem& disk)> spoil;
  std::string error;
};

class LargeValueFailures : public LargeValueTest,
                           public testing::WithParamInterface<LargeFailure> {};

// Whatever fails, and wherever in the value, the entry keeps its old value, no temporary file
// stays, and the error is the one a whole-text save gives.
TEST_P(LargeValueFailures, LeaveTheEntryAsItWasAndAnswerTheWholeTextsError) {
  // The old entry, "antes", is saved before spoil runs, so an injected disk fault can only hit the
  // second save.
  ASSERT_TRUE(store.save_to_disk("video", "YW50ZXM=").ok());
  std::string key = "video";
  // Changes the fixture's own text; each case gets a fresh fixture, so the damage does not carry
  // over.
  GetParam().spoil(text, key, disk);
  const Result<void> saved = store.save_to_disk(key, text);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), GetParam().error);
  disk.write_error.reset();
  EXPECT_EQ(load("video"), "YW50ZXM=");
  EXPECT_EQ(disk.files.size(), 1u) << "only the old entry";
}

// 4194304 - 1000 = 4193304, which lies in the fourth and last step, when decoded bytes have
// already been spilled to the replacement file.
const std::size_t kLate = LargeValueTest::kBytes / 3 * 4 - 1000;  // far past the first pieces

INSTANTIATE_TEST_SUITE_P(
    Cases, LargeValueFailures,
    testing::Values(
        LargeFailure{"SymbolNearTheEnd",
                     [](std::string& text, std::string&, MemoryFileSystem&) { text[kLate] = '*'; },
                     "Invalid symbol 42, offset " + std::to_string(kLate) + "."},
        LargeFailure{
            "PaddingInTheMiddle",
            [](std::string& text, std::string&, MemoryFileSystem&) { text[2'000'000] = '='; },
            "Invalid symbol 61, offset 2000000."},
        // A stray byte after the last quad is named before an earlier invalid byte.
        LargeFailure{
            "StrayLastByte",
            [](std::string& text, std::string&, MemoryFileSystem&) {
              // The '*' is met first, but write() goes on feeding a failed decoder, so finish()
              // still learns that the length is 4194305, one past a whole quad, and names the
              // newline at offset 4194304.
              text[kLate] = '*';
              text += '\n';
            },
            "Invalid symbol 10, offset " + std::to_string(LargeValueTest::kBytes / 3 * 4) + "."},
        LargeFailure{"LastSymbol",
                     [](std::string& text, std::string&, MemoryFileSystem&) {
                       // Swaps the last quad and keeps the length. In AB== only the top two bits
                       // of B belong to the byte; B is 1, so the unused low four are not zero. It
                       // is the quad's second symbol, at 4194304 - 3 = 4194301.
                       text.resize(text.size() - 4);
                       text += "AB==";
                     },
                     "Invalid last symbol 66, offset " +
                         std::to_string(LargeValueTest::kBytes / 3 * 4 - 3) + "."},
        // The value's error wins over the key's, the key's over the disk's.
        LargeFailure{"BadValueAndBadKey",
                     [](std::string& text, std::string& key, MemoryFileSystem&) {
                       text[kLate] = '*';
                       key = "vi/deo";
                     },
                     "Invalid symbol 42, offset " + std::to_string(kLate) + "."},
        LargeFailure{"BadKey",
                     [](std::string&, std::string& key, MemoryFileSystem&) { key = "vi/deo"; },
                     R"(clave de caché inválida: "vi/deo")"},
        LargeFailure{"DiskFullHalfwayThenBadValue",
                     [](std::string& text, std::string&, MemoryFileSystem& disk) {
                       // The disk fails during the spills, before the '*' is reached. spill() only
                       // records the failure and decoding goes on, which lets the later text error
                       // be found and win.
                       disk.write_error = "No space left on device (os error 28)";
                       disk.write_error_after = 1'500'000;
                       text[kLate] = '*';
                     },
                     "Invalid symbol 42, offset " + std::to_string(kLate) + "."},
        LargeFailure{"DiskFullHalfway",
                     [](std::string&, std::string&, MemoryFileSystem& disk) {
                       // The same disk fault with good text and a good key: save_as() gets past
                       // both checks and returns the recorded failure.
                       disk.write_error = "No space left on device (os error 28)";
                       disk.write_error_after = 1'500'000;
                     },
                     "No space left on device (os error 28)"}),
    [](const testing::TestParamInfo<LargeFailure>& info) { return info.param.name; });

TEST_F(LargeValueTest, ReadFailingHalfwayIsAnErrorOfTheRead) {
  ASSERT_TRUE(store.save_to_disk("video", text).ok());
  disk.read_error = "Input/output error (os error 5)";
  // Delays the fault so that opening succeeds; an error can therefore still come after
  // load_from_disk() has answered, and each read needs its own check.
  disk.read_error_after = 1'000'000;
  auto opened = store.load_from_disk("video");
  ASSERT_TRUE(opened.ok() && opened.value());
  // As large as the whole value, so that one read can run into the fault.
  std::vector<std::uint8_t> piece(kBytes);
  const Result<std::size_t> read = (*opened.value())->read(piece);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Input/output error (os error 5)");
}

}  // namespace
}  // namespace quorvia::store

namespace quorvia::store {
namespace {

// Whether an id is kept depends on the list a test passes, not on this name: with an empty list
// kKept is a candidate for removal as well.
const std::string kKept = "0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69";
const std::string kUnused = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";

struct UnusedMediaTest : ContentStoreTest {
  // Writes into the fake disk directly, past the key check, so names that the store refuses as
  // keys can be present.
  void put(const std::string& name) { disk.files[kStoreDir / name] = bytes_of("x"); }
  bool has(const std::string& name) const { return disk.files.contains(kStoreDir / name); }
};

TEST_F(UnusedMediaTest, RemovesOnlyMediaFilesWhoseIdsAreNotKept) {
  // The id-like names are near misses: no hyphens, 35 characters, 36 ending in a 'g', and 40 with
  // an extension.
  const std::vector<std::string> stay = {
      kKept,
      "ultimo-contenido-conocido",
      "horario-pantalla-apagada",
      "sesion-dsp-token",
      // Not a media file of the store: no key, or not the shape of a media id.
      "0b7e5c1a2f3d4c5b8a9e1f2d3c4b5a69",
      "0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a6",
      "0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a6g",
      "0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69.mp4",
      "notas.txt",
  };
  for (const std::string& name : stay) put(name);
  put(kUnused);
  put("ABCDEF01-2345-6789-ABCD-EF0123456789");
  // The same id one level up: the clean-up must list and remove inside the store directory only.
  disk.files["/data/com.quorvia.windows/" + kUnused] = bytes_of("outside the store");

  const Result<std::size_t> removed = store.remove_unused_media({kKept});
  ASSERT_TRUE(removed.ok()) << removed.error();
  // kUnused and the upper-case id, so capital digits count as hexadecimal too.
  EXPECT_EQ(removed.value(), 2u);
  for (const std::string& name : stay) EXPECT_TRUE(has(name)) << name;
  EXPECT_FALSE(has(kUnused));
  EXPECT_FALSE(has("ABCDEF01-2345-6789-ABCD-EF0123456789"));
  EXPECT_TRUE(disk.files.contains("/data/com.quorvia.windows/" + kUnused));
}

// Windows names files without letter case: an id kept in one case keeps its entry in another.
TEST_F(UnusedMediaTest, KeptIdsMatchWithoutLetterCase) {
  put("ABCDEF01-2345-6789-ABCD-EF0123456789");
  put(kKept);
  // The case differs in both directions, upper on disk with lower in the list and the reverse, so
  // folding just one side would lose an entry.
  const Result<std::size_t> removed = store.remove_unused_media(
      {"abcdef01-2345-6789-abcd-ef0123456789", "0B7E5C1A-2F3D-4C5B-8A9E-1F2D3C4B5A69"});
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed.value(), 0u);
  EXPECT_TRUE(has("ABCDEF01-2345-6789-ABCD-EF0123456789"));
  EXPECT_TRUE(has(kKept));
}

// Kept ids are only compared with the names found in the directory; none becomes a path.
TEST_F(UnusedMediaTest, HostileKeptIdsRemoveNothingElse) {
  put(kUnused);
  disk.files["/data/" + kKept] = bytes_of("outside");
  // None of these equals a listed name even after folding, so kUnused still goes. The explicit
  // length 3 keeps the zero byte and the 'b' after it in the last string.
  const Result<std::size_t> removed = store.remove_unused_media(
      {"../../" + kKept, "/data/" + kKept, kKept + "/..", "..", "", std::string("a\0b", 3)});
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed.value(), 1u);
  // Comparing the whole list also rules out a removal outside the store.
  EXPECT_EQ(disk.removed, (std::vector<std::filesystem::path>{kStoreDir / kUnused}));
  EXPECT_TRUE(disk.files.contains("/data/" + kKept));
}

TEST_F(UnusedMediaTest, ASaveInFlightIsLeftToFinish) {
  // Makes the directory's one-time sweep of temporaries run now; if it came later it would take
  // the file placed on the next line.
  ASSERT_TRUE(store.load_from_disk("horario-pantalla-apagada").ok());  // the directory is in use
  put(temporary_file_name(kUnused, 42));
  const Bytes value(3 * 1024 * 1024, 0x61);
  std::unique_ptr<PendingValue> pending = store.pending_value();
  pending->write(base64::encode(value));  // long enough to go on into its replacement file

  // With no id kept, only the shape of their names spares the temporaries. Losing the replacement
  // file here would break the save_as() that follows.
  ASSERT_TRUE(store.remove_unused_media({}).ok());
  ASSERT_TRUE(pending->save_as(kUnused).ok());
  EXPECT_EQ(disk.files.at(kStoreDir / kUnused), value);
  EXPECT_TRUE(has(temporary_file_name(kUnused, 42)));
}

TEST_F(UnusedMediaTest, AFailedRemovalAnswersTheFirstFailureAndRemovesTheRest) {
  put(kKept);
  put(kUnused);
  // Only kKept refuses to go. In a sorted listing it comes before kUnused, so the removal of
  // kUnused shows that the loop went on after the failure.
  disk.remove_error = {kKept, "Permission denied (os error 13)"};
  const Result<std::size_t> removed = store.remove_unused_media({});
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "Permission denied (os error 13)");
  EXPECT_TRUE(has(kKept));
  EXPECT_FALSE(has(kUnused));
}

TEST_F(UnusedMediaTest, DirectoryFailuresAreAnswered) {
  // path() ignores a failed listing in its own sweep, so this error comes from the listing that
  // remove_unused_media() makes itself. It stays set below, where "unknown path" shows that the
  // path is asked for first.
  disk.list_error = "Input/output error (os error 5)";
  EXPECT_EQ(store.remove_unused_media({}).error(), "Input/output error (os error 5)");
  FixedFolders nowhere{std::nullopt};
  StoreDirectory lost{{nowhere, disk, "com.quorvia.windows"}};
  EXPECT_EQ(ContentStore(lost).remove_unused_media({}).error(), "unknown path");
}

}  // namespace
}  // namespace quorvia::store
