/*
 * Maps the typed properties of the WebView2 settings interfaces onto one JSON object. The boolean
 * properties are one-line forwards to a private get and put, which take the property's name as the
 * key; the user agent and the PDF toolbar items have their own code because they are text and a
 * number. The web view that owns the settings reads the same object directly through is(), without
 * the checks a host's call goes through. Both share one View, so closing the controller makes the
 * host's calls here fail too.
 */
#pragma once

#include <memory>
#include <string>

#include "com_object.hpp"
#include "view.hpp"

namespace standin {

// The web view's settings, up to the newest version the SDK knows: kept values, each change
// sent to the engine (`state` key "settings", all of them) so that tests can read them.
class Settings final : public ComObject<ICoreWebView2Settings9> {
 public:
  // The user agent arrives as UTF-16 and is kept as UTF-8, the form JSON text needs. The
  // constructor sends nothing; a setter is what reports the values.
  Settings(std::shared_ptr<View> view, std::wstring user_agent);
  // A reference to the live object, not a snapshot: later puts show through it, and it lasts no
  // longer than the Settings.
  const json& values() const { return values_; }
  // For internal callers: it checks neither thread nor closing, and an unknown name reads as
  // false. The name must be that of a boolean, as the JSON library throws on converting another
  // type. WebView::raise uses it to drop page messages while IsWebMessageEnabled is off.
  bool is(const char* name) const { return values_.value(name, false); }

  // ICoreWebView2Settings
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) override {
    // The key has to be spelled the same in the getter, the setter and the constructor's list. A
    // mistyped one would not fail: reading gives FALSE, and writing adds a new key beside the real
    // one.
    return get("IsScriptEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) override {
    return put("IsScriptEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) override {
    return get("IsWebMessageEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override {
    return put("IsWebMessageEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) override {
    return get("AreDefaultScriptDialogsEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) override {
    return put("AreDefaultScriptDialogsEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) override {
    return get("IsStatusBarEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override {
    return put("IsStatusBarEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) override {
    return get("AreDevToolsEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
    return put("AreDevToolsEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) override {
    return get("AreDefaultContextMenusEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
    return put("AreDefaultContextMenusEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) override {
    return get("AreHostObjectsAllowed", value);
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override {
    return put("AreHostObjectsAllowed", value);
  }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) override {
    return get("IsZoomControlEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override {
    return put("IsZoomControlEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) override {
    return get("IsBuiltInErrorPageEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) override {
    return put("IsBuiltInErrorPageEnabled", value);
  }
  // ICoreWebView2Settings2
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override;
  // Null is E_INVALIDARG; other text replaces the old as it is, without a look at its form.
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override;
  // ICoreWebView2Settings3
  HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* value) override {
    return get("AreBrowserAcceleratorKeysEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
    return put("AreBrowserAcceleratorKeysEnabled", value);
  }
  // ICoreWebView2Settings4
  HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL* value) override {
    return get("IsPasswordAutosaveEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL value) override {
    return put("IsPasswordAutosaveEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL* value) override {
    return get("IsGeneralAutofillEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) override {
    return put("IsGeneralAutofillEnabled", value);
  }
  // ICoreWebView2Settings5
  HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(BOOL* value) override {
    return get("IsPinchZoomEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) override {
    return put("IsPinchZoomEnabled", value);
  }
  // ICoreWebView2Settings6
  HRESULT STDMETHODCALLTYPE get_IsSwipeNavigationEnabled(BOOL* value) override {
    return get("IsSwipeNavigationEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL value) override {
    return put("IsSwipeNavigationEnabled", value);
  }
  // ICoreWebView2Settings7
  HRESULT STDMETHODCALLTYPE
  get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) override;
  // The value is kept as given, with no check that its bits name known items.
  HRESULT STDMETHODCALLTYPE
  put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) override;
  // ICoreWebView2Settings8
  HRESULT STDMETHODCALLTYPE get_IsReputationCheckingRequired(BOOL* value) override {
    return get("IsReputationCheckingRequired", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsReputationCheckingRequired(BOOL value) override {
    return put("IsReputationCheckingRequired", value);
  }
  // ICoreWebView2Settings9
  HRESULT STDMETHODCALLTYPE get_IsNonClientRegionSupportEnabled(BOOL* value) override {
    return get("IsNonClientRegionSupportEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL value) override {
    return put("IsNonClientRegionSupportEnabled", value);
  }

 private:
  // Copies the boolean under name into value as TRUE or FALSE. Fails with the View's error when
  // that is not usable, and with E_POINTER on null.
  HRESULT get(const char* name, BOOL* value) const;
  // Stores first and reports afterwards, so the object sent already holds the new value.
  HRESULT put(const char* name, BOOL value);
  // Const because it alters only the engine's side. The JSON is copied into the message, so later
  // puts do not touch one already made.
  void changed() const { view_->state("settings", values_); }

  // Shared with the controller and the web view; its closed flag is what ends the use of these
  // settings.
  std::shared_ptr<View> view_;
  // Booleans, except for the text UserAgent and the integer HiddenPdfToolbarItems. Getters convert
  // by these types, so a setter must keep to them.
  json values_;
};

}  // namespace standin
