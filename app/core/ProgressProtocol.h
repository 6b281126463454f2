// How a long task reports to the frame that shows its progress panel: start, reports, cancel, end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/core/ImpTypes.h"

namespace vx {

namespace platform {
class Dispatcher;
}

// Which of the frame's report routines reads a report: they differ in what the panel shows.
enum TReportRoutine {
  rrProgress,  // move, delete, rotate, effects: the gauge shows the value
  rrImport,    // camera import: download 0..100, then deleting from the camera 100..200
  rrImportSD,  // card import: search count below 100, copying 100..200
  rrSave,      // batch save: the gauge shows the value
};

// One report of a worker. Everything the panel shows travels here, so no text is shared between
// the worker and the GUI thread.
struct TProgressReport {
  uint64_t TaskId = 0;
  int Value = 0;
  // The worker's last report: the task ends here and nowhere else (a rounded per-file value can
  // reach 100 before the last file, and a cancelled worker may still be finishing a file).
  bool Final = false;
  // The file an import works on.
  std::string CurrentFile;
  // Photos found so far by a card search.
  int SearchedFiles = 0;
};

// What the progress panel shows; the frame's widget copies it onto its controls.
struct TProgressDisplay {
  bool PanelVisible = false;
  int Gauge = 0;
  std::string GaugeText;
  // The file GaugeText names (an import's path on the card), empty when it names none: a text too long for
  // the gauge loses the file's folder before its name.
  std::string GaugeFile;
  bool GaugeVisible = false;
  std::string LabelText;
  bool LabelVisible = false;
  // The animated picture beside the label.
  bool PictureVisible = false;
};

// The progress state of one frame. Everything but the two atomics is used on the frame's (GUI)
// thread only; workers read the cancel flag and report through a synchronous call (see
// TProgressReporter).
class TProgressProtocol {
 public:
  // Run on the GUI thread after a report changed the display, and once when a task ended.
  using DisplayHandler = std::function<void(const TProgressDisplay&)>;
  using EndHandler = std::function<void(TProgressType type, bool cancelled)>;

  TProgressProtocol() = default;
  TProgressProtocol(const TProgressProtocol&) = delete;
  TProgressProtocol& operator=(const TProgressProtocol&) = delete;

  void SetDisplayHandler(DisplayHandler handler) { onDisplay_ = std::move(handler); }
  void SetEndHandler(EndHandler handler) { onEnd_ = std::move(handler); }

  // Starts a task (the frame's ShowProgressPanel): resets the progress and the cancel flag, shows
  // the panel as the type wants it and returns the new task's id. Returns 0 and changes nothing
  // while a task runs: two workers must never share one frame's variables.
  uint64_t Start(const std::string& caption, TProgressType type);

  // The frame's report routine. Drops a report of a task that is not the running one (an ended
  // task's late report, or one from before a restart). Returns true when the report was taken.
  bool Report(TReportRoutine routine, const TProgressReport& report);

  // Sets the cancel flag; the worker notices it after its current step.
  void Cancel() { cancel_ = true; }

  bool IsBusy() const { return type_ != ptNone; }
  TProgressType ProgType() const { return type_; }
  uint64_t TaskId() const { return taskId_; }
  const TProgressDisplay& Display() const { return display_; }

  // The variables handed to workers: the last value reported, and the cancel flag.
  std::atomic<int>* Progress() { return &progress_; }
  std::atomic<bool>* CancelAction() { return &cancel_; }

  // Per-file value of a worker after item Index of Count: Index / Count x 100, halves to even.
  static int PerFileValue(int64_t index, int64_t count);

 private:
  void Show();
  void End(bool cancelled);

  std::atomic<int> progress_{0};
  std::atomic<bool> cancel_{false};
  TProgressType type_ = ptNone;
  uint64_t taskId_ = 0;
  uint64_t lastId_ = 0;
  std::string caption_;
  TProgressDisplay display_;
  DisplayHandler onDisplay_;
  EndHandler onEnd_;
};

// A worker's side of one task: writes the value and reports it synchronously on the frame's
// thread. Cheap to copy; the protocol and the dispatcher must outlive the worker.
class TProgressReporter {
 public:
  TProgressReporter() = default;
  TProgressReporter(TProgressProtocol& protocol, platform::Dispatcher& owner, TReportRoutine routine,
                    uint64_t taskId)
      : protocol_(&protocol), owner_(&owner), routine_(routine), taskId_(taskId) {}

  // Reports one value; returns false when the worker should stop (cancel set). Not delivered while
  // the frame waits for the worker to end, which then counts as a cancel.
  bool Report(int value, const std::string& currentFile = {}, int searchedFiles = 0);
  // The worker's last report, also after a cancel: ends the task.
  void Finish(int value = 100);
  bool Cancelled() const { return protocol_ == nullptr || *protocol_->CancelAction(); }
  uint64_t TaskId() const { return taskId_; }

 private:
  bool Send(TProgressReport report);

  TProgressProtocol* protocol_ = nullptr;
  platform::Dispatcher* owner_ = nullptr;
  TReportRoutine routine_ = rrProgress;
  uint64_t taskId_ = 0;
};

}  // namespace vx
