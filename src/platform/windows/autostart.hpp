#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvia::platform {

// The running executable's full path; nullopt when the system cannot give it.
std::optional<std::wstring> running_executable_path();

// The data of the auto-start value: the path between double quotation marks, no arguments.
// Nullopt for an empty path or one that is not valid UTF-16 (an unpaired surrogate).
std::optional<std::wstring> run_value_data(std::wstring_view executable_path);

// Writes "Quorvia" under the current user's Run key, so the executable starts at sign-in. It is
// rewritten at every start and so follows the executable when it moves. False when nothing was
// written.
bool register_run_value();

}  // namespace quorvia::platform
