/*
 * Runs each box in a nested event loop that blocks the caller until the operator answers, while
 * timers and queued events go on firing, so a caller's state may have changed by the time an
 * answer returns.
 */
#include "console/qt/operator_asker.h"

#include <QInputDialog>
#include <QMessageBox>

namespace parlowen::window {

std::optional<QString> DialogAsker::Ask(QWidget* parent, const QString& title,
                                        const QString& prompt) {
  QInputDialog box(parent);
  box.setWindowTitle(title);
  box.setLabelText(prompt);
  box.setTextValue(QString());
  // Testing the dialog's result, not the text, keeps OK on an empty field (an empty string) apart
  // from a refusal (nullopt).
  if (box.exec() != QDialog::Accepted) return std::nullopt;
  return box.textValue();
}

void DialogAsker::Inform(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

bool DialogAsker::Confirm(QWidget* parent, const QString& title, const QString& question) {
  QMessageBox box(QMessageBox::Question, title, question, QMessageBox::Yes | QMessageBox::No,
                  parent);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void DialogAsker::ShowError(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace parlowen::window
