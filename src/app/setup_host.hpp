#pragma once

#include "platform/host_events.hpp"
#include "platform/host_integration.hpp"
#include "platform/shell.hpp"

namespace quorvia::app {

// Runs once on the main thread after window "main" exists and before the page's first command
// is served. Every step is best-effort; none stops the next. `events` reach the page.
void setup_host(platform::Shell& shell, platform::HostIntegration& os,
                platform::HostEvents& events);

}  // namespace quorvia::app
