// The loader's exports: CreateCoreWebView2EnvironmentWithOptions (what the shell calls) and
// CreateCoreWebView2Environment, which is the same without options.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <WebView2.h>

#include <filesystem>
#include <string>
#include <vector>

#include "environment.hpp"
#include "text.hpp"
#include "view.hpp"

namespace standin {
namespace {

// Returns an empty path when the system cannot name the program.
std::filesystem::path program_path() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A full buffer means the path was cut off: the call then returns the buffer's size, so only a
    // smaller length proves that it fitted. Otherwise the buffer doubles, from 260 to 520
    // characters and on.
    if (length < path.size()) return std::filesystem::path(std::wstring(path.data(), length));
    path.resize(path.size() * 2);
  }
}

// The user data folder as WebView2 settles it: WEBVIEW2_USER_DATA_FOLDER over the argument; a
// relative path is relative to the program's folder; none is "<program>.WebView2" beside it.
std::filesystem::path user_data_folder(PCWSTR given) {
  const std::filesystem::path program = program_path();
  std::wstring chosen = given == nullptr ? L"" : given;
  if (const auto overridden = environment_variable(L"WEBVIEW2_USER_DATA_FOLDER"))
    chosen = *overridden;
  // The program's extension stays in the name: app.exe gets "app.exe.WebView2".
  if (chosen.empty()) return program.parent_path() / (program.filename().wstring() + L".WebView2");
  std::filesystem::path folder(chosen);
  // For C:\app\app.exe, "data" becomes C:\app\data, whatever the current directory is.
  return folder.is_absolute() ? folder : program.parent_path() / folder;
}

// WebView2 creates the folder itself, and fails at once when it cannot.
HRESULT make_folder(const std::filesystem::path& folder) {
  // Creates missing parent folders too, and reports an existing folder as an error code that
  // counts as success here.
  const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS) {
    // The path may exist as a plain file, which cannot hold the data. Attributes that cannot be
    // read do not count against it.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    }
    return S_OK;
  }
  if (made == ERROR_FILE_EXISTS) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
  if (made == ERROR_ACCESS_DENIED) return E_ACCESSDENIED;
  return HRESULT_FROM_WIN32(static_cast<DWORD>(made));
}

// Reads one string option through a pointer to its getter. No options object, a failing getter and
// a null string all give an empty text.
std::wstring option_text(
    ICoreWebView2EnvironmentOptions* options,
    HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  if (options == nullptr) return L"";
  LPWSTR value = nullptr;
  std::wstring text;
  if (SUCCEEDED((options->*get)(&value)) && value != nullptr) text = value;
  // The getter's string belongs to the caller; freeing null does nothing.
  CoTaskMemFree(value);
  return text;
}

// Faults found before the end of this function are its return value, and the handler is not called
// for them. Once it returns S_OK, the outcome comes through the handler, from the thread's message
// loop.
HRESULT create_environment(PCWSTR browser_folder, PCWSTR data_folder,
                           ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* created) {
  // No engine named: no runtime installed, as the real loader says.
  const auto engine = environment_variable(L"QUORVIA_WEBVIEW2_STANDIN_ENGINE");
  // Tested before the handler, so a missing engine is reported even when the handler is null.
  if (!engine || engine->empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (created == nullptr) return E_POINTER;

  // WebView2 runs in a single-threaded apartment.
  APTTYPE apartment;
  APTTYPEQUALIFIER qualifier;
  const HRESULT asked = CoGetApartmentType(&apartment, &qualifier);
  if (asked == CO_E_NOTINITIALIZED) return CO_E_NOTINITIALIZED;
  // Both kinds of single-threaded apartment pass. Failures of the query other than
  // CO_E_NOTINITIALIZED do not stop the creation.
  if (SUCCEEDED(asked) && apartment != APTTYPE_STA && apartment != APTTYPE_MAINSTA) {
    return RPC_E_CHANGED_MODE;
  }
  if (browser_folder != nullptr &&
      std::wstring(browser_folder).find(L"\\Edge\\Application\\") != std::wstring::npos) {
    return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  }

  const std::filesystem::path folder = user_data_folder(data_folder);
  // Done before the engine is contacted, so a bad folder fails without opening a connection.
  if (const HRESULT made = make_folder(folder); FAILED(made)) return made;

  // WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS is appended to the options' arguments.
  std::wstring arguments =
      option_text(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
  if (const auto more = environment_variable(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
      more && !more->empty()) {
    // The space joins two non-empty texts only: "--a" and "--b" give "--a --b", while a missing
    // first part leaves "--b" alone.
    arguments = arguments.empty() ? *more : arguments + L" " + *more;
  }
  const auto devtools = environment_variable(L"QUORVIA_WEBVIEW2_STANDIN_DEVTOOLS");
  const json hello{
      {"op", "hello"},
      {"userDataFolder", utf8(folder.wstring())},
      {"browserArguments", utf8(arguments)},
      {"language", utf8(option_text(options, &ICoreWebView2EnvironmentOptions::get_Language))},
      {"devtoolsFile", devtools && !devtools->empty() ? json(utf8(*devtools)) : json(nullptr)}};

  std::shared_ptr<Session> session;
  json answer;
  if (const HRESULT opened = Session::open(utf8(*engine), hello, session, answer); FAILED(opened)) {
    return opened;
  }
  // The engine answered, but its answer can itself carry a failure to return at once.
  if (const HRESULT refused = hresult_of(answer); FAILED(refused)) return refused;
  if (const auto faults = answer.find("controllerFailsAtOnce");
      faults != answer.end() && faults->is_array()) {
    for (const auto& fault : *faults) {
      // Entries that are not integers are skipped. Going through 64 bits accepts both spellings of
      // an HRESULT: 2147500037 and -2147467259 both become E_FAIL.
      if (fault.is_number_integer()) {
        session->controller_faults.push_back(
            static_cast<HRESULT>(static_cast<std::int32_t>(fault.get<std::int64_t>())));
      }
    }
  }

  // Holds a reference to the handler, which must outlive this call.
  const ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> completed(created);
  // The session stores the completion below, so a strong pointer in it would make the session own
  // itself.
  const std::weak_ptr<Session> weak = session;
  session->await_environment([completed, weak](const json& answer) {
    // A null answer means that the connection ended before the environment was created.
    const HRESULT result = answer.is_null() ? E_FAIL : hresult_of(answer);
    const std::shared_ptr<Session> session = weak.lock();
    if (FAILED(result) || !session) {
      completed->Invoke(FAILED(result) ? result : E_FAIL, nullptr);
      return;
    }
    // This reference lasts until the handler returns; a client that wants the environment longer
    // takes its own.
    const auto environment =
        make<Environment>(session, wide(answer.value("browserVersion", std::string())));
    completed->Invoke(S_OK, environment.Get());
  });
  return S_OK;
}

}  // namespace
}  // namespace standin

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  try {
    return standin::create_environment(browserExecutableFolder, userDataFolder, environmentOptions,
                                       environmentCreatedHandler);
  } catch (...) {
    return E_FAIL;  // nothing escapes into the caller's frames
  }
}

// Null options and folders mean the default data folder and no arguments, unless environment
// variables say otherwise.
extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2Environment(
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr,
                                                  environmentCreatedHandler);
}
