// The end-of-import message: the photos left on the card or camera, grouped by why.
#include "import/ImportOutcome.h"

#include <algorithm>
#include <filesystem>

#include "app/core/FileFailures.h"

namespace vx {

namespace {

// A photo that stays on its source.
struct TLeft {
  std::string Name;
  // Its copy arrived, but it could not be deleted from the source.
  bool Imported = false;
  std::string Reason;
  // Its name on the source came to hold another file, which was left there: the photo does not stay.
  bool NameTaken = false;
};

// The system's words and ours come without a full stop; a reason that brings its own keeps it.
std::string Sentence(const std::string& text) {
  const char last = text.empty() ? '.' : text.back();
  return last == '.' || last == '!' || last == '?' ? text : text + ".";
}

std::string Header(size_t count, bool imported, const std::string& reason, const std::string& where,
                   bool stays) {
  const bool one = count == 1;
  std::string text = one ? std::string("1 photo was ") : std::to_string(count) + " photos were ";
  text += imported ? "imported but could not be deleted from the " + where : "not imported";
  text += reason.empty() ? std::string(".") : ": " + Sentence(reason);
  if (stays) {
    text += (one ? " It stays on the " : " They stay on the ") + where + ".";
  }
  return text;
}

std::string Message(std::vector<TLeft> left, const TImportSource& source) {
  const bool camera = source.Type == dtCamera;
  const std::string where = camera ? "camera" : "card";
  std::string text;
  if (source.Gone && !left.empty()) {
    // Said once, instead of what each photo met on its way out.
    text = camera ? "The camera \"" + source.Name + "\" was disconnected."
                  : "The card \"" + source.Name + "\" was removed.";
    for (TLeft& l : left) {
      l.Reason.clear();
    }
  }
  for (const bool imported : {false, true}) {
    // Reasons in the order the photos met them.
    std::vector<std::string> reasons;
    for (const TLeft& l : left) {
      if (l.Imported == imported && std::find(reasons.begin(), reasons.end(), l.Reason) == reasons.end()) {
        reasons.push_back(l.Reason);
      }
    }
    for (const std::string& reason : reasons) {
      for (const bool taken : {false, true}) {
        std::vector<TFileFailure> photos;
        for (const TLeft& l : left) {
          if (l.Imported == imported && l.Reason == reason && l.NameTaken == taken) {
            photos.push_back({l.Name, ""});
          }
        }
        if (!photos.empty()) {
          text += (text.empty() ? "" : "\n\n") +
                  FileFailuresMessage(Header(photos.size(), imported, reason, where, !taken), photos);
        }
      }
    }
  }
  return text;
}

}  // namespace

std::string ImportOutcomeMessage(const std::vector<TCardCopyFile>& results, const TImportSource& source) {
  std::vector<TLeft> left;
  for (const TCardCopyFile& r : results) {
    if (r.Failed || r.DeleteFailed) {
      left.push_back({std::filesystem::path(r.Source).filename().string(), !r.Failed,
                      r.Failed ? r.Reason : r.DeleteReason, !r.Failed && r.NameTaken});
    }
  }
  return Message(left, source);
}

std::string ImportOutcomeMessage(const std::vector<TCameraDownloadFile>& results,
                                 const TImportSource& source) {
  std::vector<TLeft> left;
  for (const TCameraDownloadFile& r : results) {
    if (r.Failed || r.DeleteFailed) {
      left.push_back({std::filesystem::path(r.Item).filename().string(), !r.Failed,
                      r.Failed ? r.Reason : r.DeleteReason, !r.Failed && r.NameTaken});
    }
  }
  return Message(left, source);
}

}  // namespace vx
