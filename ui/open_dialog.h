#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QFileDialog;
class QWidget;

namespace kestrava::ui {

class OpenDialog;

// What the user ended with in a confirmed dialog: one existing file and the filter shown last (1-based).
struct FileChoice {
  QString fileName;
  int filterIndex = 1;
};

// Runs the dialog for OpenDialog: a real file dialog in the program, a script in tests. Returns nothing
// when the user cancelled.
class FileChooser {
 public:
  virtual ~FileChooser() = default;
  virtual std::optional<FileChoice> choose(const OpenDialog& dialog, QWidget* parent) = 0;
};

// One filter of the dialog: the text shown and the name patterns it admits.
struct FileFilter {
  QString text;
  QStringList patterns;
};

// The form's open dialog as its properties: Filter ("text|patterns|text|patterns", patterns separated by
// ";"), FilterIndex (1-based), FileName and InitialDir. Execute() opens it with them and, when the user
// confirms a file, takes the file and the filter the user ended with.
class OpenDialog {
 public:
  explicit OpenDialog(FileChooser& chooser) : chooser_(&chooser) {}

  QString Filter;
  int FilterIndex = 1;
  QString FileName;

  const QString& InitialDir() const { return initialDir_; }
  // Drops one trailing "/" unless the directory is the root.
  void setInitialDir(const QString& directory);

  std::vector<FileFilter> filters() const;

  // True when the user confirmed a file.
  bool Execute(QWidget* parent);

  void setChooser(FileChooser& chooser) { chooser_ = &chooser; }

 private:
  FileChooser* chooser_;
  QString initialDir_;
};

// Sets up a file dialog for one existing file with the dialog's filters shown as their texts stand, the
// current filter, the initial directory and the previous file name. Names match the patterns
// regardless of letter case: a card's IMG_0001.JPG is listed under "*.jpg".
void configureFileDialog(QFileDialog& fileDialog, const OpenDialog& dialog);

// The real dialog, modal over the window.
class FileDialogChooser final : public FileChooser {
 public:
  std::optional<FileChoice> choose(const OpenDialog& dialog, QWidget* parent) override;
};

}  // namespace kestrava::ui
