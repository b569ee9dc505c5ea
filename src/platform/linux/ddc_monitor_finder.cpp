/*
 * Finds the physical monitors behind a window by comparing EDIDs from two sides: those X reports
 * for the window's outputs and those libddcutil reads from the displays it detects. The X side
 * runs when an opener is requested, and its result travels inside the opener as plain bytes.
 * Running the opener takes the bus lock, loads the library if needed, detects displays and opens
 * the matching ones. Each opened monitor shares the session that holds the lock and the display
 * list, so the next opener waits until the last of them is destroyed.
 */
#include "platform/linux/ddc_monitor_finder.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <ddcutil_c_api.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "brightness/monitor_matching.hpp"
#include "common/bytes.hpp"

namespace quorvia::platform {
namespace {

constexpr DDCA_Vcp_Feature_Code kBrightness = 0x10;

// XRandR replies have release functions of their own; as unique_ptr deleters they run on every way
// out and are not called for null.
struct ScreenResourcesFree {
  void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct CrtcInfoFree {
  void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};
struct XFreeBytes {
  void operator()(unsigned char* data) const { XFree(data); }
};

// Returns the output's raw EDID, or empty bytes when the output has none or the request fails. The
// length is counted in 32-bit units, so 256 asks for at most 1024 bytes.
Bytes output_edid(Display* display, RROutput output, Atom edid_atom) {
  unsigned char* raw = nullptr;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  if (XRRGetOutputProperty(display, output, edid_atom, 0, 256, False, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &raw) != Success) {
    return {};
  }
  // Owned before the checks below, so that a reply of the wrong kind is freed too.
  std::unique_ptr<unsigned char, XFreeBytes> data(raw);
  // A missing property still answers Success, with type None and no data. Format 8 means that
  // `count` is a number of bytes, which the copy below relies on.
  if (type != XA_INTEGER || format != 8 || data == nullptr) return {};
  return Bytes(data.get(), data.get() + count);
}

// The EDIDs of the video outputs that scan out the monitor the window is on (several when
// mirrored); empty when that cannot be told.
std::vector<Bytes> window_edids(Window& window) {
  auto* gtk_window = static_cast<GtkWindow*>(window.native_handle());
  // Every early return from here on gives an empty list, which means that the monitor is unknown.
  if (gtk_window == nullptr) return {};
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(gtk_window));
  if (surface == nullptr) return {};
  GdkDisplay* gdk_display = gdk_window_get_display(surface);
  // The gdk_x11 calls below are valid only on an X11 display; under Wayland the search ends here.
  if (!GDK_IS_X11_DISPLAY(gdk_display)) return {};
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_display, surface);
  if (monitor == nullptr) return {};
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  // GDK gives the geometry in scaled units while XRandR counts device pixels. At scale 2 an area
  // of 1920x1080 at x 1920 is compared as 3840x2160 at x 3840.
  const int scale = gdk_monitor_get_scale_factor(monitor);

  Display* display = gdk_x11_display_get_xdisplay(gdk_display);
  int event_base = 0;
  int error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return {};
  // True asks for the atom only if it already exists. None then means that no output can carry the
  // property.
  const Atom edid_atom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
  if (edid_atom == None) return {};

  std::vector<Bytes> edids;
  // An output or CRTC may vanish between two requests, and the X error would by default end the
  // process. The push comes after the last early return, so the single pop below always balances
  // it.
  gdk_x11_display_error_trap_push(gdk_display);
  std::unique_ptr<XRRScreenResources, ScreenResourcesFree> resources(
      XRRGetScreenResourcesCurrent(display, gdk_x11_window_get_xid(surface)));
  for (int c = 0; resources && c < resources->ncrtc; ++c) {
    std::unique_ptr<XRRCrtcInfo, CrtcInfoFree> crtc(
        XRRGetCrtcInfo(display, resources.get(), resources->crtcs[c]));
    // A CRTC is matched by its exact position and size. Mirrored outputs can share one CRTC or sit
    // on several with the same area, so the search goes on after a match.
    if (!crtc || crtc->x != area.x * scale || crtc->y != area.y * scale ||
        static_cast<int>(crtc->width) != area.width * scale ||
        static_cast<int>(crtc->height) != area.height * scale) {
      continue;
    }
    for (int o = 0; o < crtc->noutput; ++o) {
      Bytes edid = output_edid(display, crtc->outputs[o], edid_atom);
      // Drops empty and cut-off replies, which cannot identify a monitor.
      if (edid.size() >= brightness::kEdidBlockSize) edids.push_back(std::move(edid));
    }
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return edids;
}

// libddcutil, loaded on first use by a worker thread. Linked in, its load-time notices would land
// on the standard output of every process of ours, and that is quorvia-bridge's reply channel.
// Never unloaded: the library runs threads of its own.
struct DdcApi {
  // Returns an object even on failure, with `ok` left false. The bus keeps that object, so a
  // missing library is not looked for again.
  static std::unique_ptr<DdcApi> load() {
    auto api = std::make_unique<DdcApi>();
    void* library = dlopen("libddcutil.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return api;
    // Casts the symbol to the type of the pointer it fills, which comes from the library's header,
    // so the two cannot drift apart here.
    auto bind = [library](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      return function != nullptr;
    };
    // The chain stops at the first missing symbol and leaves the later pointers null; call through
    // them only when `ok` is true.
    api->ok = bind(api->set_fout, "ddca_set_fout") &&
              bind(api->get_display_info_list2, "ddca_get_display_info_list2") &&
              bind(api->free_display_info_list, "ddca_free_display_info_list") &&
              bind(api->open_display2, "ddca_open_display2") &&
              bind(api->close_display, "ddca_close_display") &&
              bind(api->get_non_table_vcp_value, "ddca_get_non_table_vcp_value") &&
              bind(api->set_non_table_vcp_value, "ddca_set_non_table_vcp_value");
    return api;
  }

  bool ok = false;
  decltype(&ddca_set_fout) set_fout = nullptr;
  decltype(&ddca_get_display_info_list2) get_display_info_list2 = nullptr;
  decltype(&ddca_free_display_info_list) free_display_info_list = nullptr;
  decltype(&ddca_open_display2) open_display2 = nullptr;
  decltype(&ddca_close_display) close_display = nullptr;
  decltype(&ddca_get_non_table_vcp_value) get_non_table_vcp_value = nullptr;
  decltype(&ddca_set_non_table_vcp_value) set_non_table_vcp_value = nullptr;
};

}  // namespace

// One worker at a time talks DDC/CI; the library is loaded by the first one.
struct DdcMonitorFinder::Bus {
  std::mutex mutex;
  // Read and set only with `mutex` held; null until the first session asks for it.
  std::unique_ptr<DdcApi> api;
};

namespace {

// Holds the bus and the detected displays for as long as any opened monitor lives.
class DdcSession {
 public:
  // Blocks until the previous session is gone. `bus_` must stay declared before `lock_`: the lock
  // is taken through it and released before the bus can be freed. A std::mutex must be unlocked by
  // the thread that locked it, so the last owner of the session has to let go on the thread that
  // created it.
  explicit DdcSession(std::shared_ptr<DdcMonitorFinder::Bus> bus)
      : bus_(std::move(bus)), lock_(bus_->mutex) {}
  ~DdcSession() {
    // Runs before the members are destroyed, so the list is freed with the bus still locked.
    if (displays_ != nullptr) bus_->api->free_display_info_list(displays_);
  }
  DdcSession(const DdcSession&) = delete;
  DdcSession& operator=(const DdcSession&) = delete;

  const DdcApi& api() {
    if (!bus_->api) bus_->api = DdcApi::load();
    return *bus_->api;
  }
  void keep(DDCA_Display_Info_List* displays) { displays_ = displays; }

 private:
  std::shared_ptr<DdcMonitorFinder::Bus> bus_;
  std::unique_lock<std::mutex> lock_;
  DDCA_Display_Info_List* displays_ = nullptr;  // freed with the library's own call
};

class DdcMonitor final : public PhysicalMonitor {
 public:
  // `session_` is declared first because `api_` is taken from it. The reference stays valid as
  // long as the session keeps the bus alive.
  DdcMonitor(std::shared_ptr<DdcSession> session, DDCA_Display_Handle handle)
      : session_(std::move(session)), api_(session_->api()), handle_(handle) {}
  // The handle is closed while `session_` is still held, hence before the list can be freed or the
  // lock released.
  ~DdcMonitor() override { api_.close_display(handle_); }
  DdcMonitor(const DdcMonitor&) = delete;
  DdcMonitor& operator=(const DdcMonitor&) = delete;

  // libddcutil's brightness runs from 0 to the maximum the monitor reports.
  std::optional<BrightnessRange> brightness_range() override {
    // The maximum arrives as two bytes: mh 1 and ml 44 give 1 * 256 + 44 = 300. A failed read
    // gives no range.
    DDCA_Non_Table_Vcp_Value value{};
    if (api_.get_non_table_vcp_value(handle_, kBrightness, &value) != 0) return std::nullopt;
    return BrightnessRange{0, static_cast<std::uint32_t>(value.mh << 8 | value.ml)};
  }

  bool set_brightness(std::uint32_t value) override {
    // Splits the value the opposite way: 300 is sent as high byte 1 and low byte 44.
    return api_.set_non_table_vcp_value(handle_, kBrightness,
                                        static_cast<std::uint8_t>((value >> 8) & 0xff),
                                        static_cast<std::uint8_t>(value & 0xff)) == 0;
  }

 private:
  std::shared_ptr<DdcSession> session_;  // keeps the bus and the display list past the close
  const DdcApi& api_;
  DDCA_Display_Handle handle_;
};

MonitorList open_ddc_monitors(std::shared_ptr<DdcMonitorFinder::Bus> bus,
                              const std::vector<Bytes>& wanted) {
  // Created before anything touches the library, since it takes the lock. On an early return it is
  // the only owner, so the lock is released at once.
  auto session = std::make_shared<DdcSession>(std::move(bus));
  const DdcApi& api = session->api();
  if (!api.ok) return {};
  // Normal messages of the library would go to stdout; this thread has nothing to say there.
  api.set_fout(nullptr);
  DDCA_Display_Info_List* displays = nullptr;
  // False leaves out displays that were detected but do not work over DDC/CI.
  if (api.get_display_info_list2(false, &displays) != 0 || displays == nullptr) return {};
  // Handed over right away, so that every later return frees the list.
  session->keep(displays);

  std::vector<Bytes> ddc_edids;
  // Adds one entry per display without skipping any, because the indexes returned by the matching
  // are used on `displays->info` as well.
  for (int i = 0; i < displays->ct; ++i) {
    const auto& edid = displays->info[i].edid_bytes;
    ddc_edids.emplace_back(std::begin(edid), std::end(edid));
  }
  MonitorList monitors;
  for (std::size_t index : brightness::monitors_showing_window(wanted, ddc_edids)) {
    DDCA_Display_Handle handle = nullptr;
    // A display that cannot be opened is left out and the others are still returned. If none
    // opens, the session ends with this function.
    if (api.open_display2(displays->info[index].dref, /*wait=*/false, &handle) != 0) continue;
    monitors.push_back(std::make_unique<DdcMonitor>(session, handle));
  }
  return monitors;
}

}  // namespace

DdcMonitorFinder::DdcMonitorFinder() : bus_(std::make_shared<Bus>()) {}

MonitorOpener DdcMonitorFinder::monitors_showing(Window& window) {
  // The captures are filled in now, on the caller's thread. The opener keeps only the EDIDs and a
  // share of the bus, so it does not touch the window later.
  return [bus = bus_, wanted = window_edids(window)] { return open_ddc_monitors(bus, wanted); };
}

}  // namespace quorvia::platform
