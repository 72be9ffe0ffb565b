#pragma once

#include <QString>

class QWidget;

namespace parlowen::window {

// How the window puts its questions to the operator. The window's own asker shows an input box
// (a prompt, an empty text field, OK and Cancel) and a message box; tests give the window one that
// answers at once. Qt thread only.
class OperatorAsker {
 public:
  virtual ~OperatorAsker() = default;
  // The text typed; Cancel answers an empty text.
  virtual QString Ask(QWidget* parent, const QString& prompt) = 0;
  // A message box with only an OK button.
  virtual void Inform(QWidget* parent, const QString& title, const QString& text) = 0;
};

// Asks with QInputDialog and informs with QMessageBox.
class DialogAsker final : public OperatorAsker {
 public:
  QString Ask(QWidget* parent, const QString& prompt) override;
  void Inform(QWidget* parent, const QString& title, const QString& text) override;
};

}  // namespace parlowen::window
