#pragma once

#include <memory>
#include <string_view>

#include "common/text_sink.hpp"
#include "log/log.hpp"
#include "platform/host_platform.hpp"

namespace quorvia::app {

// The program's log in this user's log folder (see log::log_folder), over the platform's files.
// Without such a folder the host's lines still reach `standard_error`, which is told so once.
std::unique_ptr<log::Log> open_program_log(platform::HostPlatform& os, std::string_view identifier,
                                           TextSink& standard_error);

}  // namespace quorvia::app
