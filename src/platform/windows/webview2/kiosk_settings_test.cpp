/*
 * Checks which flags apply_kiosk_settings puts, and on which versions of the settings interface.
 * FakeSettings plays the runtime: its version limits what QueryInterface grants, and each flag put
 * lands in a map under its name. A flag missing from the map was left at its default, which is how
 * the tests tell a setting switched off from one not touched.
 */
#include "platform/windows/webview2/kiosk_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quorvia::platform::webview2 {
namespace {

// The settings object of a runtime that offers the interfaces up to ICoreWebView2Settings
// `version`; it records every flag put.
class FakeSettings final : public ICoreWebView2Settings6 {
 public:
  explicit FakeSettings(int version) : version_(version) {}

  std::map<std::string, BOOL> put;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    // The position in the array is the version of the interface, with IUnknown at 0 and the
    // unnumbered settings interface at 1. With version 4 the loop grants positions 0 to 4 and
    // refuses the interfaces 5 and 6. The second bound keeps a larger version inside the array.
    const IID* offered[] = {&IID_IUnknown,
                            &IID_ICoreWebView2Settings,
                            &IID_ICoreWebView2Settings2,
                            &IID_ICoreWebView2Settings3,
                            &IID_ICoreWebView2Settings4,
                            &IID_ICoreWebView2Settings5,
                            &IID_ICoreWebView2Settings6};
    for (int level = 0; level <= version_ && level < 7; ++level) {
      if (IsEqualIID(id, *offered[level])) {
        *object = static_cast<ICoreWebView2Settings6*>(this);
        return S_OK;  // the test holds the object: no counting
      }
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

// Makes the getter and setter of one flag, with the flag's name as its key in the map. A flag
// reads as TRUE until it has been put.
#define QUORVIA_FAKE_FLAG(Name)                                \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { \
    *value = put.count(#Name) != 0 ? put[#Name] : TRUE;        \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {  \
    put[#Name] = value;                                        \
    return S_OK;                                               \
  }
  QUORVIA_FAKE_FLAG(IsScriptEnabled)
  QUORVIA_FAKE_FLAG(IsWebMessageEnabled)
  QUORVIA_FAKE_FLAG(AreDefaultScriptDialogsEnabled)
  QUORVIA_FAKE_FLAG(IsStatusBarEnabled)
  QUORVIA_FAKE_FLAG(AreDevToolsEnabled)
  QUORVIA_FAKE_FLAG(AreDefaultContextMenusEnabled)
  QUORVIA_FAKE_FLAG(AreHostObjectsAllowed)
  QUORVIA_FAKE_FLAG(IsZoomControlEnabled)
  QUORVIA_FAKE_FLAG(IsBuiltInErrorPageEnabled)
  QUORVIA_FAKE_FLAG(AreBrowserAcceleratorKeysEnabled)
  QUORVIA_FAKE_FLAG(IsPasswordAutosaveEnabled)
  QUORVIA_FAKE_FLAG(IsGeneralAutofillEnabled)
  QUORVIA_FAKE_FLAG(IsPinchZoomEnabled)
  QUORVIA_FAKE_FLAG(IsSwipeNavigationEnabled)
#undef QUORVIA_FAKE_FLAG

  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
    *value = nullptr;
    return E_NOTIMPL;
  }
  // The interface demands these two methods, but they are no flags and leave no trace in the map.
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override { return E_NOTIMPL; }

 private:
  int version_;
};

TEST(KioskSettingsTest, SwitchesOffTheEnginesOwnUserInterface) {
  FakeSettings settings(6);
  apply_kiosk_settings(&settings, false);
  // The whole map is compared, so a flag put in excess fails the test just as a missing or wrong
  // one does.
  const std::map<std::string, BOOL> expected = {
      {"AreDevToolsEnabled", FALSE},
      {"AreDefaultContextMenusEnabled", FALSE},
      {"IsStatusBarEnabled", FALSE},
      {"IsZoomControlEnabled", FALSE},
      {"AreHostObjectsAllowed", FALSE},
      {"IsWebMessageEnabled", TRUE},
      {"AreBrowserAcceleratorKeysEnabled", FALSE},
      {"IsPinchZoomEnabled", FALSE},
      {"IsSwipeNavigationEnabled", FALSE},
  };
  EXPECT_EQ(settings.put, expected);
}

TEST(KioskSettingsTest, ZoomKeysFollowTheWindowRecord) {
  FakeSettings settings(6);
  apply_kiosk_settings(&settings, true);
  // Only the zoom control follows the argument: pinch zoom stays off even when the zoom keys are
  // allowed.
  EXPECT_EQ(settings.put["IsZoomControlEnabled"], TRUE);
  EXPECT_EQ(settings.put["IsPinchZoomEnabled"], FALSE);
}

TEST(KioskSettingsTest, AnOlderRuntimeKeepsTheDefaultsOfWhatItDoesNotOffer) {
  FakeSettings settings(4);  // no ICoreWebView2Settings5 or 6
  apply_kiosk_settings(&settings, false);
  // Counted rather than read with [], which would add a FALSE entry for a missing flag and make it
  // look switched off. Version 4 still includes interface 3, so the accelerator keys are put.
  EXPECT_EQ(settings.put.count("AreBrowserAcceleratorKeysEnabled"), 1u);
  EXPECT_EQ(settings.put.count("IsPinchZoomEnabled"), 0u);
  EXPECT_EQ(settings.put.count("IsSwipeNavigationEnabled"), 0u);
  // With nothing beyond the first settings interface, the basic flags must still be put.
  FakeSettings first(1);
  apply_kiosk_settings(&first, false);
  EXPECT_EQ(first.put.count("AreBrowserAcceleratorKeysEnabled"), 0u);
  EXPECT_EQ(first.put["AreDefaultContextMenusEnabled"], FALSE);
}

}  // namespace
}  // namespace quorvia::platform::webview2
