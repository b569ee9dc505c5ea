#pragma once

#include <wrl/client.h>

namespace quorvia::platform {

// Takes over a reference the caller owns already (a new object's first one, or one a function
// handed out). Not ComPtr::Attach: mingw-w64's adds a reference of its own, unlike WRL's, so
// the object would never be freed.
template <typename Interface>
Microsoft::WRL::ComPtr<Interface> adopt(Interface* owned) {
  Microsoft::WRL::ComPtr<Interface> pointer;
  *pointer.GetAddressOf() = owned;
  return pointer;
}

}  // namespace quorvia::platform
