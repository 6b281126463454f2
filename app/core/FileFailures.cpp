// The message naming the photos a task left as they were.
#include "app/core/FileFailures.h"

#include <algorithm>
#include <system_error>

namespace vx {

// named carries across paragraphs, so at most kNamedFailures file names appear in the whole
// message; once the limit is used up, later paragraphs show only their header.
std::string FailureParagraphsMessage(const std::vector<TFailureParagraph>& Paragraphs) {
  std::vector<std::string> texts;
  size_t named = 0;
  for (const TFailureParagraph& p : Paragraphs) {
    std::string text = p.Header;
    const size_t names = std::min(p.Files.size(), kNamedFailures - named);
    for (size_t i = 0; i < names; ++i) {
      // Only the file-name part of the path is shown.
      text += "\n" + p.Files[i].File.filename().string();
      if (!p.Files[i].Reason.empty()) {
        text += ": " + AsSentence(p.Files[i].Reason);
      }
    }
    // The "and N more" line appears only when some but not all of a paragraph's names were shown.
    // A paragraph that got no names because the limit was used up shows no count.
    if (names > 0 && names < p.Files.size()) {
      text += "\nand " + std::to_string(p.Files.size() - names) + " more.";
    }
    named += names;
    texts.push_back(std::move(text));
  }
  return JoinParagraphs(texts);
}

std::string FileFailuresMessage(const std::string& Header, const std::vector<TFileFailure>& Failures) {
  if (Failures.empty()) {
    return {};
  }
  // An empty list gives an empty message, not a lone header.
  return FailureParagraphsMessage({{Header, Failures}});
}

std::string AsSentence(const std::string& Text) {
  // An empty reason counts as already ending in '.' and comes back empty.
  const char last = Text.empty() ? '.' : Text.back();
  return last == '.' || last == '!' || last == '?' ? Text : Text + ".";
}

std::string CountedPhotos(size_t Count, const std::string& What, const std::string& Reason) {
  // CountedPhotos(3, "skipped", "disk full") gives "3 photos were skipped: disk full."; with an
  // empty reason it gives "3 photos were skipped."
  std::string text = Count == 1 ? std::string("1 photo was ") : std::to_string(Count) + " photos were ";
  text += What;
  return text + (Reason.empty() ? std::string(".") : ": " + AsSentence(Reason));
}

std::vector<TFailureParagraph> FailuresByReason(
    const std::vector<TFileFailure>& Failures,
    const std::function<std::string(size_t Count, const std::string& Reason)>& Header) {
  // Reasons keep the order of their first appearance, so paragraphs follow the order of the
  // failures, and duplicates collapse into one paragraph.
  std::vector<std::string> reasons;
  for (const TFileFailure& f : Failures) {
    if (std::find(reasons.begin(), reasons.end(), f.Reason) == reasons.end()) {
      reasons.push_back(f.Reason);
    }
  }
  std::vector<TFailureParagraph> paragraphs;
  for (const std::string& reason : reasons) {
    std::vector<TFileFailure> photos;
    for (const TFileFailure& f : Failures) {
      if (f.Reason == reason) {
        // The reason is dropped from each file because the paragraph's header carries it, so each
        // line shows only a name.
        photos.push_back({f.File, ""});
      }
    }
    paragraphs.push_back({Header(photos.size(), reason), std::move(photos)});
  }
  return paragraphs;
}

std::string FailuresByReasonMessage(
    const std::vector<TFileFailure>& Failures,
    const std::function<std::string(size_t Count, const std::string& Reason)>& Header) {
  return FailureParagraphsMessage(FailuresByReason(Failures, Header));
}

std::vector<TFailureParagraph> FoundSetAsideParagraphs(const std::vector<platform::TSetAsideFound>& Found) {
  std::vector<TFileFailure> back;
  std::vector<TFileFailure> imported;
  std::vector<TFileFailure> hidden;
  for (const platform::TSetAsideFound& f : Found) {
    // A nonzero Error means the file could not be put back; its system message and hidden name are
    // reported.
    if (f.Error != 0) {
      hidden.push_back({f.File, std::system_category().message(f.Error) + "; its hidden name is \"" +
                                    f.KeptAs.filename().string() + "\""});
    } else if (!f.ImportedAs.empty()) {
      // Named as it came back: that name, not the one it carried, is what the import took.
      imported.push_back(
          {f.Where(), "imported as \"" + f.ImportedAs.filename().string() + "\"" +
                          (f.KeptAs.empty() ? std::string()
                                            : "; its name \"" + f.File.filename().string() +
                                                  "\" was taken, so it came back under this one")});
    } else {
      // A file back under its own name carries no reason text.
      back.push_back({f.File, f.KeptAs.empty() ? std::string()
                                               : "its name was taken, so it was given the name \"" +
                                                     f.KeptAs.filename().string() + "\""});
    }
  }
  // The phrase ends in a space so the verb appended after it reads on.
  auto filesSetAside = [](size_t count) {
    return (count == 1 ? std::string("1 file") : std::to_string(count) + " files") +
           " that a stopped move or import had set aside in a photo's folder ";
  };
  std::vector<TFailureParagraph> paragraphs;
  // The paragraphs come in a fixed order (back, imported, hidden), and empty groups are left out.
  if (!back.empty()) {
    paragraphs.push_back(
        {filesSetAside(back.size()) + (back.size() == 1 ? "is" : "are") + " back in it.", std::move(back)});
  }
  if (!imported.empty()) {
    paragraphs.push_back({filesSetAside(imported.size()) + "came back and " +
                              (imported.size() == 1 ? "was" : "were") + " then imported.",
                          std::move(imported)});
  }
  if (!hidden.empty()) {
    paragraphs.push_back({filesSetAside(hidden.size()) + "could not be put back; " +
                              (hidden.size() == 1 ? "it stays there under a hidden name."
                                                  : "they stay there under hidden names."),
                          std::move(hidden)});
  }
  return paragraphs;
}

std::string FoundSetAsideMessage(const std::vector<platform::TSetAsideFound>& Found) {
  return FailureParagraphsMessage(FoundSetAsideParagraphs(Found));
}

std::string JoinParagraphs(const std::vector<std::string>& Paragraphs) {
  std::string text;
  for (const std::string& p : Paragraphs) {
    // Empty paragraphs are skipped so no double blank lines appear; the others are separated by
    // one blank line.
    if (!p.empty()) {
      text += (text.empty() ? "" : "\n\n") + p;
    }
  }
  return text;
}

}  // namespace vx
