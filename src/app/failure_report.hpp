#pragma once

namespace quorvia::app {

// What the program's standard error stream leads to.
enum class ErrorStream {
  none,      // no stream at all: a GUI program started by a double-click, from a shortcut, ...
  pipe,      // a test, a service wrapper, a shell's redirection
  file,      // a log file
  terminal,  // a console or another character device
  other,     // a handle of a kind nobody reads
};

// Whether a failure that ends the program must also be shown in a window: its text goes to the
// standard error stream, which reaches a person only when something reads it.
bool failure_needs_a_window(ErrorStream stream);

}  // namespace quorvia::app
