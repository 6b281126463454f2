// The message-box service: what the real box shows and how its buttons map to answers, and the
// scripted double that the program's tests use.
#include "platform/gui/Dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace vx::platform {

namespace {

class DialogsTest : public ::testing::Test {
 protected:
  DialogsTest() : app_(argc_, argv_) {}
  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[2] = {arg0_, nullptr};
  QApplication app_;
};

struct Seen {
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QWidget* parent = nullptr;
};

}  // namespace

TEST_F(DialogsTest, RealBoxShowsTheTextAndMapsTheButtons) {
  QWidget owner;
  QWidget child(&owner);
  struct Row {
    TMsgDlgType type;
    int buttons;
    QMessageBox::StandardButton press;
    QMessageBox::Icon icon;
    TModalResult expected;
  };
  const Row rows[] = {
      {mtConfirmation, mbOK | mbCancel, QMessageBox::Ok, QMessageBox::Question, mrOk},
      {mtConfirmation, mbOK | mbCancel, QMessageBox::Cancel, QMessageBox::Question, mrCancel},
      {mtConfirmation, mbOK | mbCancel, QMessageBox::NoButton, QMessageBox::Question, mrCancel},
      {mtWarning, mbYes | mbNo, QMessageBox::Yes, QMessageBox::Warning, mrYes},
      {mtWarning, mbYes | mbNo, QMessageBox::NoButton, QMessageBox::Warning, mrNo},
      {mtError, mbOK, QMessageBox::Ok, QMessageBox::Critical, mrOk},
      {mtInformation, 0, QMessageBox::Ok, QMessageBox::Information, mrOk},
  };
  for (const Row& row : rows) {
    Seen local;
    auto* watcher = new QTimer;
    watcher->setSingleShot(true);
    QObject::connect(watcher, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      local.text = box->text();
      local.icon = box->icon();
      local.buttons = box->standardButtons();
      local.parent = box->parentWidget();
      if (row.press == QMessageBox::NoButton) {
        box->reject();
      } else {
        box->button(row.press)->click();
      }
    });
    watcher->start(0);
    TModalResult r = Dialogs::MessageDlg(&child, QStringLiteral("Delete the file?"), row.type, row.buttons);
    delete watcher;
    EXPECT_EQ(r, row.expected);
    EXPECT_EQ(local.text, QStringLiteral("Delete the file?"));
    EXPECT_EQ(local.icon, row.icon);
    EXPECT_EQ(local.parent, &owner);
  }
}

TEST_F(DialogsTest, ScriptedDoubleAnswersInOrderAndRecords) {
  QWidget owner;
  {
    ScriptedDialogs script;
    script.Answers = {mrOk};
    EXPECT_EQ(Dialogs::MessageDlg(&owner, "a", mtConfirmation, mbOK | mbCancel), mrOk);
    EXPECT_EQ(Dialogs::MessageDlg(&owner, "b", mtConfirmation, mbOK | mbCancel), mrCancel);
    EXPECT_EQ(Dialogs::MessageDlg(&owner, "c", mtWarning, mbYes | mbNo), mrNo);
    ASSERT_EQ(script.Asked.size(), 3u);
    EXPECT_EQ(script.Asked[1].Text, QStringLiteral("b"));
    EXPECT_EQ(script.Asked[2].Type, mtWarning);
    EXPECT_EQ(script.Asked[0].Owner, &owner);
  }
  // Gone with the double: the real box is back.
  QTimer::singleShot(0, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      box->button(QMessageBox::Ok)->click();
    }
  });
  EXPECT_EQ(Dialogs::MessageDlg(&owner, "d", mtInformation, mbOK), mrOk);
}

}  // namespace vx::platform
