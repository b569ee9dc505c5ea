#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace quorvia::bridge {

// One answer as text: {"ok":value} or {"err":"text"}, with the request's "id" first when it
// has one. Never throws: text that is not UTF-8 is written with replacement characters.
std::string answer_text(const Result<nlohmann::json>& answer,
                        const std::optional<nlohmann::json>& id = std::nullopt);

// A value as JSON text, with replacement characters for text that is not UTF-8.
std::string json_text(const nlohmann::json& value);

}  // namespace quorvia::bridge
