/*
 * Wraps a MediaBody in a GObject type derived from GInputStream, so that GIO's read and close
 * calls reach the C++ body. media_body_stream creates the object and moves the body in; read_piece
 * then serves pieces until the body returns 0, close_body drops the body early, and finalize
 * destroys what is left. GObject runs no C++ constructors or destructors, so the member is built
 * and destroyed by hand.
 */
#include "platform/linux/media_body_stream.hpp"

#include <algorithm>
#include <new>
#include <span>
#include <utility>

namespace {

struct QuorviaMediaBodyStream {
  GInputStream parent;
  std::unique_ptr<quorvia::app::MediaBody> body;  // built in _init, destroyed in finalize
};

struct QuorviaMediaBodyStreamClass {
  GInputStreamClass parent_class;
};

// G_DEFINE_TYPE wants the type's functions by these names.
// NOLINTBEGIN(readability-identifier-naming)
G_DEFINE_TYPE(QuorviaMediaBodyStream, quorvia_media_body_stream, G_TYPE_INPUT_STREAM)

QuorviaMediaBodyStream* as_media_stream(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, quorvia_media_body_stream_get_type(),
                                    QuorviaMediaBodyStream);
}

gssize read_piece(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                  GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  auto& body = as_media_stream(stream)->body;
  // A stream without a body reads as ended: 0 is the end, -1 an error.
  if (!body) return 0;
  // Capped so that the byte count fits the signed return value.
  const auto size = static_cast<std::size_t>(std::min<gsize>(count, G_MAXSSIZE));
  const quorvia::Result<std::size_t> read =
      body->read(std::span(static_cast<std::uint8_t*>(buffer), size));
  if (!read) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, read.error().c_str());
    return -1;
  }
  return static_cast<gssize>(read.value());
}

gboolean close_body(GInputStream* stream, GCancellable*, GError**) {
  // reset leaves a live, null unique_ptr, so the destructor call in finalize stays valid after a
  // close.
  as_media_stream(stream)->body.reset();
  return TRUE;
}

void finalize(GObject* object) {
  as_media_stream(object)->body.~unique_ptr();
  G_OBJECT_CLASS(quorvia_media_body_stream_parent_class)->finalize(object);
}

void quorvia_media_body_stream_class_init(QuorviaMediaBodyStreamClass* type) {
  G_OBJECT_CLASS(type)->finalize = finalize;
  G_INPUT_STREAM_CLASS(type)->read_fn = read_piece;
  G_INPUT_STREAM_CLASS(type)->close_fn = close_body;
}

void quorvia_media_body_stream_init(QuorviaMediaBodyStream* self) {
  // media_body_stream assigns to this member later, which needs a constructed unique_ptr to move
  // into.
  new (&self->body) std::unique_ptr<quorvia::app::MediaBody>();
}
// NOLINTEND(readability-identifier-naming)

}  // namespace

namespace quorvia::platform {

GObjectPtr<GInputStream> media_body_stream(std::unique_ptr<app::MediaBody> body) {
  auto* stream = as_media_stream(g_object_new(quorvia_media_body_stream_get_type(), nullptr));
  stream->body = std::move(body);
  return GObjectPtr<GInputStream>(G_INPUT_STREAM(stream));
}

}  // namespace quorvia::platform
