#include "ui/open_dialog.h"

#include <QFileDialog>
#include <QFileSystemModel>

namespace kestrava::ui {
namespace {

// The dialog's own filtering reads name patterns out of the filter texts; these texts carry none that it
// could read, so the model is given the patterns of the chosen filter directly.
void useFilterPatterns(QFileDialog& fileDialog, const std::vector<FileFilter>& filters, const QString& text) {
  auto* model = fileDialog.findChild<QFileSystemModel*>();
  if (model == nullptr) {
    return;
  }
  for (const FileFilter& filter : filters) {
    if (filter.text == text) {
      model->setNameFilters(filter.patterns);
      return;
    }
  }
}

}  // namespace

void OpenDialog::setInitialDir(const QString& directory) {
  initialDir_ = directory;
  if (initialDir_.size() > 1 && initialDir_.endsWith(u'/')) {
    initialDir_.chop(1);
  }
}

std::vector<FileFilter> OpenDialog::filters() const {
  const QStringList parts = Filter.split(u'|');
  std::vector<FileFilter> result;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    result.push_back(FileFilter{parts.at(i), parts.at(i + 1).split(u';', Qt::SkipEmptyParts)});
  }
  return result;
}

bool OpenDialog::Execute(QWidget* parent) {
  const std::optional<FileChoice> choice = chooser_->choose(*this, parent);
  if (!choice) {
    return false;
  }
  FileName = choice->fileName;
  FilterIndex = choice->filterIndex;
  return true;
}

void configureFileDialog(QFileDialog& fileDialog, const OpenDialog& dialog) {
  // Qt's own dialog, so that the case-blind patterns below are the ones in force.
  fileDialog.setOption(QFileDialog::DontUseNativeDialog);
  fileDialog.setFileMode(QFileDialog::ExistingFile);
  fileDialog.setAcceptMode(QFileDialog::AcceptOpen);
  const std::vector<FileFilter> filters = dialog.filters();
  QStringList texts;
  for (const FileFilter& filter : filters) {
    texts.push_back(filter.text);
  }
  fileDialog.setNameFilters(texts);
  QObject::connect(
      &fileDialog, &QFileDialog::filterSelected, &fileDialog,
      [&fileDialog, filters](const QString& text) { useFilterPatterns(fileDialog, filters, text); });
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
  if (!dialog.InitialDir().isEmpty()) {
    fileDialog.setDirectory(dialog.InitialDir());
  }
  if (!dialog.FileName.isEmpty()) {
    fileDialog.selectFile(dialog.FileName);
  }
}

std::optional<FileChoice> FileDialogChooser::choose(const OpenDialog& dialog, QWidget* parent) {
  QFileDialog fileDialog(parent);
  configureFileDialog(fileDialog, dialog);
  if (fileDialog.exec() != QDialog::Accepted || fileDialog.selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  const QStringList texts = fileDialog.nameFilters();
  const int shown = static_cast<int>(texts.indexOf(fileDialog.selectedNameFilter()));
  return FileChoice{fileDialog.selectedFiles().constFirst(), shown >= 0 ? shown + 1 : dialog.FilterIndex};
}

}  // namespace kestrava::ui
