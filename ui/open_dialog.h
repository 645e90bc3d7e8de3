#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"

// The form's open dialog as its properties, without a toolkit; each window runs it through a FileChooser
// of its own.
namespace kestrava::ui {

class OpenDialog;

// What the user ended with in a confirmed dialog: one existing file and the filter shown last (1-based).
struct FileChoice {
  std::string fileName;
  int filterIndex = 1;
};

// Runs the dialog for OpenDialog: the window's real file dialog in the program, a script in tests.
// Returns nothing when the user cancelled.
class FileChooser {
 public:
  virtual ~FileChooser() = default;
  virtual std::optional<FileChoice> choose(const OpenDialog& dialog) = 0;
};

// One filter of the dialog: the text shown and the name patterns it admits.
struct FileFilter {
  std::string text;
  std::vector<std::string> patterns;
};

// Filter ("text|patterns|text|patterns", patterns separated by ";"), FilterIndex (1-based), FileName and
// InitialDir, in UTF-8. Execute() opens the dialog with them and, when the user confirms a file, takes the
// file and the filter the user ended with.
class OpenDialog {
 public:
  OpenDialog(FileChooser& chooser, platform::PathRules rules) : chooser_(&chooser), rules_(rules) {}

  std::string Filter;
  int FilterIndex = 1;
  std::string FileName;

  const std::string& InitialDir() const { return initialDir_; }
  // Drops one trailing separator, except the root's ("/") and one after a drive colon ("C:\").
  void setInitialDir(std::string_view directory);

  std::vector<FileFilter> filters() const;

  // True when the user confirmed a file.
  bool Execute();

  void setChooser(FileChooser& chooser) { chooser_ = &chooser; }

 private:
  FileChooser* chooser_;
  platform::PathRules rules_;
  std::string initialDir_;
};

}  // namespace kestrava::ui
