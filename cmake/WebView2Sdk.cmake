# The WebView2 SDK of the Windows shell: the C++ header and the loader DLL from the NuGet package
# Microsoft.Web.WebView2 at a pinned version. The installed .NET SDK restores it, from its own
# configured package source, into <build>/webview2-sdk/ when the build is configured; nothing of
# it is kept in the repository. A developer who has the package unpacked can name its folder in
# QUORVIA_WEBVIEW2_SDK_DIR instead.
#
# Sets QUORVIA_WEBVIEW2_SDK_FOUND. When found: the interface target quorvia_webview2_sdk (the
# header), QUORVIA_WEBVIEW2_HEADER (WebView2.h itself) and QUORVIA_WEBVIEW2_LOADER (the loader
# DLL that ships beside the executable).
set(QUORVIA_WEBVIEW2_VERSION 1.0.4314.35 CACHE STRING "Version of the Microsoft.Web.WebView2 package")
set(QUORVIA_WEBVIEW2_SDK_DIR "" CACHE PATH
    "An unpacked Microsoft.Web.WebView2 package to use instead of restoring one with dotnet")

set(QUORVIA_WEBVIEW2_SDK_FOUND FALSE)

function(quorvia_restore_webview2_sdk out_dir)
  set(work "${CMAKE_BINARY_DIR}/webview2-sdk")
  set(package "${work}/packages/microsoft.web.webview2/${QUORVIA_WEBVIEW2_VERSION}")
  if(EXISTS "${package}/build/native/include/WebView2.h")
    set(${out_dir} "${package}" PARENT_SCOPE)
    return()
  endif()
  find_program(QUORVIA_DOTNET dotnet)
  if(NOT QUORVIA_DOTNET)
    message(WARNING "The WebView2 shell (quorvia.exe and its installer) needs the .NET SDK: "
                    "`dotnet` restores the Microsoft.Web.WebView2 package it compiles against. "
                    "Install the .NET SDK and configure again, or name an unpacked package in "
                    "QUORVIA_WEBVIEW2_SDK_DIR. Building everything else.")
    return()
  endif()
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/webview2-sdk.csproj.in"
                 "${work}/webview2-sdk.csproj" @ONLY)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${QUORVIA_WEBVIEW2_VERSION} with dotnet")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            "${QUORVIA_DOTNET}" restore webview2-sdk.csproj --packages packages
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT EXISTS "${package}/build/native/include/WebView2.h")
    message(WARNING "The WebView2 shell (quorvia.exe and its installer) is not built: the "
                    "package Microsoft.Web.WebView2 ${QUORVIA_WEBVIEW2_VERSION} could not be "
                    "restored. dotnet restore said:\n${output}\nBuilding everything else.")
    return()
  endif()
  set(${out_dir} "${package}" PARENT_SCOPE)
endfunction()

if(QUORVIA_WEBVIEW2_SDK_DIR)
  set(QUORVIA_WEBVIEW2_PACKAGE "${QUORVIA_WEBVIEW2_SDK_DIR}")
else()
  quorvia_restore_webview2_sdk(QUORVIA_WEBVIEW2_PACKAGE)
endif()

if(QUORVIA_WEBVIEW2_PACKAGE)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(ARM64|arm64|aarch64)$")
    set(webview2_arch arm64)
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(webview2_arch x64)
  else()
    set(webview2_arch x86)
  endif()
  # Cached, so that the folder that defines the player executable sees it too.
  set(QUORVIA_WEBVIEW2_LOADER "${QUORVIA_WEBVIEW2_PACKAGE}/build/native/${webview2_arch}/WebView2Loader.dll"
      CACHE INTERNAL "The WebView2 loader DLL that ships beside quorvia.exe")
  if(NOT EXISTS "${QUORVIA_WEBVIEW2_PACKAGE}/build/native/include/WebView2.h"
     OR NOT EXISTS "${QUORVIA_WEBVIEW2_LOADER}")
    message(WARNING "${QUORVIA_WEBVIEW2_PACKAGE} holds no WebView2.h or no ${webview2_arch} "
                    "WebView2Loader.dll: the WebView2 shell is not built.")
  else()
    # Cached for the tests' stand-in runtime, which generates code from the header.
    set(QUORVIA_WEBVIEW2_HEADER "${QUORVIA_WEBVIEW2_PACKAGE}/build/native/include/WebView2.h"
        CACHE INTERNAL "The WebView2 SDK's C++ header")
    add_library(quorvia_webview2_sdk INTERFACE)
    target_include_directories(quorvia_webview2_sdk SYSTEM INTERFACE
                               "${QUORVIA_WEBVIEW2_PACKAGE}/build/native/include")
    # The runtime version this SDK was made for, which the SDK's own options object reports as
    # the target compatible browser version; ours reports the same.
    file(STRINGS "${QUORVIA_WEBVIEW2_PACKAGE}/build/native/include/WebView2EnvironmentOptions.h"
         target_line REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
    string(REGEX MATCH "[0-9][0-9.]+" target_version "${target_line}")
    target_compile_definitions(quorvia_webview2_sdk INTERFACE
                               QUORVIA_WEBVIEW2_TARGET_VERSION=L"${target_version}")
    if(MINGW)
      # WebView2.h includes "EventToken.h"; mingw-w64 names that header eventtoken.h, and the
      # build machine's file names are case-sensitive.
      set(compat "${CMAKE_BINARY_DIR}/webview2-sdk/mingw-include")
      file(CONFIGURE OUTPUT "${compat}/EventToken.h" CONTENT "#pragma once\n#include <eventtoken.h>\n")
      target_include_directories(quorvia_webview2_sdk SYSTEM INTERFACE "${compat}")
    endif()
    set(QUORVIA_WEBVIEW2_SDK_FOUND TRUE)
  endif()
endif()
