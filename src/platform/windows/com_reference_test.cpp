#include "platform/windows/com_reference.hpp"

#include <windows.h>

#include <gtest/gtest.h>

namespace quorvia::platform {
namespace {

// AddRef and Release answer the count they leave.
ULONG references_of(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

TEST(ComReferenceTest, AdoptTakesOverTheCallersReferenceWithoutAddingOne) {
  IStream* created = nullptr;  // one reference, the caller's
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &created), S_OK);
  Microsoft::WRL::ComPtr<IStream> stream = adopt(created);
  EXPECT_EQ(references_of(stream.Get()), 1u);
  Microsoft::WRL::ComPtr<IStream> second = stream;
  EXPECT_EQ(references_of(stream.Get()), 2u);
}

}  // namespace
}  // namespace quorvia::platform
