#pragma once

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QLabel>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/forwarding.h"
#include "platform/message_box.h"
#include "ui/kestrava_form.h"

namespace kestrava::ui::testing {

// A file dialog that answers from a script: each call takes the next answer (a file and filter, or a
// cancel for std::nullopt) and remembers what the dialog was opened with.
class ScriptedChooser final : public FileChooser {
 public:
  struct Opened {
    QString fileName;
    int filterIndex;
    QString initialDir;
  };

  std::deque<std::optional<FileChoice>> answers;
  std::vector<Opened> opened;

  std::optional<FileChoice> choose(const OpenDialog& dialog, QWidget*) override {
    opened.push_back(Opened{dialog.FileName, dialog.FilterIndex, dialog.InitialDir()});
    if (answers.empty()) {
      return std::nullopt;
    }
    std::optional<FileChoice> answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// What the count display showed when a message box was shown.
struct ShownMessage {
  std::string text;
  platform::MessageKind kind;
  QColor label4Color;
  QString label5Text;
  QString label5Painted;  // the last text Label5 was painted with
  bool button1Enabled;
};

// Records every message with the state of the window at that moment; the box returns at once.
class RecordingWindowMessages final : public platform::MessageBox {
 public:
  std::vector<ShownMessage> shown;
  const TKestrava* form = nullptr;
  const QString* lastPainted = nullptr;

  void show(const std::string& text, platform::MessageKind kind) override {
    ShownMessage message{text, kind, {}, {}, {}, false};
    if (form != nullptr) {
      message.label4Color = form->Label4->palette().color(QPalette::WindowText);
      message.label5Text = form->Label5->text();
      message.button1Enabled = form->Button1->isEnabled();
    }
    if (lastPainted != nullptr) {
      message.label5Painted = *lastPainted;
    }
    shown.push_back(message);
  }
};

// Remembers the text a label had each time it was painted.
class PaintWatcher final : public QObject {
 public:
  explicit PaintWatcher(QLabel* label) : label_(label) { label->installEventFilter(this); }
  ~PaintWatcher() override { label_->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == label_ && event->type() == QEvent::Paint) {
      painted.push_back(label_->text());
      last = label_->text();
    }
    return false;
  }
  std::vector<QString> painted;
  QString last;

 private:
  QLabel* label_;
};

// Forwards to another host and calls a hook before every openExisting, so that a test sees the window as
// each file's conversion begins.
class WatchingEnv final : public platform::ForwardingEnv {
 public:
  explicit WatchingEnv(platform::Env& target) : ForwardingEnv(target) {}
  std::function<void(const std::string& path)> beforeOpen;

  platform::Status openDirectory(const std::string& directory,
                                 std::unique_ptr<platform::Directory>* out) override {
    return openWrapped<WatchingDirectory>(directory, out, beforeOpen);
  }

 private:
  class WatchingDirectory final : public platform::ForwardingDirectory {
   public:
    WatchingDirectory(std::unique_ptr<platform::Directory> target,
                      const std::function<void(const std::string& path)>& beforeOpen)
        : ForwardingDirectory(std::move(target)), beforeOpen_(beforeOpen) {}
    platform::Status openExisting(const std::string& name, std::unique_ptr<platform::File>* out) override {
      if (beforeOpen_) {
        beforeOpen_(path() + name);
      }
      return ForwardingDirectory::openExisting(name, out);
    }

   private:
    const std::function<void(const std::string& path)>& beforeOpen_;
  };
};

}  // namespace kestrava::ui::testing
