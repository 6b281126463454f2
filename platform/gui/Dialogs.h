// The one way the programs show a message or ask a question, so tests can script the answers.
#pragma once

#include <QString>

#include <deque>
#include <optional>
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
  // Checked holds the box's state on entry and the user's choice on return.
  virtual TModalResult CheckedMessageDlg(QWidget* owner, const QString& text, TMsgDlgType type, int buttons,
                                         const QString& checkText, bool& checked) = 0;
  // The answer, or nothing when the user cancelled.
  virtual std::optional<QString> InputQuery(QWidget* owner, const QString& caption, const QString& prompt,
                                            const QString& defaultText) = 0;
  // The chosen file, or nothing when the user cancelled; a backend that never opens files cancels.
  virtual std::optional<QString> OpenFileName(QWidget*, const QString& /*filter*/, const QString& /*folder*/) {
    return std::nullopt;
  }
};

class Dialogs {
 public:
  // Modal box over Owner (its window when it is a child widget). Closing the box without a button
  // gives the set's refusing answer (Cancel or No), else the only button's answer.
  static TModalResult MessageDlg(QWidget* owner, const QString& text, TMsgDlgType type, int buttons);

  // The same box with a check box under the message (a question the user can turn off). Checked gives
  // the box's state when it opens and receives the user's choice, whatever the button; closing the
  // box without a button leaves it as it was on entry.
  static TModalResult CheckedMessageDlg(QWidget* owner, const QString& text, TMsgDlgType type, int buttons,
                                        const QString& checkText, bool& checked);

  // A one-line input box with Caption as its title, Prompt above the field and DefaultText in it.
  // A cancel (button, Escape, closing the box) gives nothing, never the default text.
  static std::optional<QString> InputQuery(QWidget* owner, const QString& caption, const QString& prompt,
                                           const QString& defaultText);

  // The open-file dialog with Filter ("Name (*.a *.b);;..."), opening in Folder: the chosen file, or
  // nothing on cancel.
  static std::optional<QString> OpenFileName(QWidget* owner, const QString& filter, const QString& folder);
  // Null puts the message boxes back.
  static void SetBackend(DialogsBackend* backend);
};

// Test double: answers from a queue (Cancel, or No, when it runs dry) and records every question.
// A check box question takes its answer from Answers and the box's state from Checks (unchanged
// when that runs dry); an input box takes its answer from Inputs (a cancel when it runs dry or the
// entry is empty). Installs itself for its lifetime.
class ScriptedDialogs : public DialogsBackend {
 public:
  struct Question {
    QWidget* Owner;
    QString Text;
    TMsgDlgType Type;
    int Buttons;
    QString CheckText;  // empty for a question without a check box
    bool CheckedOnEntry = false;
  };
  struct Query {
    QWidget* Owner;
    QString Caption;
    QString Prompt;
    QString Default;
  };

  ScriptedDialogs() { Dialogs::SetBackend(this); }
  ~ScriptedDialogs() override { Dialogs::SetBackend(nullptr); }
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  TModalResult MessageDlg(QWidget* owner, const QString& text, TMsgDlgType type, int buttons) override {
    Asked.push_back({owner, text, type, buttons, QString(), false});
    if (Answers.empty()) {
      return (buttons & mbCancel) ? mrCancel : ((buttons & mbNo) ? mrNo : mrOk);
    }
    TModalResult r = Answers.front();
    Answers.pop_front();
    return r;
  }

  TModalResult CheckedMessageDlg(QWidget* owner, const QString& text, TMsgDlgType type, int buttons,
                                 const QString& checkText, bool& checked) override {
    TModalResult r = MessageDlg(owner, text, type, buttons);
    Asked.back().CheckText = checkText;
    Asked.back().CheckedOnEntry = checked;
    if (!Checks.empty()) {
      checked = Checks.front();
      Checks.pop_front();
    }
    return r;
  }

  std::optional<QString> InputQuery(QWidget* owner, const QString& caption, const QString& prompt,
                                    const QString& defaultText) override {
    Queried.push_back({owner, caption, prompt, defaultText});
    if (Inputs.empty()) {
      return std::nullopt;
    }
    std::optional<QString> r = Inputs.front();
    Inputs.pop_front();
    return r;
  }

  // An open-file dialog takes its answer from Files (a cancel when it runs dry) and records its filter
  // and the folder it opens in.
  std::optional<QString> OpenFileName(QWidget*, const QString& filter, const QString& folder) override {
    FileFilters.push_back(filter);
    FileFolders.push_back(folder);
    if (Files.empty()) {
      return std::nullopt;
    }
    const bool chosen = Files.front().has_value();
    const QString file = Files.front().value_or(QString());
    Files.pop_front();
    return chosen ? std::optional<QString>(file) : std::nullopt;
  }
  std::deque<TModalResult> Answers;
  std::deque<bool> Checks;
  std::deque<std::optional<QString>> Inputs;
  std::deque<std::optional<QString>> Files;
  std::vector<QString> FileFilters;
  std::vector<QString> FileFolders;
  std::vector<Question> Asked;
  std::vector<Query> Queried;
};

}  // namespace vx::platform
