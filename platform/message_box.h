#pragma once

#include <string>

namespace kestrava::platform {

// What a message tells: a failure that stopped something, or a result the user asked for (the count
// report, the save confirmation). The window picks the box's icon by it; the command line picks the
// stream. The text is the same either way.
enum class MessageKind { Failure, Information };

// Where the system tells the user of a failure or a result: a modal box in the window, a stream of the
// command line, a record in tests. show() returns once the user has seen the text (a modal box returns
// when it is closed).
class MessageBox {
 public:
  virtual ~MessageBox() = default;
  virtual void show(const std::string& text, MessageKind kind) = 0;

  void showFailure(const std::string& text) { show(text, MessageKind::Failure); }
  void showInformation(const std::string& text) { show(text, MessageKind::Information); }
};

}  // namespace kestrava::platform
