/*
 * Decides, before Qt starts, whether a display server answers, by reading four environment
 * variables and connecting to the socket they name. displayProblem chooses the path. A platform
 * that draws without a server passes at once. A platform name starting with "wayland" tries the
 * Wayland socket, either by its own path or under XDG_RUNTIME_DIR. Every other case needs DISPLAY:
 * x11SocketFor turns it into a Unix socket path or a "host:port", and x11Answers connects to that.
 * Each probe opens a socket, tries one connect, and closes it at once, keeping only whether the
 * connect succeeded.
 */
#include "ui/display_check.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/environment.h"

namespace kestrava::ui {
namespace {

// Display n of a remote host listens on TCP port 6000 + n, so "host:2" gives port 6002.
constexpr int kFirstX11Port = 6000;

bool connectsToUnixSocket(const std::string& path) {
  sockaddr_un address{};
  // sun_path must hold the path and its terminating NUL. A path of sizeof sun_path bytes or more
  // can't fit, so it counts as not connecting rather than being cut short.
  if (path.size() >= sizeof address.sun_path) {
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  // Connecting and closing at once is the whole test. A listening server accepts, while a stale or
  // missing socket file makes connect fail.
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

bool connectsToTcp(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A host name that does not resolve counts as no display.
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
    return false;
  }
  bool connected = false;
  // Tries each address getaddrinfo gave, for example an IPv6 and an IPv4 one for the same host,
  // and stops at the first that connects. A candidate whose socket() fails is skipped.
  for (addrinfo* candidate = found; candidate != nullptr && !connected; candidate = candidate->ai_next) {
    const int fd =
        ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
    if (fd >= 0) {
      connected = ::connect(fd, candidate->ai_addr, candidate->ai_addrlen) == 0;
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  // The list is freed on every path after a successful getaddrinfo, whichever candidate connected.
  return connected;
}

bool x11Answers(const std::string& display) {
  const std::string socket = x11SocketFor(display);
  if (socket.empty()) {
    return false;
  }
  // x11SocketFor gives a path starting with "/" only for a local display; any other non-empty
  // result is "host:port".
  if (socket.front() == '/') {
    return connectsToUnixSocket(socket);
  }
  // The last colon is taken because the port after it is digits, while the host before it can hold
  // colons of its own.
  const std::size_t colon = socket.rfind(':');
  return connectsToTcp(socket.substr(0, colon), socket.substr(colon + 1));
}

bool waylandAnswers(const std::string& display, const std::string& runtimeDir) {
  // A WAYLAND_DISPLAY that starts with "/" is a socket path in itself. Otherwise it is a name
  // inside XDG_RUNTIME_DIR, and with no runtime dir there is nowhere to look.
  if (!display.empty() && display.front() == '/') {
    return connectsToUnixSocket(display);
  }
  return !runtimeDir.empty() && connectsToUnixSocket(runtimeDir + "/" + display);
}

// Platforms that draw without a display server.
bool needsNoDisplay(const std::string& platform) {
  // Only the part before the first colon names the plugin, so a value with options after a colon
  // still matches by its name.
  const std::string name = platform.substr(0, platform.find(':'));
  return name == "offscreen" || name == "minimal" || name == "vnc" || name == "linuxfb" || name == "eglfs" ||
         name == "vkkhrdisplay";
}

}  // namespace

// Aggregate initialisation fills the fields in declaration order: platform, DISPLAY,
// WAYLAND_DISPLAY, then XDG_RUNTIME_DIR.
DisplayEnvironment hostDisplayEnvironment() {
  return DisplayEnvironment{
      platform::environmentVariable("QT_QPA_PLATFORM"), platform::environmentVariable("DISPLAY"),
      platform::environmentVariable("WAYLAND_DISPLAY"), platform::environmentVariable("XDG_RUNTIME_DIR")};
}

std::string x11SocketFor(const std::string& display) {
  const std::size_t colon = display.rfind(':');
  // A name with no colon, or with nothing after the last one (such as "host:"), is not understood.
  if (colon == std::string::npos || colon + 1 >= display.size()) {
    return {};
  }
  const std::string host = display.substr(0, colon);
  const std::string numberAndScreen = display.substr(colon + 1);
  // The screen number after a dot does not change the socket, so ":99.0" and ":99" both give X99.
  const std::string number = numberAndScreen.substr(0, numberAndScreen.find('.'));
  // Only digits make a display number, so ":x" is refused. This also means atoi below sees nothing
  // but digits.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    return {};
  }
  // An empty host or "unix" means the local server's socket in /tmp/.X11-unix.
  if (host.empty() || host == "unix") {
    return "/tmp/.X11-unix/X" + number;
  }
  return host + ":" + std::to_string(kFirstX11Port + std::atoi(number.c_str()));
}

std::string displayProblem(const DisplayEnvironment& environment) {
  if (needsNoDisplay(environment.qtPlatform)) {
    return {};
  }
  // rfind with position 0 is a prefix test, so any platform name that starts with "wayland" takes
  // this branch.
  if (environment.qtPlatform.rfind("wayland", 0) == 0) {
    if (waylandAnswers(environment.waylandDisplay, environment.runtimeDir)) {
      return {};
    }
    return "the Wayland display cannot be reached (WAYLAND_DISPLAY=" + environment.waylandDisplay + ")";
  }
  // Qt's X11 platform is the one installed; a Wayland desktop serves it through XWayland.
  if (environment.x11Display.empty()) {
    // Tells "nothing set at all" apart from a Wayland session that lacks DISPLAY.
    return environment.waylandDisplay.empty() ? "no display (DISPLAY and WAYLAND_DISPLAY are unset)"
                                              : "no X11 display (DISPLAY is unset)";
  }
  // A DISPLAY that can't be read gives an empty socket, which x11Answers treats as not answering.
  // It is therefore reported as unreachable rather than unset.
  if (!x11Answers(environment.x11Display)) {
    return "the display cannot be reached (DISPLAY=" + environment.x11Display + ")";
  }
  return {};
}

}  // namespace kestrava::ui
