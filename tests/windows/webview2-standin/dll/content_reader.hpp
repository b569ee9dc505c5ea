#pragma once

#include <windows.h>

#include <objidl.h>
#include <wrl/client.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace standin {

// Reads the content streams of the host's responses as WebView2 does: on one thread of its own
// for every response (a stream that blocks holds up the others), each stream rewound first and
// then read to its end in pieces. Each piece goes to the engine as it is read (`respond_body`),
// then the end (`respond_end`, with the failure if a call of the stream failed). The streams
// are called directly from that thread, not through a proxy: a stream must be agile.
class ContentReader {
 public:
  using Send = std::function<void(const nlohmann::json& op)>;

  explicit ContentReader(Send send);
  // Stops between pieces; responses not read by then are dropped.
  ~ContentReader();
  ContentReader(const ContentReader&) = delete;
  ContentReader& operator=(const ContentReader&) = delete;

  // Queues the content of a response already announced with `respond`; null: no content.
  void read(int request, Microsoft::WRL::ComPtr<IStream> content);

 private:
  struct Job {
    int request = 0;
    Microsoft::WRL::ComPtr<IStream> content;
  };

  void run();
  HRESULT send_pieces(const Job& job);

  Send send_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is in place
};

}  // namespace standin
