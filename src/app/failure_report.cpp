/*
 * Sorts the kinds of error stream into those that carry a failure's text to a reader and those
 * that need a window.
 */
#include "app/failure_report.hpp"

namespace quorvia::app {

bool failure_needs_a_window(ErrorStream stream) {
  switch (stream) {
    case ErrorStream::pipe:
    case ErrorStream::file:
    case ErrorStream::terminal:
      return false;
    case ErrorStream::none:
    case ErrorStream::other:
      return true;
  }
  // Reached only by a value outside the enumerators, which then gets a window.
  return true;
}

}  // namespace quorvia::app
