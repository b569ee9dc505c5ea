/*
 * Pins the retry class of chosen HRESULTs and the wording for a missing runtime, using constant
 * codes so that no WebView2 call is made.
 */
#include "platform/windows/webview2/webview2_errors.hpp"

#include <gtest/gtest.h>

namespace quorvia::platform::webview2 {
namespace {

TEST(WebView2ErrorsTest, OnlyTheLoadersFileNotFoundIsAMissingRuntime) {
  EXPECT_EQ(engine_failure_of(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)),
            app::EngineFailure::runtime_missing);
  EXPECT_NE(environment_failure_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
                .find("the Microsoft Edge WebView2 Runtime is not installed"),
            std::string::npos);
}

TEST(WebView2ErrorsTest, InvalidStateIsNeverRetriedAndEverythingElseIs) {
  EXPECT_EQ(engine_failure_of(HRESULT_FROM_WIN32(ERROR_INVALID_STATE)),
            app::EngineFailure::permanent);
  // Plain COM codes and wrapped Win32 ones are mixed: both must miss the two exact comparisons and
  // fall through to transient.
  for (HRESULT transient : {E_FAIL, E_ABORT, E_OUTOFMEMORY, HRESULT_FROM_WIN32(ERROR_BUSY),
                            HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), RPC_E_DISCONNECTED}) {
    // The streamed value tells which code failed, since the whole loop shares this line.
    EXPECT_EQ(engine_failure_of(transient), app::EngineFailure::transient) << transient;
  }
}

}  // namespace
}  // namespace quorvia::platform::webview2
