#include "bridge/answers.hpp"

namespace quorvia::bridge {

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string answer_text(const Result<nlohmann::json>& answer,
                        const std::optional<nlohmann::json>& id) {
  std::string text = "{";
  if (id) text += "\"id\":" + json_text(*id) + ",";
  text += answer ? "\"ok\":" + json_text(answer.value()) : "\"err\":" + json_text(answer.error());
  text += "}";
  return text;
}

}  // namespace quorvia::bridge
