/*
 * Routes the page's named commands to the stores, power, display, monitors and log, and turns
 * their results into one answer or error text. call() finds the body in a table and gives it an
 * argument decoder; bodies that take arguments read them one by one and return at the first error,
 * before acting. handle() and answer() both end up in call(). A long Base64 value may instead go
 * to a reader from argument_reader() while its message is still arriving, and the body then finds
 * that reader in the argument's `taken`.
 */
#include "bridge/host_bridge.hpp"

#include <optional>
#include <string>
#include <utility>

#include "bridge/decoded_text.hpp"
#include "bridge/log_entries.hpp"
#include "brightness/brightness.hpp"
#include "display/display_power.hpp"
#include "kiosk/enter_kiosk.hpp"
#include "power/sleep_prevention.hpp"
#include "store/base64.hpp"

namespace quorvia::bridge {
namespace {

using nlohmann::json;

// Turns a null caller into an error, so a body that has passed this check may dereference the
// window.
Result<platform::Window*> calling_window(platform::Window* caller) {
  if (caller == nullptr) return Error{"no window hosts the calling page"};
  return caller;
}

// For operations with nothing to report: success becomes JSON null, failure keeps its error text
// unchanged.
Result<Answer> null_answer(Result<void> done) {
  if (!done) return Error{done.error()};
  return Answer(nullptr);
}

// Three outcomes stay apart: a failed read is an error, an absent value is null, and a present one
// is Base64 text, so bytes 0, 1, 2, 255 answer "AAEC/w==". A present value of zero bytes still
// takes the last path, not the null one.
template <class Value>
Result<Answer> base64_answer(Result<std::optional<Value>> value) {
  if (!value) return Error{value.error()};
  if (!value.value()) return Answer(nullptr);
  return Answer::base64_of(std::move(*value.value()));
}

// The arguments of the two store writes, "key" first. The value stays in the message, or is
// the reader that took it while the message was read.
struct KeyAndData {
  std::string key;
  // A non-null `taken` means a reader holds the value; only otherwise is `text` the one to use.
  Arguments::TextArgument data_base64;
};

// "key" is decoded first, so when both arguments are bad the error names "key".
Result<KeyAndData> key_and_data(const Arguments& args) {
  auto key = args.text("key");
  if (!key) return Error{key.error()};
  auto data = args.text_argument("dataBase64");
  if (!data) return Error{data.error()};
  return KeyAndData{std::move(key).value(), data.value()};
}

// The device token is stored and read as a secret: from then on the log never shows it.
void keep_out_of_the_log(log::Log& log, const Bytes& value) {
  // Passes the raw bytes as a view, without any text conversion. The view points into `value`, so
  // this must run before the value is moved to a store or an answer.
  log.keep_secret(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

// Only argument_reader() hands out readers: pending store values for the saves.
store::PendingValue& pending_value(TextSink& taken) {
  // A cast to a reference throws std::bad_cast on a reader of another type, rather than giving
  // null.
  return dynamic_cast<store::PendingValue&>(taken);
}

}  // namespace

// The size is fixed at 17 here and in the header. With fewer entries than that, the rest would
// have an empty name and a null body, and a command named "" would match one and call through
// null; change the size together with the list.
const std::array<HostBridge::Command, 17> HostBridge::kCommands = {{
    {"enter_kiosk", &HostBridge::enter_kiosk},
    {"set_display_power", &HostBridge::set_display_power},
    {"set_brightness", &HostBridge::set_brightness},
    {"prevent_sleep", &HostBridge::prevent_sleep},
    {"es_modern_standby_only", &HostBridge::es_modern_standby_only},
    {"check_for_update", &HostBridge::check_for_update},
    {"save_to_disk", &HostBridge::save_to_disk},
    {"load_from_disk", &HostBridge::load_from_disk},
    {"guardar_secreto", &HostBridge::guardar_secreto},
    {"leer_secreto", &HostBridge::leer_secreto},
    {"remove_unused_media", &HostBridge::remove_unused_media},
    {"write_log", &HostBridge::write_log},
    {"partial_media", &HostBridge::partial_media},
    {"begin_partial_media", &HostBridge::begin_partial_media},
    {"append_partial_media", &HostBridge::append_partial_media},
    {"complete_partial_media", &HostBridge::complete_partial_media},
    {"discard_partial_media", &HostBridge::discard_partial_media},
}};

// Only references are kept, so each of these objects must outlive the bridge.
HostBridge::HostBridge(store::ContentStore& content, store::PartialMedia& partials,
                       store::SecretStore& secrets, platform::PowerManagement& power,
                       platform::DisplayControl& display, platform::MonitorFinder& monitors,
                       log::Log& log)
    : content_(content),
      partials_(partials),
      secrets_(secrets),
      power_(power),
      display_(display),
      monitors_(monitors),
      log_(log) {}

CommandOutcome HostBridge::call(std::string_view command, const json& args, LongValues long_values,
                                platform::Window* caller) {
  for (const Command& entry : kCommands) {
    if (entry.name == command) {
      // The Arguments object is a temporary that ends with this statement. A body may use it
      // freely while it runs, but a slow part it returns must not refer to it.
      return (this->*entry.body)(Arguments(command, args, long_values), caller);
    }
  }
  return Error{"Command " + std::string(command) + " not found"};
}

Result<Answer> HostBridge::answer(std::string_view command, const json& args,
                                  LongValues long_values, platform::Window* caller) {
  // take_answer() finishes the outcome on this thread, so set_brightness may block here.
  return call(command, args, long_values, caller).take_answer();
}

std::shared_ptr<TextSink> HostBridge::argument_reader(std::string_view command,
                                                      std::string_view argument) {
  // Both names must match exactly, and the choice made here fixes the reader type that the
  // command's body casts to: a new pair needs a body that handles `taken`.
  if (command == "save_to_disk" && argument == "dataBase64") return content_.pending_value();
  // A download's pieces are decoded as they arrive, never parsed as part of their message.
  if (command == "append_partial_media" && argument == "dataBase64") {
    // A fresh reader for each piece, since take() moves the bytes out and works once.
    return std::make_shared<DecodedText>();
  }
  return nullptr;
}

// Passes no long values, so `args` must hold its texts in full.
Result<json> HostBridge::handle(std::string_view command, const json& args,
                                platform::Window* caller) {
  Result<Answer> answered = answer(command, args, {}, caller);
  if (!answered) return Error{answered.error()};
  return answered.value().take_json();
}

CommandOutcome HostBridge::enter_kiosk(const Arguments&, platform::Window* caller) {
  auto window = calling_window(caller);
  if (!window) return Error{window.error()};
  // Runs on the calling thread, unlike set_brightness, which defers its work.
  return null_answer(kiosk::enter_kiosk(*window.value()));
}

CommandOutcome HostBridge::set_display_power(const Arguments& args, platform::Window*) {
  auto on = args.boolean("on");
  if (!on) return Error{on.error()};
  display::set_display_power(display_, on.value());
  return Answer(nullptr);
}

// The window is checked before "nivel", so a call without a window gets the window error even if
// its level is bad too. The slow part captures the monitors found and the level, for example 50,
// but neither the bridge, the window nor the arguments, which may be gone when it runs.
CommandOutcome HostBridge::set_brightness(const Arguments& args, platform::Window* caller) {
  auto window = calling_window(caller);
  if (!window) return Error{window.error()};
  auto nivel = args.unsigned32("nivel");
  if (!nivel) return Error{nivel.error()};
  // Where the window is, here on the UI thread; the monitors' channel, which may take the whole
  // time limit, away from it.
  return SlowPart{[open = monitors_.monitors_showing(*window.value()), level = nivel.value()] {
    return Result<Answer>(Answer(brightness::set_brightness(open, level)));
  }};
}

CommandOutcome HostBridge::prevent_sleep(const Arguments& args, platform::Window*) {
  auto on = args.boolean("on");
  if (!on) return Error{on.error()};
  power::prevent_sleep(power_, on.value());
  return Answer(nullptr);
}

CommandOutcome HostBridge::es_modern_standby_only(const Arguments&, platform::Window*) {
  return Answer(power_.only_idle_standby());
}

CommandOutcome HostBridge::check_for_update(const Arguments&, platform::Window*) {
  return Answer(nullptr);
}

CommandOutcome HostBridge::save_to_disk(const Arguments& args, platform::Window*) {
  auto request = key_and_data(args);
  if (!request) return Error{request.error()};
  // These names are bound to parts of `request`, which must stay in place until the store call is
  // done.
  const auto& [key, data] = request.value();
  // A value that came through a reader is already with the store's pending value, so only the key
  // is still needed; otherwise the Base64 text goes to the store as it is.
  if (data.taken != nullptr) return null_answer(pending_value(*data.taken).save_as(key));
  return null_answer(content_.save_to_disk(key, data.text));
}

CommandOutcome HostBridge::load_from_disk(const Arguments& args, platform::Window*) {
  auto key = args.text("key");
  if (!key) return Error{key.error()};
  return base64_answer(content_.load_from_disk(key.value()));
}

CommandOutcome HostBridge::guardar_secreto(const Arguments& args, platform::Window*) {
  auto request = key_and_data(args);
  if (!request) return Error{request.error()};
  const auto& [key, data] = request.value();
  Result<Bytes> value =
      data.taken != nullptr ? pending_value(*data.taken).take_bytes() : base64::decode(data.text);
  // The log learns the secret before the store receives it, so nothing logged during the write can
  // show it. It also has to come before the move below, which gives the bytes away.
  if (value) keep_out_of_the_log(log_, value.value());
  // A failed decode is passed on too, as the error inside `value`, instead of returning early: the
  // secret store receives the key and that error together.
  return null_answer(secrets_.guardar_secreto(key, std::move(value)));
}

CommandOutcome HostBridge::leer_secreto(const Arguments& args, platform::Window*) {
  auto key = args.text("key");
  if (!key) return Error{key.error()};
  Result<std::optional<Bytes>> value = secrets_.leer_secreto(key.value());
  // Checks two levels: the read succeeded, and a secret exists under the key. Only then are there
  // bytes to register, and this happens before the answer takes them.
  if (value && value.value()) keep_out_of_the_log(log_, *value.value());
  return base64_answer(std::move(value));
}

// The page names the media ids it still uses; nothing it sends becomes a path.
CommandOutcome HostBridge::remove_unused_media(const Arguments& args, platform::Window*) {
  auto keep = args.text_list("keep");
  if (!keep) return Error{keep.error()};
  // Reached only with a decoded list. An error in "keep" has already returned, so it is never
  // taken for an empty list of ids in use.
  Result<std::size_t> removed = content_.remove_unused_media(keep.value());
  if (!removed) return Error{removed.error()};
  return Answer(json(removed.value()));
}

// The page's console lines, in batches; its messages may be long texts of the call.
CommandOutcome HostBridge::write_log(const Arguments& args, platform::Window*) {
  auto entries = page_log_entries(args, "entries");
  if (!entries) return Error{entries.error()};
  // Both arguments are decoded before the first line is logged, so a bad "dropped" refuses the
  // whole batch instead of leaving half of it in the log.
  auto dropped = args.optional_count("dropped");
  if (!dropped) return Error{dropped.error()};
  for (const PageLogEntry& entry : entries.value()) log_.page(entry.level, entry.message, entry.at);
  // The page drops what comes once its buffer is full, after these entries.
  log_.page_dropped(dropped.value());
  return Answer(nullptr);
}

// {"size", "total", "validator"} of the media id's partial download, or null without one.
CommandOutcome HostBridge::partial_media(const Arguments& args, platform::Window*) {
  auto id = args.text("id");
  if (!id) return Error{id.error()};
  auto state = partials_.state(id.value());
  if (!state) return Error{state.error()};
  // Having no partial download is a normal answer, null, and not an error.
  if (!state.value()) return Answer(nullptr);
  const store::PartialState& partial = *state.value();
  return Answer(
      json{{"size", partial.size}, {"total", partial.total}, {"validator", partial.validator}});
}

// Arguments are decoded as id, total, validator; the first bad one decides the error text, and the
// partial store is untouched until all three are good.
CommandOutcome HostBridge::begin_partial_media(const Arguments& args, platform::Window*) {
  auto id = args.text("id");
  if (!id) return Error{id.error()};
  auto total = args.byte_count("total");
  if (!total) return Error{total.error()};
  auto validator = args.text("validator");
  if (!validator) return Error{validator.error()};
  return null_answer(partials_.begin(id.value(), total.value(), validator.value()));
}

// Answers the partial's new size. The piece is a few MiB at most: it is decoded whole, or was
// decoded as it arrived.
CommandOutcome HostBridge::append_partial_media(const Arguments& args, platform::Window*) {
  auto id = args.text("id");
  if (!id) return Error{id.error()};
  auto offset = args.byte_count("offset");
  if (!offset) return Error{offset.error()};
  auto data = args.text_argument("dataBase64");
  if (!data) return Error{data.error()};
  // argument_reader() gives this argument a DecodedText, hence the cast. Both branches yield the
  // same bytes or a Base64 error: "AAEC" becomes 0, 1, 2 either way.
  Result<Bytes> piece = data.value().taken != nullptr
                            ? dynamic_cast<DecodedText&>(*data.value().taken).take()
                            : base64::decode(data.value().text);
  // Invalid Base64 stops here, before the append, so no part of a badly encoded piece reaches the
  // partial download.
  if (!piece) return Error{piece.error()};
  Result<std::uint64_t> size = partials_.append(id.value(), offset.value(), piece.value());
  if (!size) return Error{size.error()};
  return Answer(json(size.value()));
}

CommandOutcome HostBridge::complete_partial_media(const Arguments& args, platform::Window*) {
  auto id = args.text("id");
  if (!id) return Error{id.error()};
  // An error from completing the download reaches the page as its text; success is null.
  return null_answer(partials_.complete(id.value()));
}

// Like completing, needs only the id, and answers null or the partial store's error.
CommandOutcome HostBridge::discard_partial_media(const Arguments& args, platform::Window*) {
  auto id = args.text("id");
  if (!id) return Error{id.error()};
  return null_answer(partials_.discard(id.value()));
}

}  // namespace quorvia::bridge
