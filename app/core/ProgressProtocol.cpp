// Progress protocol: what a report shows, when a task ends, and the worker's side of a report.
#include "app/core/ProgressProtocol.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "platform/WorkerThread.h"

namespace vx {

namespace {

// Before the end the gauge never shows a full bar: only the final report ends a task.
int Shown(int value) {
  // A value of 100 shows as 99, and -5 shows as 0.
  return std::clamp(value, 0, 99);
}

// "Copying files (IMG_1.JPG) " while a file is named; before the first one no empty brackets.
void SetGaugeFile(TProgressDisplay& d, const char* Caption, const std::string& File) {
  d.GaugeText = File.empty() ? std::string(Caption) : std::string(Caption) + " (" + File + ") ";
  d.GaugeFile = File;
}

}  // namespace

// With no files the task counts as complete. For example, index 3 of 8 gives 37.5, which nearbyint
// rounds to 38 under the default tie-to-even mode. An index past count is clamped to 100.
int TProgressProtocol::PerFileValue(int64_t index, int64_t count) {
  if (count <= 0) {
    return 100;
  }
  double v = std::nearbyint(static_cast<double>(index) / static_cast<double>(count) * 100.0);
  return static_cast<int>(std::clamp(v, 0.0, 100.0));
}

// A refusal returns 0. Each started task gets its id from ++lastId_, and Report ignores reports
// that carry any other id, so late reports from an earlier task have no effect.
uint64_t TProgressProtocol::Start(const std::string& caption, TProgressType type) {
  if (IsBusy() || type == ptNone) {
    return 0;
  }
  progress_ = 0;
  cancel_ = false;
  type_ = type;
  taskId_ = ++lastId_;
  caption_ = caption;

  TProgressDisplay d;
  d.PanelVisible = true;
  d.Gauge = 0;
  d.GaugeText = caption + " ";
  // A card copy begins with a search label and picture. The gauge stays hidden until an rrImportSD
  // report reaches 100.
  if (type == ptFlashCopy) {
    d.LabelText = "Searching files";
    d.LabelVisible = true;
    d.PictureVisible = true;
  } else {
    d.GaugeVisible = true;
    if (type == ptCameraCopy) {
      d.GaugeText = "Downloading files ";
    }
  }
  display_ = std::move(d);
  Show();
  return taskId_;
}

bool TProgressProtocol::Report(TReportRoutine routine, const TProgressReport& report) {
  if (!IsBusy() || report.TaskId != taskId_) {
    return false;
  }
  progress_ = report.Value;
  // The task ends as cancelled if a cancel was requested before the final report.
  if (report.Final) {
    End(cancel_);
    return true;
  }
  const int v = report.Value;
  TProgressDisplay& d = display_;
  switch (routine) {
    case rrProgress:
    case rrSave:
      d.Gauge = Shown(v);
      break;
    // A camera import reports two phases on one scale. Values 0–99 are the download; 100 switches
    // the caption to deleting; above 100 is deletion progress, so 150 shows 50.
    case rrImport:
      if (v < 100) {
        SetGaugeFile(d, "Downloading files", report.CurrentFile);
        d.Gauge = Shown(v);
      } else if (v == 100) {
        d.GaugeText = "Deleting files from camera";
        d.GaugeFile.clear();
      } else {
        d.Gauge = Shown(v - 100);
      }
      break;
    // Below 100 the value only drives the found-count label. At 100 the view switches to the gauge
    // at 0, and 130 shows 30.
    case rrImportSD:
      if (v < 100) {
        d.LabelText = std::to_string(report.SearchedFiles) + " images found";
      } else {
        d.PictureVisible = false;
        d.LabelVisible = false;
        d.GaugeVisible = true;
        SetGaugeFile(d, "Copying files", report.CurrentFile);
        d.Gauge = v == 100 ? 0 : Shown(v - 100);
      }
      break;
  }
  Show();
  return true;
}

void TProgressProtocol::Show() {
  if (onDisplay_) {
    onDisplay_(display_);
  }
}

// type_ is reset before the callbacks run, so the ending type is saved first and handed to onEnd_.
void TProgressProtocol::End(bool cancelled) {
  const TProgressType type = type_;
  type_ = ptNone;
  display_.PanelVisible = false;
  Show();
  if (onEnd_) {
    onEnd_(type, cancelled);
  }
}

// False tells the worker to stop, either because the report could not be delivered or because the
// user cancelled.
bool TProgressReporter::Report(int value, const std::string& currentFile, int searchedFiles) {
  TProgressReport r;
  r.Value = value;
  r.CurrentFile = currentFile;
  r.SearchedFiles = searchedFiles;
  return Send(std::move(r)) && !Cancelled();
}

void TProgressReporter::Finish(int value) {
  TProgressReport r;
  r.Value = value;
  r.Final = true;
  Send(std::move(r));
}

// The report runs on the owner's thread through Synchronize. The protocol pointer, routine and
// report are captured by value, so the call does not read the reporter's members.
bool TProgressReporter::Send(TProgressReport report) {
  if (protocol_ == nullptr || owner_ == nullptr) {
    return false;
  }
  report.TaskId = taskId_;
  TProgressProtocol* protocol = protocol_;
  const TReportRoutine routine = routine_;
  return owner_->Synchronize(
      [protocol, routine, report = std::move(report)] { protocol->Report(routine, report); });
}

}  // namespace vx
