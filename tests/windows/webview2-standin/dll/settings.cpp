/*
 * Keeps the host's settings in one JSON object keyed by property name and reports them to the
 * engine. A getter asks the shared View whether it is usable, then reads the object. A setter asks
 * the same, stores the value and calls changed(), which sends the whole object, even when the new
 * value equals the old one.
 */
#include "settings.hpp"

#include "text.hpp"

namespace standin {

// The defaults of WebView2's reference.
Settings::Settings(std::shared_ptr<View> view, std::wstring user_agent)
    : view_(std::move(view)),
      values_{{"IsScriptEnabled", true},
              {"IsWebMessageEnabled", true},
              {"AreDefaultScriptDialogsEnabled", true},
              {"IsStatusBarEnabled", true},
              {"AreDevToolsEnabled", true},
              {"AreDefaultContextMenusEnabled", true},
              {"AreHostObjectsAllowed", true},
              {"IsZoomControlEnabled", true},
              {"IsBuiltInErrorPageEnabled", true},
              {"UserAgent", utf8(user_agent)},
              {"AreBrowserAcceleratorKeysEnabled", true},
              {"IsPasswordAutosaveEnabled", false},
              {"IsGeneralAutofillEnabled", true},
              {"IsPinchZoomEnabled", true},
              {"IsSwipeNavigationEnabled", true},
              {"HiddenPdfToolbarItems", COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE},
              {"IsReputationCheckingRequired", true},
              {"IsNonClientRegionSupportEnabled", false}} {}

HRESULT Settings::get(const char* name, BOOL* value) const {
  // Usability is checked before the pointer, so a call after closing gets the state error even
  // when value is null.
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (value == nullptr) return E_POINTER;
  *value = values_.value(name, false) ? TRUE : FALSE;
  return S_OK;
}

HRESULT Settings::put(const char* name, BOOL value) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // BOOL is an int, and the comparison turns it into a JSON boolean: 5 is stored as true. A stored
  // number would make the bool read in get throw.
  values_[name] = value != FALSE;
  changed();
  return S_OK;
}

HRESULT Settings::get_UserAgent(LPWSTR* value) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // copy_out widens the UTF-8 text and refuses a null pointer itself, so there is no check here.
  return copy_out(values_.value("UserAgent", std::string()), value);
}

HRESULT Settings::put_UserAgent(LPCWSTR value) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // Refused before anything is stored: the old text stays and nothing is sent.
  if (value == nullptr) return E_INVALIDARG;
  values_["UserAgent"] = utf8(value);
  changed();
  return S_OK;
}

HRESULT Settings::get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (value == nullptr) return E_POINTER;
  *value = static_cast<COREWEBVIEW2_PDF_TOOLBAR_ITEMS>(values_.value("HiddenPdfToolbarItems", 0));
  return S_OK;
}

HRESULT Settings::put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // Stored as an int because the getter reads a number and casts it back to the enum.
  values_["HiddenPdfToolbarItems"] = static_cast<int>(value);
  changed();
  return S_OK;
}

}  // namespace standin
