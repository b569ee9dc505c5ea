/*
 * Loads the built GStreamer plugin into the test process, writes a small store under a temporary
 * XDG_DATA_HOME and pulls byte ranges from the element's source pad. A test calls open with an
 * address, then range for the bytes; close, which TearDown also runs, shuts the element down, so
 * one test can try several addresses in turn. SetUp must set XDG_DATA_HOME before an element is
 * opened, because the element finds the store through it.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The built plugin, loaded as the web engine's process loads it, over a store of the test's own
// (the element finds the store from XDG_DATA_HOME, as the program does).
class MediaSourceElementTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    GError* error = nullptr;
    GstPlugin* plugin = gst_plugin_load_file(QUORVIA_MEDIA_PLUGIN, &error);
    ASSERT_NE(plugin, nullptr) << (error != nullptr ? error->message : "");
    // Gives up only the returned reference: the registry keeps the plugin, so open can find its
    // element by address.
    gst_object_unref(plugin);

    std::string pattern = (fs::temp_directory_path() / "quorvia-gst-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    data_ = pattern;
    const fs::path store = data_ / "com.quorvia.windows" / "content-cache";
    fs::create_directories(store);
    std::ofstream(store / kId, std::ios::binary) << content_;
    // A file that lies in the store but is not named by a media identifier; a later test checks
    // that it is refused.
    std::ofstream(store / "ultimo-contenido-conocido") << "{}";
    // An empty optional records that the variable was unset, so TearDown removes it again instead
    // of setting it to an empty string.
    if (const char* previous = g_getenv("XDG_DATA_HOME")) previous_data_ = previous;
    g_setenv("XDG_DATA_HOME", data_.c_str(), TRUE);
  }

  void TearDown() override {
    close();
    if (previous_data_) {
      g_setenv("XDG_DATA_HOME", previous_data_->c_str(), TRUE);
    } else {
      g_unsetenv("XDG_DATA_HOME");
    }
    fs::remove_all(data_);
  }

  void close() {
    if (pad_ != nullptr) {
      gst_pad_activate_mode(pad_, GST_PAD_MODE_PULL, FALSE);
      gst_object_unref(std::exchange(pad_, nullptr));
    }
    if (element_ != nullptr) {
      // GStreamer wants an element back in the NULL state before its last reference goes.
      gst_element_set_state(element_, GST_STATE_NULL);
      gst_object_unref(std::exchange(element_, nullptr));
    }
  }

  // The element for `address`, started in pull mode as a demuxer drives it; false when it refuses.
  bool open(const std::string& address) {
    element_ = gst_element_make_from_uri(GST_URI_SRC, address.c_str(), nullptr, nullptr);
    if (element_ == nullptr) return false;
    EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(element_)), "quorviamediasrc");
    gst_element_set_state(element_, GST_STATE_READY);
    pad_ = gst_element_get_static_pad(element_, "src");
    // Activating the pad in pull mode is what starts the source and so opens the file; an address
    // that the media origin refuses therefore shows up here as false.
    return gst_pad_activate_mode(pad_, GST_PAD_MODE_PULL, TRUE);
  }

  // The bytes at `offset`, or nullopt at the end.
  std::optional<std::string> range(guint64 offset, guint length) {
    GstBuffer* buffer = nullptr;
    const GstFlowReturn flow = gst_pad_get_range(pad_, offset, length, &buffer);
    if (flow == GST_FLOW_EOS) return std::nullopt;
    EXPECT_EQ(flow, GST_FLOW_OK);
    if (flow != GST_FLOW_OK) return std::nullopt;
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    std::string bytes(reinterpret_cast<const char*>(map.data), map.size);
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
    return bytes;
  }

  const std::string content_ = "0123456789abcdefghijklmnopqrstuvwxyz";
  fs::path data_;
  std::optional<std::string> previous_data_;
  GstElement* element_ = nullptr;
  GstPad* pad_ = nullptr;
};

TEST_F(MediaSourceElementTest, ReadsAStoredFileWhereverTheDemuxerAsks) {
  ASSERT_TRUE(open(std::string("quorvia://media.localhost/") + kId + "?type=video%2Fmp4"));
  // The first two reads follow each other, the next ones jump forward and back. Digits fill
  // offsets 0 to 9 and letters start at 10, so 30 is 'u'. The content has 36 bytes: 10 asked for
  // at 33 yield 3, and 36 is already the end.
  EXPECT_EQ(range(0, 4), "0123");
  EXPECT_EQ(range(4, 6), "456789");
  EXPECT_EQ(range(30, 4), "uvwx");
  EXPECT_EQ(range(10, 3), "abc");
  EXPECT_EQ(range(33, 10), "xyz");
  EXPECT_EQ(range(36, 4), std::nullopt);

  gint64 size = 0;
  ASSERT_TRUE(gst_element_query_duration(element_, GST_FORMAT_BYTES, &size));
  EXPECT_EQ(size, static_cast<gint64>(content_.size()));
}

TEST_F(MediaSourceElementTest, OpensNothingTheMediaOriginWouldNotAnswer) {
  for (const std::string& address : {
           std::string("quorvia://media.localhost/ultimo-contenido-conocido?type=video%2Fmp4"),
           std::string("quorvia://media.localhost/") + kId,  // no type
           std::string("quorvia://media.localhost/7c9e6679-7425-40de-944b-e07fc1f90ae7"
                       "?type=video%2Fmp4"),  // not stored
       }) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(open(address));
    // open can return false and still leave an element and a pad behind; they are released before
    // the next address overwrites the pointers.
    close();
  }
  // Another host of the scheme is not the media origin: no element takes it.
  EXPECT_EQ(
      gst_element_make_from_uri(
          GST_URI_SRC, (std::string("quorvia://localhost/") + kId + "?type=video%2Fmp4").c_str(),
          nullptr, nullptr),
      nullptr);
}

}  // namespace
