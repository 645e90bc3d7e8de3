#pragma once

#include <string>

// Whether the window can reach a display at all, asked before Qt is started so that a machine without one
// gets one plain line instead of Qt's platform-plugin failure. No Qt here.
namespace kestrava::ui {

struct DisplayEnvironment {
  std::string qtPlatform;      // $QT_QPA_PLATFORM
  std::string x11Display;      // $DISPLAY
  std::string waylandDisplay;  // $WAYLAND_DISPLAY
  std::string runtimeDir;      // $XDG_RUNTIME_DIR
};

DisplayEnvironment hostDisplayEnvironment();

// An empty text when a display answers (or a platform that needs none was asked for, such as
// "offscreen"); else the reason, for one line to the user.
std::string displayProblem(const DisplayEnvironment& environment);

// The socket a display name connects to: "/tmp/.X11-unix/X0" for ":0" and ":0.0", or "host:6000+n" for
// "host:n" ("unix:0" is local). Empty for a name that is not understood.
std::string x11SocketFor(const std::string& display);

}  // namespace kestrava::ui
