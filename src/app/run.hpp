#pragma once

namespace quorvia::app {

// The host's start-up: builds the configuration on a start-up thread, opens window "main"
// with the page, runs the setup step and the event loop. Returns the process's exit status.
int run();

}  // namespace quorvia::app
