#include "console/qt/operator_asker.h"

#include <QInputDialog>
#include <QMessageBox>

#include "console/qt/console_window.h"

namespace parlowen::window {

QString DialogAsker::Ask(QWidget* parent, const QString& prompt) {
  bool ok = false;
  QString answer = QInputDialog::getText(parent, QString::fromLatin1(kWindowCaption), prompt,
                                         QLineEdit::Normal, QString(), &ok);
  return ok ? answer : QString();
}

void DialogAsker::Inform(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

}  // namespace parlowen::window
