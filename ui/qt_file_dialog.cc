#include "ui/qt_file_dialog.h"

#include <QFileDialog>
#include <QFileSystemModel>

namespace kestrava::ui {
namespace {

QString text(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

QStringList patternsOf(const FileFilter& filter) {
  QStringList patterns;
  for (const std::string& pattern : filter.patterns) {
    patterns.push_back(text(pattern));
  }
  return patterns;
}

// The dialog's own filtering reads name patterns out of the filter texts; these texts carry none that it
// could read, so the model is given the patterns of the chosen filter directly.
void useFilterPatterns(QFileDialog& fileDialog, const std::vector<FileFilter>& filters,
                       const QString& shown) {
  auto* model = fileDialog.findChild<QFileSystemModel*>();
  if (model == nullptr) {
    return;
  }
  for (const FileFilter& filter : filters) {
    if (text(filter.text) == shown) {
      model->setNameFilters(patternsOf(filter));
      return;
    }
  }
}

}  // namespace

void configureFileDialog(QFileDialog& fileDialog, const OpenDialog& dialog) {
  // Qt's own dialog, so that the case-blind patterns below are the ones in force.
  fileDialog.setOption(QFileDialog::DontUseNativeDialog);
  fileDialog.setFileMode(QFileDialog::ExistingFile);
  fileDialog.setAcceptMode(QFileDialog::AcceptOpen);
  const std::vector<FileFilter> filters = dialog.filters();
  QStringList texts;
  for (const FileFilter& filter : filters) {
    texts.push_back(text(filter.text));
  }
  fileDialog.setNameFilters(texts);
  QObject::connect(
      &fileDialog, &QFileDialog::filterSelected, &fileDialog,
      [&fileDialog, filters](const QString& shown) { useFilterPatterns(fileDialog, filters, shown); });
  if (auto* model = fileDialog.findChild<QFileSystemModel*>()) {
    model->setFilter(model->filter() & ~QDir::CaseSensitive);
    // Names outside the filter are left out, not shown greyed.
    model->setNameFilterDisables(false);
  }
  const int index = (dialog.FilterIndex >= 1 && dialog.FilterIndex <= texts.size()) ? dialog.FilterIndex : 1;
  if (!texts.isEmpty()) {
    fileDialog.selectNameFilter(texts.at(index - 1));
    useFilterPatterns(fileDialog, filters, texts.at(index - 1));
  }
  if (!dialog.InitialDir().empty()) {
    fileDialog.setDirectory(text(dialog.InitialDir()));
  }
  if (!dialog.FileName.empty()) {
    fileDialog.selectFile(text(dialog.FileName));
  }
}

std::optional<FileChoice> FileDialogChooser::choose(const OpenDialog& dialog) {
  QFileDialog fileDialog(parent_);
  configureFileDialog(fileDialog, dialog);
  if (fileDialog.exec() != QDialog::Accepted || fileDialog.selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  const QStringList texts = fileDialog.nameFilters();
  const int shown = static_cast<int>(texts.indexOf(fileDialog.selectedNameFilter()));
  return FileChoice{fileDialog.selectedFiles().constFirst().toStdString(),
                    shown >= 0 ? shown + 1 : dialog.FilterIndex};
}

}  // namespace kestrava::ui
