// A GStreamer plugin with one source element for the media origin's addresses. WebKitGTK hands
// the address of a <video> or <audio> to GStreamer as it is, and the engine's own source only
// takes http, https and blob: without this element, media of the page's scheme never plays. It
// runs in the web engine's process (the shell puts its folder on GStreamer's plugin path) and
// reads the content store through the same media server as the scheme handler, so it opens only
// what the media origin answers, in the stretches the demuxer asks for.

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/app_config.hpp"
#include "app/media_response.hpp"
#include "platform/linux/posix_file_system.hpp"
#include "platform/linux/xdg_user_folders.hpp"
#include "store/store_path.hpp"

namespace {

using quorvia::app::MediaBody;
using quorvia::app::MediaResponse;
using quorvia::app::MediaServer;

// What one element reads: its address, and the stretch of the file being read.
struct SourceState {
  std::string address;
  quorvia::platform::PosixFileSystem files;
  quorvia::platform::XdgUserFolders folders;
  std::optional<MediaServer> server;  // from start to stop
  std::unique_ptr<MediaBody> body;
  std::uint64_t position = 0;  // where `body` reads next
  std::uint64_t size = 0;

  MediaResponse ask(std::optional<std::string_view> range) const {
    return server->answer({.media_origin = quorvia::app::kWebKitMediaOrigin,
                           .page_origin = quorvia::app::kWebKitPageOrigin,
                           .method = "GET",
                           .address = address,
                           .range = range});
  }
};

struct QuorviaMediaSource {
  GstBaseSrc parent;
  SourceState state;  // built in _init, destroyed in finalize
};

struct QuorviaMediaSourceClass {
  GstBaseSrcClass parent_class;
};

void init_uri_handler(gpointer interface, gpointer);

// G_DEFINE_TYPE wants the type's functions by these names.
// NOLINTBEGIN(readability-identifier-naming)
G_DEFINE_TYPE_WITH_CODE(QuorviaMediaSource, quorvia_media_source, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, init_uri_handler))

SourceState& state_of(gpointer element) {
  return G_TYPE_CHECK_INSTANCE_CAST(element, quorvia_media_source_get_type(), QuorviaMediaSource)
      ->state;
}

gboolean start(GstBaseSrc* element) {
  SourceState& state = state_of(element);
  // The engine's process only reads: the directory is found as the store finds it, and nothing
  // in it is cleared from here.
  state.server.emplace(state.files,
                       quorvia::store::store_directory_for(
                           {state.folders, state.files, quorvia::app::kApplicationIdentifier}));
  MediaResponse whole = state.ask(std::nullopt);
  if (whole.status != 200 || !whole.body) {
    GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND,
                      ("The media origin answered %d %s.", whole.status, whole.reason.c_str()),
                      ("%s", state.address.c_str()));
    state.server.reset();
    return FALSE;
  }
  state.size = whole.body->length();
  state.position = 0;
  state.body = std::move(whole.body);
  return TRUE;
}

gboolean stop(GstBaseSrc* element) {
  SourceState& state = state_of(element);
  state.body.reset();
  state.server.reset();
  return TRUE;
}

gboolean get_size(GstBaseSrc* element, guint64* size) {
  *size = state_of(element).size;
  return TRUE;
}

gboolean is_seekable(GstBaseSrc*) { return TRUE; }

// The demuxer reads where it likes: a read elsewhere than where the last one ended asks the
// media server for the stretch from there on.
GstFlowReturn fill(GstBaseSrc* element, guint64 offset, guint length, GstBuffer* buffer) {
  SourceState& state = state_of(element);
  if (offset >= state.size) return GST_FLOW_EOS;
  if (!state.body || offset != state.position) {
    const std::string range = "bytes=" + std::to_string(offset) + "-";
    MediaResponse rest = state.ask(range);
    if (rest.status != 206 || !rest.body) {
      GST_ELEMENT_ERROR(element, RESOURCE, SEEK,
                        ("The media origin answered %d %s.", rest.status, rest.reason.c_str()),
                        ("%s from %s", state.address.c_str(), range.c_str()));
      return GST_FLOW_ERROR;
    }
    state.body = std::move(rest.body);
    state.position = offset;
  }

  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  const std::span<std::uint8_t> into(map.data, std::min<gsize>(length, map.size));
  std::size_t filled = 0;
  while (filled < into.size()) {
    const quorvia::Result<std::size_t> read = state.body->read(into.subspan(filled));
    if (!read) {
      gst_buffer_unmap(buffer, &map);
      GST_ELEMENT_ERROR(element, RESOURCE, READ, ("%s", read.error().c_str()),
                        ("%s", state.address.c_str()));
      return GST_FLOW_ERROR;
    }
    if (read.value() == 0) break;
    filled += read.value();
  }
  gst_buffer_unmap(buffer, &map);
  if (filled == 0) return GST_FLOW_EOS;
  gst_buffer_set_size(buffer, static_cast<gssize>(filled));
  state.position += filled;
  return GST_FLOW_OK;
}

GstURIType uri_type(GType) { return GST_URI_SRC; }

const gchar* const* uri_protocols(GType) {
  static const gchar* const kProtocols[] = {"quorvia", nullptr};
  return kProtocols;
}

gchar* get_uri(GstURIHandler* handler) { return g_strdup(state_of(handler).address.c_str()); }

gboolean set_uri(GstURIHandler* handler, const gchar* uri, GError** error) {
  if (GST_STATE(handler) >= GST_STATE_PAUSED) {
    g_set_error_literal(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE,
                        "the address cannot change while playing");
    return FALSE;
  }
  if (uri == nullptr || !quorvia::app::kWebKitMediaOrigin.path_of(uri)) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "not an address of %s",
                quorvia::app::kWebKitMediaOrigin.text().c_str());
    return FALSE;
  }
  state_of(handler).address = uri;
  return TRUE;
}

void init_uri_handler(gpointer interface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(interface);
  handler->get_type = uri_type;
  handler->get_protocols = uri_protocols;
  handler->get_uri = get_uri;
  handler->set_uri = set_uri;
}

void finalize(GObject* object) {
  state_of(object).~SourceState();
  G_OBJECT_CLASS(quorvia_media_source_parent_class)->finalize(object);
}

GstStaticPadTemplate source_pad =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void quorvia_media_source_class_init(QuorviaMediaSourceClass* type) {
  G_OBJECT_CLASS(type)->finalize = finalize;
  GstElementClass* element = GST_ELEMENT_CLASS(type);
  gst_element_class_add_static_pad_template(element, &source_pad);
  gst_element_class_set_static_metadata(element, "Quorvia media source", "Source/File",
                                        "Reads the player's cached media files", "Quorvia");
  GstBaseSrcClass* source = GST_BASE_SRC_CLASS(type);
  source->start = start;
  source->stop = stop;
  source->get_size = get_size;
  source->is_seekable = is_seekable;
  source->fill = fill;
}

void quorvia_media_source_init(QuorviaMediaSource* self) {
  new (&self->state) SourceState();
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
}
// NOLINTEND(readability-identifier-naming)

gboolean register_elements(GstPlugin* plugin) {
  return gst_element_register(plugin, "quorviamediasrc", GST_RANK_PRIMARY,
                              quorvia_media_source_get_type());
}

}  // namespace

// The file must be named libgstquorviamedia.so: GStreamer finds this description by that name.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quorviamedia,
                  "The Quorvia player's cached media", register_elements, "0.1.0", "Proprietary",
                  "quorvia", "Quorvia")
