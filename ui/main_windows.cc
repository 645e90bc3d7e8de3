// kestrava.exe: the window on Windows. The command line arrives as UTF-16 (wWinMain, CommandLineToArgvW),
// so that a folder of any name can be the open dialog's start.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/env_windows.h"
#include "platform/local_time.h"
#include "ui/win32_window.h"

namespace {

// The arguments after the program's name, in UTF-8.
std::vector<std::string> programArguments() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 1; arguments != nullptr && i < count; ++i) {
    result.push_back(kestrava::ui::toUtf8(arguments[i]));
  }
  LocalFree(arguments);
  return result;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
  using namespace kestrava;
  platform::loadLocalTimeZone();
  const std::unique_ptr<platform::Env> disk = platform::newWindowsEnv();
  ui::Win32MessageBox formMessages;
  ui::Win32FileChooser chooser;
  ui::Win32UndoDialog undoDialog;
  ui::Win32MessageBox startMessages;
  const std::vector<std::string> arguments = programArguments();
  return ui::runWindowProgram(
      [&]() {
        auto window = std::make_unique<ui::Win32Window>(
            ui::FormHost{*disk, formMessages, chooser, arguments, {}, disk->stateFolder(), &undoDialog});
        formMessages.setOwner(window->handle());
        chooser.setOwner(window->handle());
        undoDialog.setOwner(window->handle());
        return window;
      },
      startMessages, showCommand);
}
