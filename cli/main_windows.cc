// kestrava-cli's entry on Windows: the arguments arrive as UTF-16 (wmain), so that any file name works,
// and the program's UTF-8 reaches a console as UTF-16 (WriteConsoleW) and a pipe or file as UTF-8 bytes.
#include <windows.h>

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "platform/env_windows.h"
#include "platform/local_time.h"
#include "platform/utf16_windows.h"

namespace {

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Collects what the program writes and hands it on at each flush: to a console as UTF-16, whole
// characters only (a UTF-8 sequence cut at the end of the buffer waits for the next flush); elsewhere as
// the UTF-8 bytes themselves.
class HandleBuffer final : public std::streambuf {
 public:
  explicit HandleBuffer(HANDLE handle) : handle_(handle), console_(isConsole(handle)) {}
  ~HandleBuffer() override { (void)sync(); }

  bool console() const { return console_; }

 protected:
  int_type overflow(int_type ch) override {
    if (ch != traits_type::eof()) {
      pending_.push_back(static_cast<char>(ch));
      if (pending_.size() >= kFlushAt) {
        return sync() == 0 ? ch : traits_type::eof();
      }
    }
    return traits_type::not_eof(ch);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    if (pending_.size() >= kFlushAt && sync() != 0) {
      return 0;
    }
    return n;
  }

  int sync() override {
    if (pending_.empty()) {
      return 0;
    }
    return console_ ? writeToConsole() : writeBytes();
  }

 private:
  static constexpr std::size_t kFlushAt = 4096;

  int writeBytes() {
    DWORD written = 0;
    const bool ok =
        WriteFile(handle_, pending_.data(), static_cast<DWORD>(pending_.size()), &written, nullptr);
    pending_.clear();
    return ok ? 0 : -1;
  }

  int writeToConsole() {
    const std::size_t whole = kestrava::platform::wholeUtf8Prefix(pending_);
    if (whole == 0) {
      return 0;
    }
    const std::wstring text = kestrava::platform::toUtf16(std::string_view(pending_).substr(0, whole));
    DWORD written = 0;
    const bool ok = WriteConsoleW(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    pending_.erase(0, whole);
    return ok ? 0 : -1;
  }

  HANDLE handle_;
  bool console_;
  std::string pending_;
};

// The progress line moves the cursor back with escape sequences, which a console takes once asked to.
void letConsoleTakeEscapes(HANDLE handle) {
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  kestrava::platform::loadLocalTimeZone();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(kestrava::platform::toUtf8(argv[i]));
  }
  HandleBuffer outBuffer(GetStdHandle(STD_OUTPUT_HANDLE));
  HandleBuffer errBuffer(GetStdHandle(STD_ERROR_HANDLE));
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);
  if (errBuffer.console()) {
    letConsoleTakeEscapes(GetStdHandle(STD_ERROR_HANDLE));
  }
  kestrava::cli::Streams streams{out, err, errBuffer.console()};
  const std::unique_ptr<kestrava::platform::Env> env = kestrava::platform::newWindowsEnv();
  const int status = kestrava::cli::execute(args, streams, *env, env->stateFolder());
  out.flush();
  err.flush();
  return status;
}
