#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/ui_thread.hpp"
#include "platform/window.hpp"

namespace quorvia::platform {

// What a web-view shell offers the page protocol: three ways to reach the page, and the way back
// to the thread that runs its loop. Everything the messages mean (sender token, kinds,
// permissions, answers, events) is the protocol's.
class PageTransport {
 public:
  virtual ~PageTransport() = default;

  // A JavaScript function expression that connects the injected script to this shell. The
  // script calls it once with its receiver, `(text) => void`, which takes every text given to
  // deliver_to_page(); it returns the sender, `(text) => Promise<string> | undefined`, which
  // carries one message to the shell. A shell that answers a message directly returns a promise
  // of the answer's text, rejected with an Error whose message is the error text.
  virtual std::string connect_script() const = 0;

  // Runs `script` in the top frame of every new document, before any of the page's scripts.
  virtual void run_at_document_start(const std::string& script) = 0;

  // Hands `text` to the receiver of the current document's injected script.
  virtual void deliver_to_page(const std::string& text) = 0;

  // The shell's UI thread, where messages arrive and answers are given: answers worked out on
  // other threads come back through it. Null for a transport without a loop of its own (tests);
  // slow commands then answer at once.
  virtual std::shared_ptr<UiThread> ui_thread() = 0;
};

// The page protocol as the shell sees it: the shell reports what happens to the page.
class PageEndpoint {
 public:
  // Settles one message directly: with the answer's text, or with the error text. The text is
  // the shell's to keep (it may be large: a stored value's Base64).
  using Reply = std::function<void(Result<std::string> answer)>;

  virtual ~PageEndpoint() = default;

  // Called by the shell before the first document loads; the transport stays in use until
  // detach(). The endpoint injects the page's script through it.
  virtual void attach(PageTransport& transport) = 0;
  virtual void detach() = 0;

  // A message from the page arrived. `caller` is the window showing the page (null when none).
  // With a reply, the answer goes there; without one (the shell cannot answer a message
  // directly), the answer reaches the page through deliver_to_page().
  virtual void message_arrived(std::string_view text, Window* caller, const Reply& reply) = 0;

  // A new document replaced the page: its subscriptions start afresh.
  virtual void document_replaced() = 0;
};

}  // namespace quorvia::platform
