// Message boxes and questions over QMessageBox, replaceable by a scripted backend in tests.
#include "platform/gui/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QWidget>

#include <algorithm>

namespace vx::platform {

namespace {

DialogsBackend* gBackend = nullptr;

// The window a box belongs to: the owner's window when it is on screen, else the nearest shown window
// it belongs to, else the program's active window. A box owned by a hidden window has nothing to stay
// in front of, and a window manager may put it behind the window the user is looking at.
QWidget* ShownOwner(QWidget* owner) {
  QWidget* w = owner ? owner->window() : nullptr;
  while (w != nullptr && !w->isVisible()) {
    QWidget* up = w->parentWidget();
    w = up ? up->window() : nullptr;
  }
  return w ? w : QApplication::activeWindow();
}

// Runs Box modally in front of its owner, with the focus; the focus goes back to the owner's window
// afterwards. Window managers otherwise give it to the window the owner belongs to (the main window),
// leaving the user's window behind it.
int ExecInFront(QDialog& box) {
  QMetaObject::invokeMethod(
      &box,
      [&box] {
        box.raise();
        box.activateWindow();
      },
      Qt::QueuedConnection);
  const int result = box.exec();
  QWidget* owner = box.parentWidget() ? box.parentWidget()->window() : nullptr;
  if (owner != nullptr && owner->isVisible()) {
    owner->raise();
    owner->activateWindow();
  }
  return result;
}

TModalResult ShowBox(QWidget* owner, const QString& text, TMsgDlgType type, int buttons,
                     const QString* checkText = nullptr, bool* checked = nullptr) {
  QMessageBox box(ShownOwner(owner));
  if (checkText != nullptr) {
    // The box owns and deletes it.
    auto* check = new QCheckBox(*checkText);
    check->setChecked(*checked);
    box.setCheckBox(check);
  }
  switch (type) {
    case mtWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case mtError:
      box.setIcon(QMessageBox::Critical);
      break;
    case mtInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case mtConfirmation:
      box.setIcon(QMessageBox::Question);
      break;
  }
  box.setWindowTitle(QApplication::applicationName());
  box.setText(text);
  QMessageBox::StandardButtons set;
  if (buttons & mbYes) {
    set |= QMessageBox::Yes;
  }
  if (buttons & mbNo) {
    set |= QMessageBox::No;
  }
  if (buttons & mbOK) {
    set |= QMessageBox::Ok;
  }
  if (buttons & mbCancel) {
    set |= QMessageBox::Cancel;
  }
  if (set == QMessageBox::NoButton) {
    set = QMessageBox::Ok;
  }
  box.setStandardButtons(set);
  const int pressed = ExecInFront(box);
  if (checkText != nullptr && box.clickedButton() != nullptr) {
    *checked = box.checkBox()->isChecked();
  }
  switch (pressed) {
    case QMessageBox::Ok:
      return mrOk;
    case QMessageBox::Cancel:
      return mrCancel;
    case QMessageBox::Yes:
      return mrYes;
    case QMessageBox::No:
      return mrNo;
    default:
      return (buttons & mbCancel) ? mrCancel : ((buttons & mbNo) ? mrNo : mrOk);
  }
}

}  // namespace

TModalResult Dialogs::MessageDlg(QWidget* owner, const QString& text, TMsgDlgType type, int buttons) {
  if (gBackend) {
    return gBackend->MessageDlg(owner, text, type, buttons);
  }
  return ShowBox(owner, text, type, buttons);
}

TModalResult Dialogs::CheckedMessageDlg(QWidget* owner, const QString& text, TMsgDlgType type, int buttons,
                                        const QString& checkText, bool& checked) {
  if (gBackend) {
    return gBackend->CheckedMessageDlg(owner, text, type, buttons, checkText, checked);
  }
  return ShowBox(owner, text, type, buttons, &checkText, &checked);
}

std::optional<QString> Dialogs::InputQuery(QWidget* owner, const QString& caption, const QString& prompt,
                                           const QString& defaultText) {
  if (gBackend) {
    return gBackend->InputQuery(owner, caption, prompt, defaultText);
  }
  QInputDialog box(ShownOwner(owner));
  box.setInputMode(QInputDialog::TextInput);
  box.setWindowTitle(caption);
  box.setLabelText(prompt);
  box.setTextValue(defaultText);
  // Wide enough for its title whole beside the window manager's icon and buttons, and for the prompt.
  // Title bars draw in bold, some in a larger type than the box's: the title is measured in bold and given
  // a quarter more; the icon and three buttons with their padding take about eight lines' height (as
  // openbox's default theme draws them). The box's layout sets its minimum size from its children on
  // every show, so the width goes on the entry line, which spans the box.
  const QFontMetrics metrics(box.font());
  QFont bold = box.font();
  bold.setBold(true);
  const int titleBar = QFontMetrics(bold).horizontalAdvance(caption) * 5 / 4 + 8 * metrics.height();
  const int wanted = std::max({box.minimumSizeHint().width(), titleBar,
                               metrics.horizontalAdvance(prompt) + 4 * metrics.height()});
  if (auto* edit = box.findChild<QLineEdit*>()) {
    const QMargins margins = box.layout() ? box.layout()->contentsMargins() : QMargins();
    edit->setMinimumWidth(wanted - margins.left() - margins.right());
  }
  box.setMinimumWidth(wanted);
  if (ExecInFront(box) != QDialog::Accepted) {
    return std::nullopt;
  }
  return box.textValue();
}

std::optional<QString> Dialogs::OpenFileName(QWidget* owner, const QString& filter, const QString& folder) {
  if (gBackend) {
    return gBackend->OpenFileName(owner, filter, folder);
  }
  QFileDialog box(ShownOwner(owner), QString(), folder, filter);
  box.setAcceptMode(QFileDialog::AcceptOpen);
  box.setFileMode(QFileDialog::ExistingFile);
  if (ExecInFront(box) != QDialog::Accepted || box.selectedFiles().isEmpty() ||
      box.selectedFiles().front().isEmpty()) {
    return std::nullopt;
  }
  return box.selectedFiles().front();
}

void Dialogs::SetBackend(DialogsBackend* backend) {
  gBackend = backend;
}

}  // namespace vx::platform
