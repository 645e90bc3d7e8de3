#pragma once

#include <string>
#include <vector>

#include "platform/message_box.h"

namespace kestrava::platform::testing {

// A message box that only remembers what it was asked to show, in order.
class RecordingMessageBox final : public MessageBox {
 public:
  void show(const std::string& text, MessageKind kind) override {
    texts.push_back(text);
    kinds.push_back(kind);
  }

  std::vector<std::string> texts;
  std::vector<MessageKind> kinds;
};

}  // namespace kestrava::platform::testing
