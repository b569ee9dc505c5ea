#pragma once

#include <cstdint>
#include <memory>

#include "session.hpp"

namespace standin {

// The HRESULT of an engine's answer (`hr`, a signed 32-bit integer); null, the answer that never
// came because the connection ended: HRESULT_FROM_WIN32(ERROR_INVALID_STATE).
inline HRESULT hresult_of(const json& answer) {
  if (answer.is_null()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  const auto hr = answer.find("hr");
  if (hr == answer.end() || !hr->is_number_integer()) return E_FAIL;
  return static_cast<HRESULT>(static_cast<std::int32_t>(hr->get<std::int64_t>()));
}

// What a controller, its web view and its settings share: the session and the controller's
// id, and whether the controller was closed.
struct View {
  std::shared_ptr<Session> session;
  int controller = 0;
  bool closed = false;

  // RPC_E_WRONG_THREAD off the environment's thread; HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
  // once closed or once the browser process has gone; else S_OK.
  HRESULT usable() const {
    if (const HRESULT result = session->usable(); FAILED(result)) return result;
    return closed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  // Sends an op of this controller.
  void send(json op) const {
    if (closed) return;
    op["controller"] = controller;
    session->send(op);
  }
  // Tells the engine a value the host set, for the tests to read.
  void state(const char* key, json value) const {
    send({{"op", "state"}, {"key", key}, {"value", std::move(value)}});
  }
};

}  // namespace standin
