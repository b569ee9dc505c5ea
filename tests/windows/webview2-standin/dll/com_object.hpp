#pragma once

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <utility>

#include "platform/windows/com_reference.hpp"
#include "webview2_not_implemented.hpp"

namespace standin {

using Microsoft::WRL::ComPtr;

// A COM object implementing Interface and every interface it extends: QueryInterface answers
// for that chain (one identity, one reference count); the methods it does not override answer
// E_NOTIMPL (the generated base class).
template <typename Interface>
class ComObject : public generated::InterfaceChain<Interface>::NotImplemented {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (generated::InterfaceChain<Interface>::contains(id)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

using quorvia::platform::adopt;

// A new object, its first reference held by the returned pointer (Release deletes it).
template <typename Object, typename... Args>
ComPtr<Object> make(Args&&... args) {
  return adopt(new Object(std::forward<Args>(args)...));
}

// Hands a reference to the caller through an out parameter (which may be null).
template <typename Interface, typename Object>
HRESULT hand_out(const ComPtr<Object>& object, Interface** out) {
  if (out == nullptr) return E_POINTER;
  *out = object.Get();
  if (*out != nullptr) (*out)->AddRef();
  return S_OK;
}

// Every object belongs to the thread that created its environment, as WebView2's do.
inline HRESULT on_thread(DWORD thread) {
  return GetCurrentThreadId() == thread ? S_OK : RPC_E_WRONG_THREAD;
}

}  // namespace standin
