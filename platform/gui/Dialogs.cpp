// Message boxes and questions over QMessageBox, replaceable by a scripted backend in tests.
#include "platform/gui/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace vx::platform {

namespace {

DialogsBackend* gBackend = nullptr;

TModalResult ShowBox(QWidget* owner, const QString& text, TMsgDlgType type, int buttons) {
  QMessageBox box(owner ? owner->window() : nullptr);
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
  switch (box.exec()) {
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

void Dialogs::SetBackend(DialogsBackend* backend) {
  gBackend = backend;
}

}  // namespace vx::platform
