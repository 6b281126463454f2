// The one way the programs show a message or ask a question, so tests can script the answers.
#pragma once

#include <QString>

#include <deque>
#include <vector>

class QWidget;

namespace vx::platform {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

// Button set: any combination of these bits.
enum TMsgDlgBtn { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };

enum TModalResult { mrNone, mrOk, mrCancel, mrYes, mrNo };

class DialogsBackend {
 public:
  virtual ~DialogsBackend() = default;
  virtual TModalResult MessageDlg(QWidget* owner, const QString& text, TMsgDlgType type, int buttons) = 0;
};

class Dialogs {
 public:
  // Modal box over Owner (its window when it is a child widget). Closing the box without a button
  // gives the set's refusing answer (Cancel or No), else the only button's answer.
  static TModalResult MessageDlg(QWidget* owner, const QString& text, TMsgDlgType type, int buttons);

  // Null puts the message boxes back.
  static void SetBackend(DialogsBackend* backend);
};

// Test double: answers from a queue (Cancel, or No, when it runs dry) and records every question.
// Installs itself for its lifetime.
class ScriptedDialogs : public DialogsBackend {
 public:
  struct Question {
    QWidget* Owner;
    QString Text;
    TMsgDlgType Type;
    int Buttons;
  };

  ScriptedDialogs() { Dialogs::SetBackend(this); }
  ~ScriptedDialogs() override { Dialogs::SetBackend(nullptr); }
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  TModalResult MessageDlg(QWidget* owner, const QString& text, TMsgDlgType type, int buttons) override {
    Asked.push_back({owner, text, type, buttons});
    if (Answers.empty()) {
      return (buttons & mbCancel) ? mrCancel : ((buttons & mbNo) ? mrNo : mrOk);
    }
    TModalResult r = Answers.front();
    Answers.pop_front();
    return r;
  }

  std::deque<TModalResult> Answers;
  std::vector<Question> Asked;
};

}  // namespace vx::platform
