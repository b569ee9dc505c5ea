/*
 * Lets a plain function serve as a WebView2 callback object. Each alias at the end binds the
 * template to one handler interface, its id and the arguments of its Invoke; make then wraps a
 * function in a counted object, and WebView2 reaches the function through Invoke. The object lives
 * until its last reference is released, and the function, with all it has captured, lives exactly
 * as long.
 */
#pragma once

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

#include "platform/windows/com_reference.hpp"

namespace quorvia::platform::webview2 {

// One completion or event handler of WebView2: a COM object whose Invoke calls a function.
// (The SDK's own helpers need WRL's implements.h, which mingw-w64 does not have.) The interface
// id is given alongside because mingw's headers attach none to the interfaces.
template <typename Interface, const IID& kInterfaceId, typename... Args>
class ComHandler final : public Interface {
 public:
  using Callback = std::function<HRESULT(Args...)>;

  // The way to get a handler, as the constructor is private. The caller's pointer holds the first
  // reference; WebView2 adds its own if it keeps the handler, so a temporary pointer is enough for
  // a call that registers one.
  static Microsoft::WRL::ComPtr<Interface> make(Callback callback) {
    // COM owns it from here: Release deletes it.
    return adopt<Interface>(new ComHandler(std::move(callback)));
  }

  // Answers only for IUnknown and the one handler interface. The pointer handed out carries a new
  // reference, which the receiver must release; for another id the output is set to null, as COM
  // requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, kInterfaceId)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because references_ is gone after the delete, and because another thread
    // could change it between two reads. The atomic decrement lets just one caller see 0.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // The arguments are passed on as they came: interface pointers are borrowed for the call, so a
  // function that needs one later must take its own reference.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return callback_(args...); }

 private:
  explicit ComHandler(Callback callback) : callback_(std::move(callback)) {}
  // Private, so that a handler cannot be put on the stack or deleted from outside; Release is what
  // ends it.
  ~ComHandler() = default;

  // Starts at 1 for the pointer that new returns, so make does not call AddRef.
  std::atomic<ULONG> references_{1};
  Callback callback_;
};

using EnvironmentCreated =
    ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
               ICoreWebView2Environment*>;
using ControllerCreated = ComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                     IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                     HRESULT, ICoreWebView2Controller*>;
using ScriptAdded = ComHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                               IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                               HRESULT, LPCWSTR>;
using WebMessageReceived = ComHandler<ICoreWebView2WebMessageReceivedEventHandler,
                                      IID_ICoreWebView2WebMessageReceivedEventHandler,
                                      ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using WebResourceRequested =
    ComHandler<ICoreWebView2WebResourceRequestedEventHandler,
               IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
               ICoreWebView2WebResourceRequestedEventArgs*>;
using NewWindowRequested = ComHandler<ICoreWebView2NewWindowRequestedEventHandler,
                                      IID_ICoreWebView2NewWindowRequestedEventHandler,
                                      ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ContentLoading =
    ComHandler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler,
               ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using ProcessFailed =
    ComHandler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
               ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using ProcessExtendedInfosListed =
    ComHandler<ICoreWebView2GetProcessExtendedInfosCompletedHandler,
               IID_ICoreWebView2GetProcessExtendedInfosCompletedHandler, HRESULT,
               ICoreWebView2ProcessExtendedInfoCollection*>;

}  // namespace quorvia::platform::webview2
