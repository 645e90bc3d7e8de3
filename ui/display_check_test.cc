/*
 * Tests the display check in two parts. First, x11SocketFor's turning of display names into
 * sockets. Second, displayProblem's verdict for a set of environments, where a Unix socket
 * listening in a temporary folder plays the Wayland server.
 */
#include "ui/display_check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/testing/temp_dir.h"

namespace kestrava::ui {
namespace {

TEST(DisplayCheck, SocketOfADisplayName) {
  // Each pair is a display name and the socket it should give; the last four are names
  // x11SocketFor refuses and must give empty.
  const std::pair<const char*, const char*> cases[] = {
      {":0", "/tmp/.X11-unix/X0"},
      {":99.0", "/tmp/.X11-unix/X99"},
      {"unix:1", "/tmp/.X11-unix/X1"},
      {"host:2", "host:6002"},
      {"host:2.1", "host:6002"},
      {"", ""},
      {"nonsense", ""},
      {":x", ""},
      {"host:", ""},
  };
  for (const auto& [display, socket] : cases) {
    EXPECT_EQ(x11SocketFor(display), socket) << display;
  }
}

// A listening Unix socket in a temporary directory stands for a display server.
class ListeningSocket {
 public:
  // The socket is bound and listening before displayProblem runs, so a connect to it succeeds.
  // strncpy leaves the last byte of sun_path for the NUL. The descriptor is closed when the object
  // goes out of scope at the end of the test.
  explicit ListeningSocket(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~ListeningSocket() { ::close(fd_); }

 private:
  int fd_;
};

TEST(DisplayCheck, SaysWhyNoDisplayAnswers) {
  platform::testing::TempDir dir;
  // Bound under the name "wayland-7", so both that name with the folder as XDG_RUNTIME_DIR and the
  // full path reach it, while "wayland-8" finds nothing.
  ListeningSocket wayland(dir.file("wayland-7"));

  // Each environment lists QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR in that
  // order. ":7391" relies on no X server with that number running on the machine.
  const struct {
    const char* what;
    DisplayEnvironment environment;
    std::string problem;
  } cases[] = {
      {"nothing set", {"", "", "", ""}, "no display (DISPLAY and WAYLAND_DISPLAY are unset)"},
      {"offscreen needs none", {"offscreen", "", "", ""}, ""},
      {"wayland by name", {"wayland", "", "wayland-7", dir.path()}, ""},
      {"wayland by path", {"wayland", "", dir.file("wayland-7"), ""}, ""},
      {"wayland not listening",
       {"wayland", "", "wayland-8", dir.path()},
       "the Wayland display cannot be reached (WAYLAND_DISPLAY=wayland-8)"},
      {"wayland only, X11 plugin", {"", "", "wayland-7", dir.path()}, "no X11 display (DISPLAY is unset)"},
      {"no X server there", {"xcb", ":7391", "", ""}, "the display cannot be reached (DISPLAY=:7391)"},
      {"unreadable name", {"", "nonsense", "", ""}, "the display cannot be reached (DISPLAY=nonsense)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayProblem(c.environment), c.problem) << c.what;
  }
}

}  // namespace
}  // namespace kestrava::ui
