# Writes build-config.json, the one file that feeds the build's configuration to the page build
# and to the host (which embeds it and derives its content security policy from it).
foreach(var QUORVIA_BACKEND_ORIGIN QUORVIA_PANEL_URL QUORVIA_S3_ENDPOINT QUORVIA_STORAGE_SOURCE
            QUORVIA_DEFAULT_BUCKET)
  if(NOT ${var} MATCHES "^[A-Za-z0-9:/._*%~+-]+$")
    message(FATAL_ERROR "${var} holds characters that do not belong in an address: '${${var}}'")
  endif()
endforeach()
if(NOT QUORVIA_BACKEND_ORIGIN MATCHES "^https?://[^/]+$")
  message(FATAL_ERROR "QUORVIA_BACKEND_ORIGIN must be an origin such as https://api.example.com")
endif()
if(NOT QUORVIA_S3_ENDPOINT MATCHES "^https?://[^/]+$")
  message(FATAL_ERROR "QUORVIA_S3_ENDPOINT must be scheme, host and optional port")
endif()

set(QUORVIA_BUILD_CONFIG_JSON "${CMAKE_BINARY_DIR}/generated/build-config.json")
file(CONFIGURE OUTPUT "${QUORVIA_BUILD_CONFIG_JSON}" CONTENT [[{
  "backendOrigin": "@QUORVIA_BACKEND_ORIGIN@",
  "panelUrl": "@QUORVIA_PANEL_URL@",
  "s3Endpoint": "@QUORVIA_S3_ENDPOINT@",
  "storageSource": "@QUORVIA_STORAGE_SOURCE@",
  "defaultBucket": "@QUORVIA_DEFAULT_BUCKET@"
}
]] @ONLY)
