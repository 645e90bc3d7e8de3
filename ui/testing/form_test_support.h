#pragma once

// What the form's tests share, whichever window they drive: a folder of their own on the real disk, the
// dialog and message seams, a host that lets a test watch each conversion begin, and the driver through
// which a test works a window as its user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/forwarding.h"
#include "platform/host_env.h"
#include "platform/message_box.h"
#include "ui/form_design.h"
#include "ui/kestrava_form.h"
#include "ui/open_dialog.h"
#include "ui/undo_dialog.h"

namespace kestrava::ui::testing {

using platform::newHostEnv;

// A fresh folder under the system's temporary folder for one test, removed with all in it afterwards.
// Names are UTF-8, relative to the folder.
class TestFolder {
 public:
  TestFolder() {
    static int serial = 0;
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() /
            ("kestrava-form-" + std::to_string(random()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(root_);
    path_ = utf8(root_) + static_cast<char>(std::filesystem::path::preferred_separator);
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  // The folder with its trailing separator.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + name; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(on(name), std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) {
      throw std::runtime_error("cannot write " + name);
    }
  }
  std::string read(const std::string& name) const {
    std::ifstream in(on(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  void makeDirectory(const std::string& name) const { std::filesystem::create_directory(on(name)); }
  bool exists(const std::string& name) const { return std::filesystem::exists(on(name)); }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      found.push_back(utf8(entry.path().filename()));
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  static std::string utf8(const std::filesystem::path& path) {
    const std::u8string bytes = path.u8string();
    return std::string(bytes.begin(), bytes.end());
  }
  std::filesystem::path on(const std::string& name) const {
    return root_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
  }

  std::filesystem::path root_;
  std::string path_;
};

// A file dialog that answers from a script: each call takes the next answer (a file and filter, or a
// cancel for std::nullopt) and remembers what the dialog was opened with.
class ScriptedChooser final : public FileChooser {
 public:
  struct Opened {
    std::string fileName;
    int filterIndex;
    std::string initialDir;
  };

  std::deque<std::optional<FileChoice>> answers;
  std::vector<Opened> opened;

  std::optional<FileChoice> choose(const OpenDialog& dialog) override {
    opened.push_back(Opened{dialog.FileName, dialog.FilterIndex, dialog.InitialDir()});
    if (answers.empty()) {
      return std::nullopt;
    }
    std::optional<FileChoice> answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// An undo dialog that answers from a script: each opening takes the next answer (a row to pick among
// every folder's runs, then undo or cancel) and remembers what the dialog showed.
class ScriptedUndoDialog final : public UndoDialog {
 public:
  struct Answer {
    bool undo = false;
    int pick = -1;  // listing every folder: the row the user picks first
  };
  struct Shown {
    std::string folder;  // offered when the answer was given
    bool everyFolder;
    std::string runsCaption;
    std::vector<std::string> runs;
    std::vector<std::string> plan;
    undo::UndoReport planned;
    bool canUndo;
  };

  std::deque<Answer> answers;
  std::vector<Shown> shown;

  bool execute(UndoDialogSession& session) override {
    Answer answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    if (answer.pick >= 0) {
      session.pickRun(answer.pick);
    }
    shown.push_back(Shown{session.folder(), session.everyFolder(), session.runsCaption(), session.runLines(),
                          session.planLines(), session.plan(), session.canUndo()});
    return answer.undo && session.canUndo();
  }
};

// A window as its user works it, and as a test reads it back from the window's own controls.
class FormDriver {
 public:
  virtual ~FormDriver() = default;

  // Makes the window anew (the form's FormCreate runs), and shows it.
  virtual void start(const FormHost& host) = 0;
  virtual TKestrava& form() = 0;

  // A user's click on a button or a check box; a disabled control takes none.
  virtual void click(ControlId control) = 0;
  virtual void clickItem(ControlId radioGroup, int item) = 0;
  // The close box of the title bar; true when the window closed.
  virtual bool close() = 0;
  virtual bool visible() = 0;

  virtual int itemIndex(ControlId radioGroup) = 0;
  virtual bool checked(ControlId checkBox) = 0;
  virtual bool enabled(ControlId control) = 0;
  // The text a control shows, a radio group's caption, the window's title for ControlId::Form.
  virtual std::string caption(ControlId control) = 0;
  virtual std::vector<std::string> items(ControlId radioGroup) = 0;
  virtual Color fontColor(ControlId label) = 0;
  // Where a control stands in the client area, at 96 dots per inch.
  virtual Bounds bounds(ControlId control) = 0;
  virtual Bounds clientArea() = 0;
  // The text Label5 had the last time it was painted.
  virtual std::string label5Painted() = 0;

  // Ctrl+Z, pressed on the window.
  virtual void pressUndoKey() = 0;
  // The undo item of the window's menu (the system menu, or the context menu where there is none): its
  // text, empty when there is none; choosing it.
  virtual std::string undoMenuItem() = 0;
  virtual void chooseUndoMenuItem() = 0;
};

// What the window showed when a message box was shown.
struct ShownMessage {
  std::string text;
  platform::MessageKind kind;
  Color label4Color;
  std::string label5Text;
  std::string label5Painted;
  bool button1Enabled;
};

// Records every message with the state of the window at that moment; the box returns at once.
class RecordingWindowMessages final : public platform::MessageBox {
 public:
  std::vector<ShownMessage> shown;
  FormDriver* window = nullptr;

  void show(const std::string& text, platform::MessageKind kind) override {
    ShownMessage message{text, kind, {}, {}, {}, false};
    if (window != nullptr) {
      message.label4Color = window->fontColor(ControlId::Label4);
      message.label5Text = window->caption(ControlId::Label5);
      message.label5Painted = window->label5Painted();
      message.button1Enabled = window->enabled(ControlId::Button1);
    }
    shown.push_back(message);
  }
};

// Forwards to another host and calls a hook before every openExisting, so that a test sees the window as
// each file's conversion begins, and another before every rename (as an undo gives a name back).
class WatchingEnv final : public platform::ForwardingEnv {
 public:
  explicit WatchingEnv(platform::Env& target) : ForwardingEnv(target) {}
  std::function<void(const std::string& path)> beforeOpen;
  std::function<void(const std::string& path)> beforeRename;

  platform::Status openDirectory(const std::string& directory,
                                 std::unique_ptr<platform::Directory>* out) override {
    return openWrapped<WatchingDirectory>(directory, out, *this);
  }

 private:
  class WatchingDirectory final : public platform::ForwardingDirectory {
   public:
    WatchingDirectory(std::unique_ptr<platform::Directory> target, const WatchingEnv& hooks)
        : ForwardingDirectory(std::move(target)), hooks_(hooks) {}
    platform::Status openExisting(const std::string& name, std::unique_ptr<platform::File>* out) override {
      if (hooks_.beforeOpen) {
        hooks_.beforeOpen(path() + name);
      }
      return ForwardingDirectory::openExisting(name, out);
    }
    platform::Status renameNoReplace(const std::string& from, const std::string& to) override {
      if (hooks_.beforeRename) {
        hooks_.beforeRename(path() + from);
      }
      return ForwardingDirectory::renameNoReplace(from, to);
    }

   private:
    const WatchingEnv& hooks_;
  };
};

}  // namespace kestrava::ui::testing
