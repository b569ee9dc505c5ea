/*
 * Fills a BuildConfig from JSON text by walking one table of key and target pairs, and stops at
 * the first key that has no usable text.
 */
#include "app/build_config.hpp"

#include <nlohmann/json.hpp>

namespace quorvia::app {

Result<BuildConfig> parse_build_config(std::string_view json_text) {
  // With exceptions off, malformed text comes back as a discarded value, which the check below
  // turns into an Error.
  auto json = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object())
    return Error{"the build configuration is not a JSON object"};
  BuildConfig config;
  const std::pair<const char*, std::string*> fields[] = {
      {"backendOrigin", &config.backend_origin}, {"panelUrl", &config.panel_url},
      {"s3Endpoint", &config.s3_endpoint},       {"storageSource", &config.storage_source},
      {"defaultBucket", &config.default_bucket},
  };
  for (const auto& [name, target] : fields) {
    auto value = json.find(name);
    if (value == json.end() || !value->is_string() ||
        value->get_ref<const std::string&>().empty()) {
      return Error{std::string("the build configuration has no text for \"") + name + "\""};
    }
    *target = value->get<std::string>();
  }
  return config;
}

}  // namespace quorvia::app
