// The message naming the photos a task left as they were.
#include "app/core/FileFailures.h"

#include <algorithm>
#include <system_error>

namespace vx {

std::string FileFailuresMessage(const std::string& Header, const std::vector<TFileFailure>& Failures) {
  if (Failures.empty()) {
    return {};
  }
  std::string text = Header;
  for (size_t i = 0; i < Failures.size() && i < kNamedFailures; ++i) {
    text += "\n" + Failures[i].File.filename().string();
    if (!Failures[i].Reason.empty()) {
      text += ": " + AsSentence(Failures[i].Reason);
    }
  }
  if (Failures.size() > kNamedFailures) {
    text += "\nand " + std::to_string(Failures.size() - kNamedFailures) + " more.";
  }
  return text;
}

std::string AsSentence(const std::string& Text) {
  const char last = Text.empty() ? '.' : Text.back();
  return last == '.' || last == '!' || last == '?' ? Text : Text + ".";
}

std::string CountedPhotos(size_t Count, const std::string& What, const std::string& Reason) {
  std::string text = Count == 1 ? std::string("1 photo was ") : std::to_string(Count) + " photos were ";
  text += What;
  return text + (Reason.empty() ? std::string(".") : ": " + AsSentence(Reason));
}

std::string FailuresByReasonMessage(
    const std::vector<TFileFailure>& Failures,
    const std::function<std::string(size_t Count, const std::string& Reason)>& Header) {
  std::vector<std::string> reasons;
  for (const TFileFailure& f : Failures) {
    if (std::find(reasons.begin(), reasons.end(), f.Reason) == reasons.end()) {
      reasons.push_back(f.Reason);
    }
  }
  std::vector<std::string> paragraphs;
  for (const std::string& reason : reasons) {
    std::vector<TFileFailure> photos;
    for (const TFileFailure& f : Failures) {
      if (f.Reason == reason) {
        photos.push_back({f.File, ""});
      }
    }
    paragraphs.push_back(FileFailuresMessage(Header(photos.size(), reason), photos));
  }
  return JoinParagraphs(paragraphs);
}

std::string FoundSetAsideMessage(const std::vector<platform::TSetAsideFound>& Found) {
  std::vector<TFileFailure> back;
  std::vector<TFileFailure> hidden;
  for (const platform::TSetAsideFound& f : Found) {
    if (f.Error != 0) {
      hidden.push_back({f.File, std::system_category().message(f.Error) + "; its hidden name is \"" +
                                    f.KeptAs.filename().string() + "\""});
    } else {
      back.push_back({f.File, f.KeptAs.empty() ? std::string()
                                               : "its name was taken, so it was given the name \"" +
                                                     f.KeptAs.filename().string() + "\""});
    }
  }
  const bool one = back.size() == 1;
  const std::string told = FileFailuresMessage(
      (one ? std::string("1 file") : std::to_string(back.size()) + " files") +
          " that a stopped move or import had set aside in a photo's folder " + (one ? "is" : "are") +
          " back in it.",
      back);
  const bool oneHidden = hidden.size() == 1;
  const std::string stays = FileFailuresMessage(
      (oneHidden ? std::string("1 file") : std::to_string(hidden.size()) + " files") +
          " that a stopped move or import had set aside in a photo's folder could not be put back; " +
          (oneHidden ? "it stays there under a hidden name." : "they stay there under hidden names."),
      hidden);
  return JoinParagraphs({told, stays});
}

std::string JoinParagraphs(const std::vector<std::string>& Paragraphs) {
  std::string text;
  for (const std::string& p : Paragraphs) {
    if (!p.empty()) {
      text += (text.empty() ? "" : "\n\n") + p;
    }
  }
  return text;
}

}  // namespace vx
