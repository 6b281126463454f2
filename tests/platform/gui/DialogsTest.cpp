// The message-box service: what the real box shows and how its buttons map to answers, and the
// scripted double that the program's tests use.
#include "platform/gui/Dialogs.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/WindowWait.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>

namespace vx::platform {

namespace {

// The button a row presses, or the box closed without one (Escape) for NoButton.
void Press(QMessageBox& box, QMessageBox::StandardButton button) {
  // NoButton stands for closing the box without a button, as Escape does, so the row tests which
  // answer a dismissal maps to.
  if (button == QMessageBox::NoButton) {
    box.reject();
  } else {
    // The click goes through the box's own button, so the mapping from button to result is tested
    // as a user would trigger it; each row presses only a button its box shows.
    box.button(button)->click();
  }
}

// The fixture holds an application object for the whole test, which every widget below needs.
class DialogsTest : public ::testing::Test {
 protected:
  DialogsTest() {}
  vxtest::OwnApplication<QApplication> app_;
};

// The captured values are copied inside the answering callback, because the box no longer exists
// once MessageDlg returns.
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
  owner.show();
  struct Row {
    TMsgDlgType type;
    int buttons;
    QMessageBox::StandardButton press;
    QMessageBox::Icon icon;
    TModalResult expected;
  };
  // Closing without a button gives mrCancel on an OK/Cancel box and mrNo on a Yes/No box. A
  // buttons value of 0 still yields a box with OK, which the last row presses.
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
    TModalResult r = mrNone;
    // AnswerModal runs the first function, answers the box it opens with the second, and returns a
    // description of anything that went wrong, empty when all went well.
    const std::string wrong = vxtest::AnswerModal<QMessageBox>(
        [&] { r = Dialogs::MessageDlg(&child, QStringLiteral("Delete the file?"), row.type, row.buttons); },
        [&](QMessageBox& box) {
          local.text = box.text();
          local.icon = box.icon();
          local.buttons = box.standardButtons();
          local.parent = box.parentWidget();
          Press(box, row.press);
        },
        "message box");
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(r, row.expected);
    EXPECT_EQ(local.text, QStringLiteral("Delete the file?"));
    EXPECT_EQ(local.icon, row.icon);
    // The request came from Child, yet the box belongs to Owner, the window above it.
    EXPECT_EQ(local.parent, &owner);
  }
  // A box asked for by a window that is not shown (a tool window of Owner, closed) belongs to the shown
  // window above it, never to a hidden one it could not stay in front of.
  QWidget tool(&owner, Qt::Tool);
  QWidget* parent = nullptr;
  EXPECT_EQ(vxtest::AnswerModal<QMessageBox>(
                [&] { Dialogs::MessageDlg(&tool, QStringLiteral("x"), mtWarning, mbOK); },
                [&](QMessageBox& box) {
                  parent = box.parentWidget();
                  box.reject();
                },
                "message box"),
            "");
  EXPECT_EQ(parent, &owner);
}

TEST_F(DialogsTest, ScriptedDoubleAnswersInOrderAndRecords) {
  QWidget owner;
  {
    // While the scripted double is alive it stands in for the real boxes. Answers are used in
    // order, and once they run out an OK/Cancel box gets mrCancel and a Yes/No box gets mrNo, as a
    // dismissal would.
    ScriptedDialogs script;
    script.Answers = {mrOk};
    EXPECT_EQ(Dialogs::MessageDlg(&owner, "a", mtConfirmation, mbOK | mbCancel), mrOk);
    EXPECT_EQ(Dialogs::MessageDlg(&owner, "b", mtConfirmation, mbOK | mbCancel), mrCancel);
    EXPECT_EQ(Dialogs::MessageDlg(&owner, "c", mtWarning, mbYes | mbNo), mrNo);
    // Every call is recorded, including those answered after the script ran dry.
    ASSERT_EQ(script.Asked.size(), 3u);
    EXPECT_EQ(script.Asked[1].Text, QStringLiteral("b"));
    EXPECT_EQ(script.Asked[2].Type, mtWarning);
    EXPECT_EQ(script.Asked[0].Owner, &owner);
  }
  // Gone with the double: the real box is back.
  TModalResult real = mrNone;
  EXPECT_EQ(vxtest::AnswerModal<QMessageBox>(
                [&] { real = Dialogs::MessageDlg(&owner, "d", mtInformation, mbOK); },
                [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); }, "message box"),
            "");
  EXPECT_EQ(real, mrOk);
}

TEST_F(DialogsTest, CheckBoxQuestionReturnsTheBoxStateAndTheButton) {
  QWidget owner;
  struct Row {
    bool onEntry;
    bool toggle;
    QMessageBox::StandardButton press;
    TModalResult expected;
    bool checkedAfter;
  };
  // OK and Cancel both keep a toggle made in the box. Only closing without a button restores the
  // state the box had on entry.
  const Row rows[] = {
      {true, true, QMessageBox::Ok, mrOk, false},
      {true, false, QMessageBox::Ok, mrOk, true},
      {false, true, QMessageBox::Cancel, mrCancel, true},
      {false, true, QMessageBox::NoButton, mrCancel, false},  // closed: state as on entry
  };
  for (const Row& row : rows) {
    QString seenCheck;
    // seenState starts opposite to the entry state, so the later check fails if the answering
    // callback never ran.
    bool seenState = !row.onEntry;
    bool checked = row.onEntry;
    TModalResult r = mrNone;
    const std::string wrong = vxtest::AnswerModal<QMessageBox>(
        [&] {
          r = Dialogs::CheckedMessageDlg(&owner, "Are you sure to delete this file(s)?", mtConfirmation,
                                         mbOK | mbCancel, "Do not display this message again", checked);
        },
        [&](QMessageBox& box) {
          ASSERT_NE(box.checkBox(), nullptr);
          seenCheck = box.checkBox()->text();
          seenState = box.checkBox()->isChecked();
          if (row.toggle) {
            box.checkBox()->click();
          }
          Press(box, row.press);
        },
        "message box");
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(r, row.expected);
    EXPECT_EQ(seenCheck, QStringLiteral("Do not display this message again"));
    EXPECT_EQ(seenState, row.onEntry);
    EXPECT_EQ(checked, row.checkedAfter);
  }
}

TEST_F(DialogsTest, InputBoxTellsACancelFromAnAnswer) {
  QWidget owner;
  struct Row {
    const char* typed;  // nullptr: keep the default
    bool accept;
    std::optional<QString> expected;
  };
  // An accepted empty field still counts as an answer, not as a cancel. Rejecting returns nullopt
  // even after typing.
  const Row rows[] = {
      {nullptr, true, QStringLiteral("New folder")},
      {"Holiday", true, QStringLiteral("Holiday")},
      {"", true, QString()},
      {"Holiday", false, std::nullopt},
      {nullptr, false, std::nullopt},
  };
  for (const Row& row : rows) {
    QString title, label, shown;
    std::optional<QString> r;
    const std::string wrong = vxtest::AnswerModal<QInputDialog>(
        [&] { r = Dialogs::InputQuery(&owner, "Input folder name", "Create new folder", "New folder"); },
        [&](QInputDialog& box) {
          title = box.windowTitle();
          label = box.labelText();
          // The dialog is in text mode, so its one line edit holds the default and takes the typed
          // answer.
          shown = box.findChild<QLineEdit*>()->text();
          if (row.typed != nullptr) {
            box.findChild<QLineEdit*>()->setText(row.typed);
          }
          row.accept ? box.accept() : box.reject();
        },
        "input box");
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(r, row.expected);
    EXPECT_EQ(title, QStringLiteral("Input folder name"));
    EXPECT_EQ(label, QStringLiteral("Create new folder"));
    EXPECT_EQ(shown, QStringLiteral("New folder"));
  }
}

TEST_F(DialogsTest, ScriptedDoubleAnswersCheckBoxesAndInputs) {
  ScriptedDialogs script;
  script.Answers = {mrOk, mrCancel};
  // Only the first checked box gets a scripted state; the second finds Checks empty and leaves the
  // caller's flag untouched.
  script.Checks = {false};
  script.Inputs = {QStringLiteral("x"), std::nullopt};
  bool checked = true;
  EXPECT_EQ(Dialogs::CheckedMessageDlg(nullptr, "q", mtConfirmation, mbOK | mbCancel, "again", checked),
            mrOk);
  EXPECT_FALSE(checked);
  checked = true;
  EXPECT_EQ(Dialogs::CheckedMessageDlg(nullptr, "q", mtConfirmation, mbOK | mbCancel, "again", checked),
            mrCancel);
  EXPECT_TRUE(checked) << "no scripted state leaves the box as it was";
  ASSERT_EQ(script.Asked.size(), 2u);
  EXPECT_EQ(script.Asked[0].CheckText, QStringLiteral("again"));
  EXPECT_TRUE(script.Asked[0].CheckedOnEntry);
  EXPECT_EQ(Dialogs::InputQuery(nullptr, "c", "p", "d"), QStringLiteral("x"));
  EXPECT_EQ(Dialogs::InputQuery(nullptr, "c", "p", "d"), std::nullopt);
  // With Inputs used up, every further query reads as a cancel.
  EXPECT_EQ(Dialogs::InputQuery(nullptr, "c", "p", "d"), std::nullopt) << "dry: a cancel";
  ASSERT_EQ(script.Queried.size(), 3u);
  EXPECT_EQ(script.Queried[0].Default, QStringLiteral("d"));
}

// The screen tests' answering helper: past its bound it answers nothing and closes every modal window as
// it comes, the awaited box and any after it, so that the call returns and the test fails saying what was
// late, instead of hanging on a box nobody answers.
TEST_F(DialogsTest, WindowsThatComePastTheAnswerBoundAreClosedAndTold) {
  QWidget owner;
  owner.show();
  // This test's own backstop: a helper that stopped looking would leave the boxes open for ever.
  bool leftOpen = false;
  // The backstop first fires after kOtherProgramWaitMs, then every 10 ms. It closes any modal
  // window still open and notes that the helper let one stay.
  QTimer backstop;
  QObject::connect(&backstop, &QTimer::timeout, [&] {
    backstop.setInterval(10);
    if (QWidget* modal = QApplication::activeModalWidget()) {
      leftOpen = true;
      vxtest::CloseModal(*modal);
    }
  });
  backstop.start(vxtest::kOtherProgramWaitMs);
  bool answered = false;
  TModalResult r = mrNone;
  std::optional<QString> name = QStringLiteral("unset");
  // The bound is 50 ms, and the calls first run events for 300 ms, so the helper's bound has
  // passed before either window appears. It must then close both windows and report them late.
  const std::string wrong = vxtest::AnswerModal<QMessageBox>(
      [&] {
        // The helper looks, finds nothing, and its bound passes before anything comes up.
        vxtest::RunEventsFor(std::chrono::milliseconds(300));
        r = Dialogs::MessageDlg(&owner, QStringLiteral("Late"), mtWarning, mbYes | mbNo);
        name = Dialogs::InputQuery(&owner, "Input folder name", "Create new folder", "New folder");
      },
      [&](QMessageBox&) { answered = true; }, "message box", std::chrono::milliseconds(50));
  backstop.stop();
  EXPECT_FALSE(leftOpen) << "a window past the bound stayed open";
  EXPECT_FALSE(answered);
  // The closed message box maps to mrNo, as a dismissed Yes/No box does, and the closed input box
  // maps to nullopt.
  EXPECT_EQ(r, mrNo);
  EXPECT_EQ(name, std::nullopt);
  // Each late window is reported by its title and class; the message box's title is the
  // application's name.
  EXPECT_EQ(wrong,
            "no message box came up within 50 ms (\"" + QApplication::applicationName().toStdString() +
                "\", a QMessageBox, was open past it; closed) (\"Input folder name\", a QInputDialog, was "
                "open past it; closed)");
}

}  // namespace vx::platform
