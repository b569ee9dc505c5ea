#pragma once

#include <gio/gio.h>

#include <memory>

#include "app/media_response.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace quorvia::platform {

// A media answer's body as a GInputStream. The engine reads it in pieces, each on a GIO worker
// thread and one at a time, so a stored file never gathers in memory and the UI thread never
// waits for the disk. Closing the stream closes the file.
GObjectPtr<GInputStream> media_body_stream(std::unique_ptr<app::MediaBody> body);

}  // namespace quorvia::platform
