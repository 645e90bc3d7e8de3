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

// Forwards to another Env and calls a hook before every openExisting, so that a test sees the window as
// each file's conversion begins.
class WatchingEnv final : public platform::Env {
 public:
  explicit WatchingEnv(platform::Env& target) : target_(target) {}
  std::function<void(const std::string& path)> beforeOpen;

  const platform::PathRules& pathRules() const override { return target_.pathRules(); }
  platform::Status openExisting(const std::string& path, std::unique_ptr<platform::File>* out) override {
    if (beforeOpen) {
      beforeOpen(path);
    }
    return target_.openExisting(path, out);
  }
  platform::Status createTemporary(const std::string& directory, unsigned permissions,
                                   std::unique_ptr<platform::File>* out, std::string* path) override {
    return target_.createTemporary(directory, permissions, out, path);
  }
  platform::Status createTemporaryFor(const std::string& targetPath,
                                      const platform::NewFileAttributes& attributes,
                                      std::unique_ptr<platform::File>* out, std::string* path) override {
    return target_.createTemporaryFor(targetPath, attributes, out, path);
  }
  bool canOpenForReading(const std::string& path) override { return target_.canOpenForReading(path); }
  bool sameEntry(const std::string& a, const std::string& b) override { return target_.sameEntry(a, b); }
  platform::Status entryInfo(const std::string& path, platform::EntryInfo* out) override {
    return target_.entryInfo(path, out);
  }
  platform::Status openForReading(const std::string& path, std::unique_ptr<platform::File>* out) override {
    return target_.openForReading(path, out);
  }
  platform::Status lockDirectory(const std::string& directory, const std::function<void()>& onWait,
                                 std::unique_ptr<platform::DirectoryLock>* out) override {
    return target_.lockDirectory(directory, onWait, out);
  }
  bool exists(const std::string& path) override { return target_.exists(path); }
  platform::Status removeFile(const std::string& path) override { return target_.removeFile(path); }
  platform::Status renameNoReplace(const std::string& from, const std::string& to) override {
    return target_.renameNoReplace(from, to);
  }
  platform::Status listDirectory(const std::string& directory,
                                 std::vector<platform::DirEntry>* out) override {
    return target_.listDirectory(directory, out);
  }
  platform::Status allocate(std::size_t size, platform::Buffer* out) override {
    return target_.allocate(size, out);
  }

 private:
  platform::Env& target_;
};

}  // namespace kestrava::ui::testing
