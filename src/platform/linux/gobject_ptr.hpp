#pragma once

#include <glib-object.h>

#include <memory>

namespace quorvia::platform {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

// Owns one reference to a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

// Owns memory that GLib hands over to be released with g_free.
using GCharPtr = std::unique_ptr<char, GFree>;

}  // namespace quorvia::platform
