/*
 * Keeps the values the host sets on a web view and tells the engine about most changes as named
 * states. Nearly every method runs the same course: ask the view whether it is usable, check the
 * arguments, store the value, then send it, so a refused call leaves both the kept value and the
 * engine as they were. Getters answer from the kept values without asking the engine. Nothing is
 * sent until created() has run, which the environment calls once the engine has confirmed the
 * controller. Close goes its own way, because it has to succeed again on a view already closed.
 */
#include "controller.hpp"

namespace standin {

// The channels go out as four separate numbers from 0 to 255, so opaque white is 255 under each
// key. The starting background and later changes both pass through here and so have the same form.
json color_json(COREWEBVIEW2_COLOR color) {
  return {{"a", color.A}, {"r", color.R}, {"g", color.G}, {"b", color.B}};
}

// Only stores its arguments: the engine has not yet answered for this controller, so sending is
// left to created(). The parent window is checked by the environment beforehand, not here.
Controller::Controller(std::shared_ptr<View> view, ComPtr<WebView> web_view, HWND parent,
                       COREWEBVIEW2_COLOR background)
    : view_(std::move(view)),
      web_view_(std::move(web_view)),
      parent_(parent),
      background_(background) {}

// The last reference to a controller gone, WebView2 closes its web view.
Controller::~Controller() { web_view_->close(); }

// Sends only what the engine cannot know yet. Visibility and the empty starting bounds already
// went with the `create_controller` request, and the zoom and scale are sent only once the host
// puts them.
void Controller::created() {
  web_view_->attach();
  view_->state("background", color_json(background_));
  view_->state("settings", web_view_->settings().values());
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
  // Asked before the pointer is looked at, here and in the other getters, so a view that is not
  // usable answers with its own failure even when the out pointer is null.
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (visible == nullptr) return E_POINTER;
  *visible = visible_ ? TRUE : FALSE;
  return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL visible) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // Any non-zero BOOL counts as true. A host that puts 5 reads back TRUE (1), and the engine gets
  // a JSON boolean, not a number.
  visible_ = visible != FALSE;
  view_->state("visible", visible_);
  return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (bounds == nullptr) return E_POINTER;
  *bounds = bounds_;
  return S_OK;
}

HRESULT Controller::put_Bounds(RECT bounds) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  bounds_ = bounds;
  send_bounds();
  return S_OK;
}

// Turns the edges of the rectangle into a position and a size: left 10, top 20, right 110, bottom
// 70 becomes x 10, y 20, width 100, height 50.
void Controller::send_bounds() const {
  view_->state("bounds", {{"x", bounds_.left},
                          {"y", bounds_.top},
                          {"width", bounds_.right - bounds_.left},
                          {"height", bounds_.bottom - bounds_.top}});
}

HRESULT Controller::get_ZoomFactor(double* zoom) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (zoom == nullptr) return E_POINTER;
  *zoom = zoom_;
  return S_OK;
}

HRESULT Controller::put_ZoomFactor(double zoom) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // Written as a negation so that NaN is refused too: every comparison with NaN is false, and
  // `zoom <= 0` would let it through.
  if (!(zoom > 0)) return E_INVALIDARG;
  zoom_ = zoom;
  view_->state("zoomFactor", zoom_);
  return S_OK;
}

HRESULT Controller::add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                          EventRegistrationToken* token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // The list gives out the token; it answers E_POINTER for a null token and E_INVALIDARG for a
  // null handler.
  return zoom_factor_changed_.add(handler, token);
}

HRESULT Controller::remove_ZoomFactorChanged(EventRegistrationToken token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return zoom_factor_changed_.remove(token);
}

HRESULT Controller::SetBoundsAndZoomFactor(RECT bounds, double zoom) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (!(zoom > 0)) return E_INVALIDARG;  // neither is changed
  // Both values are stored before either is sent. The engine still gets them as two states, bounds
  // first and zoom second, not as one.
  bounds_ = bounds;
  zoom_ = zoom;
  send_bounds();
  view_->state("zoomFactor", zoom_);
  return S_OK;
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // The range check works because the three reasons are consecutive values, with PROGRAMMATIC the
  // lowest and PREVIOUS the highest.
  if (reason < COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC ||
      reason > COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS) {
    return E_INVALIDARG;
  }
  // A request rather than a kept value: nothing is stored, so repeating the same reason sends it
  // again.
  view_->state("moveFocus", static_cast<int>(reason));
  return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return S_OK;  // nothing of the engine's is placed on the screen by the parent's position
}

// Closing twice is no fault; the web view and its settings answer
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE) from now on.
HRESULT Controller::Close() {
  // Checks the thread alone. Asking the view whether it is usable, as the other methods do, would
  // make a second Close fail.
  if (const HRESULT usable = on_thread(view_->session->thread()); FAILED(usable)) return usable;
  web_view_->close();
  // The lists hold references to the host's handlers. Dropping them here also breaks the cycle
  // that arises when a handler itself holds this controller.
  zoom_factor_changed_.clear();
  rasterization_scale_changed_.clear();
  return S_OK;
}

// Hands out the same web view on each call, with a reference added for the caller, who has to
// release it.
HRESULT Controller::get_CoreWebView2(ICoreWebView2** web_view) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (web_view == nullptr) return E_POINTER;
  *web_view = web_view_.Get();
  (*web_view)->AddRef();
  return S_OK;
}

HRESULT Controller::get_ParentWindow(HWND* parent) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (parent == nullptr) return E_POINTER;
  *parent = parent_;
  return S_OK;
}

HRESULT Controller::put_ParentWindow(HWND parent) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // HWND_MESSAGE is a special value for message-only windows, not the handle of an existing one,
  // so it is let through before IsWindow is asked. A null parent fails IsWindow and is refused.
  if (parent != HWND_MESSAGE && !IsWindow(parent)) return E_INVALIDARG;
  // Kept for get_ParentWindow only; the engine is not told of the new parent.
  parent_ = parent;
  return S_OK;
}

HRESULT Controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (color == nullptr) return E_POINTER;
  *color = background_;
  return S_OK;
}

// Opaque or transparent only: semi-transparent colours are E_INVALIDARG.
HRESULT Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // Alpha 0 and 255 pass, while 128, for example, is refused and the previous background stays in
  // force.
  if (color.A != 0 && color.A != 255) return E_INVALIDARG;
  background_ = color;
  view_->state("background", color_json(background_));
  return S_OK;
}

HRESULT Controller::get_RasterizationScale(double* scale) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (scale == nullptr) return E_POINTER;
  *scale = rasterization_scale_;
  return S_OK;
}

HRESULT Controller::put_RasterizationScale(double scale) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // Refuses zero, negative values and NaN, by the same negated test as the zoom.
  if (!(scale > 0)) return E_INVALIDARG;
  rasterization_scale_ = scale;
  view_->state("rasterizationScale", scale);
  return S_OK;
}

HRESULT Controller::get_ShouldDetectMonitorScaleChanges(BOOL* detect) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (detect == nullptr) return E_POINTER;
  *detect = detect_monitor_scale_ ? TRUE : FALSE;
  return S_OK;
}

HRESULT Controller::put_ShouldDetectMonitorScaleChanges(BOOL detect) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // Only remembered: no state is sent, and the rasterization scale stays what the host last put.
  detect_monitor_scale_ = detect != FALSE;
  return S_OK;
}

HRESULT Controller::add_RasterizationScaleChanged(
    ICoreWebView2RasterizationScaleChangedEventHandler* handler, EventRegistrationToken* token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return rasterization_scale_changed_.add(handler, token);
}

HRESULT Controller::remove_RasterizationScaleChanged(EventRegistrationToken token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return rasterization_scale_changed_.remove(token);
}

HRESULT Controller::get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (mode == nullptr) return E_POINTER;
  *mode = bounds_mode_;
  return S_OK;
}

HRESULT Controller::put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (mode != COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS &&
      mode != COREWEBVIEW2_BOUNDS_MODE_USE_RASTERIZATION_SCALE) {
    return E_INVALIDARG;
  }
  // Changing the mode neither sends anything nor recalculates the kept bounds, which go to the
  // engine as the host gave them.
  bounds_mode_ = mode;
  return S_OK;
}

HRESULT Controller::get_AllowExternalDrop(BOOL* allow) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (allow == nullptr) return E_POINTER;
  *allow = allow_external_drop_ ? TRUE : FALSE;
  return S_OK;
}

HRESULT Controller::put_AllowExternalDrop(BOOL allow) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  allow_external_drop_ = allow != FALSE;
  view_->state("allowExternalDrop", allow_external_drop_);
  return S_OK;
}

}  // namespace standin
