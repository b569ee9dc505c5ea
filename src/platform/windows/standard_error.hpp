#pragma once

#include "app/failure_report.hpp"

namespace quorvia::platform {

// What this process's standard error handle leads to (GetStdHandle and GetFileType).
app::ErrorStream standard_error_stream();

}  // namespace quorvia::platform
