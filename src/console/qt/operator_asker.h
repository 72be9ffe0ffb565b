#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace parlowen::window {

// How the window puts its questions to the operator. The window's own asker shows real boxes;
// tests give the window one that answers at once. Every box is titled; Qt thread only.
class OperatorAsker {
 public:
  virtual ~OperatorAsker() = default;
  // An input box: the prompt, a text field that starts empty, OK and Cancel. The text typed (OK
  // with nothing typed: an empty text), or nothing when the operator declined (Cancel, Escape,
  // or closing the box).
  virtual std::optional<QString> Ask(QWidget* parent, const QString& title,
                                     const QString& prompt) = 0;
  // A message box with only an OK button.
  virtual void Inform(QWidget* parent, const QString& title, const QString& text) = 0;
  // A question with Yes and No, No the default (Enter) and the answer to Escape or closing the
  // box; true for Yes.
  virtual bool Confirm(QWidget* parent, const QString& title, const QString& question) = 0;
  // An error box (the error icon) with only an OK button; returns once it is closed.
  virtual void ShowError(QWidget* parent, const QString& title, const QString& text) = 0;
};

// Asks with QInputDialog and QMessageBox.
class DialogAsker final : public OperatorAsker {
 public:
  std::optional<QString> Ask(QWidget* parent, const QString& title, const QString& prompt) override;
  void Inform(QWidget* parent, const QString& title, const QString& text) override;
  bool Confirm(QWidget* parent, const QString& title, const QString& question) override;
  void ShowError(QWidget* parent, const QString& title, const QString& text) override;
};

}  // namespace parlowen::window
