#pragma once

#include <string>
#include <string_view>

#include "app/page_origin.hpp"

namespace quorvia::app {

// Why a shell loads the page again on its own. The page reads it from the address's "recovered"
// parameter: after a hang or a crash it skips the entry that was on screen; after a memory
// recovery it resumes at that entry.
enum class PageRecovery { hang, crash, memory };

// The word the page reads: "hang", "crash" or "memory".
std::string_view recovery_word(PageRecovery reason);

// The page resource at `path` under `origin`, loaded again for `reason`.
std::string recovery_address(const PageOrigin& origin, std::string_view path, PageRecovery reason);

}  // namespace quorvia::app
