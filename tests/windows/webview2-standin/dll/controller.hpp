#pragma once

#include <memory>

#include "com_object.hpp"
#include "event_list.hpp"
#include "view.hpp"
#include "web_view.hpp"

namespace standin {

// A controller up to ICoreWebView2Controller4: the web view's place in its parent window
// (kept values, each change told to the engine with `state`), Close, and the web view itself.
class Controller final : public ComObject<ICoreWebView2Controller4> {
 public:
  Controller(std::shared_ptr<View> view, ComPtr<WebView> web_view, HWND parent,
             COREWEBVIEW2_COLOR background);
  ~Controller() override;

  // The engine made it: events flow, and the engine learns the starting values.
  void created();
  // The engine could not make it: nothing to close.
  void abandon() { view_->closed = true; }

  // ICoreWebView2Controller
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override;
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override;
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(
      ICoreWebView2ZoomFactorChangedEventHandler* handler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
  // ICoreWebView2Controller2
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;
  // ICoreWebView2Controller3
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override;
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override;
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* detect) override;
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL detect) override;
  HRESULT STDMETHODCALLTYPE
  add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler* handler,
                                EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) override;
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override;
  // ICoreWebView2Controller4
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* allow) override;
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override;

 private:
  void send_bounds() const;

  std::shared_ptr<View> view_;
  ComPtr<WebView> web_view_;
  HWND parent_;
  COREWEBVIEW2_COLOR background_;
  RECT bounds_{0, 0, 0, 0};  // WebView2 sizes nothing itself: the host puts the bounds
  bool visible_ = true;
  double zoom_ = 1.0;
  double rasterization_scale_ = 1.0;
  bool detect_monitor_scale_ = true;
  COREWEBVIEW2_BOUNDS_MODE bounds_mode_ = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
  bool allow_external_drop_ = true;
  // Raised only when the user changes the zoom or the monitor's scale changes, which do not
  // happen to a stand-in: the handlers are kept, never run.
  EventList<ICoreWebView2ZoomFactorChangedEventHandler> zoom_factor_changed_;
  EventList<ICoreWebView2RasterizationScaleChangedEventHandler> rasterization_scale_changed_;
};

json color_json(COREWEBVIEW2_COLOR color);

}  // namespace standin
