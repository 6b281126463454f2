// The end-of-import message: the photos left on the card or camera, grouped by why.
#include "import/ImportOutcome.h"

#include <algorithm>
#include <filesystem>

#include "app/core/FileFailures.h"

namespace vx {

namespace {

// How a photo's paragraph ends: it stays on the source; its name there came to hold another file, which
// was left there (the photo is no longer under it); or something else removed it from the source.
enum class TWhere : char { Stays = 's', NameTaken = 't', Gone = 'g' };

// A photo as its paragraph tells it: its reason behind the mark of how the paragraph ends, so that one
// grouping by reason keeps those apart.
TFileFailure Left(const std::string& item, TWhere where, const std::string& reason) {
  return {std::filesystem::path(item).filename(), static_cast<char>(where) + reason};
}

// A paragraph's header: Count photos, What happened to them, and the Marked reason (see Left) with how
// the paragraph ends; Place is where they came from.
std::string Header(size_t count, const std::string& what, const std::string& marked,
                   const std::string& place) {
  const TWhere where = static_cast<TWhere>(marked.front());
  const bool one = count == 1;
  if (where == TWhere::Gone) {
    return CountedPhotos(count, what,
                         (one ? "it was" : "they were") + std::string(" no longer on the ") + place);
  }
  const std::string told = CountedPhotos(count, what, marked.substr(1));
  return where == TWhere::Stays ? told + (one ? " It stays on the " : " They stay on the ") + place + "."
                                : told;
}

template <typename TResult>
std::string Message(const std::vector<TResult>& results, std::string TResult::*item,
                    const TImportSource& source, const std::vector<platform::TSetAsideFound>& foundSetAside) {
  const bool camera = source.Type == dtCamera;
  const std::string place = camera ? "camera" : "card";
  std::vector<TFileFailure> notImported;
  std::vector<TFileFailure> kept;
  for (const TResult& r : results) {
    if (!r.Failed && !r.DeleteFailed) {
      continue;
    }
    TWhere where = r.Failed ? (r.SourceGone ? TWhere::Gone : TWhere::Stays)
                            : (r.NameTaken    ? TWhere::NameTaken
                               : r.SourceGone ? TWhere::Gone
                                              : TWhere::Stays);
    std::string reason = r.Failed ? r.Reason : r.DeleteReason;
    if (source.Gone) {
      // Said once, instead of what each photo met on its way out.
      reason.clear();
      where = where == TWhere::Gone ? TWhere::Stays : where;
    }
    (r.Failed ? notImported : kept).push_back(Left(r.*item, where, reason));
  }
  if (notImported.empty() && kept.empty()) {
    return FoundSetAsideMessage(foundSetAside);
  }
  const std::string gone = !source.Gone ? std::string()
                           : camera     ? "The camera \"" + source.Name + "\" was disconnected."
                                        : "The card \"" + source.Name + "\" was removed.";
  // One count of names over the whole box.
  std::vector<TFailureParagraph> paragraphs = {{gone, {}}};
  auto told = [&](const std::vector<TFileFailure>& photos, const std::string& what) {
    const std::vector<TFailureParagraph> byReason = FailuresByReason(
        photos, [&](size_t count, const std::string& marked) { return Header(count, what, marked, place); });
    paragraphs.insert(paragraphs.end(), byReason.begin(), byReason.end());
  };
  told(notImported, "not imported");
  told(kept, "imported but could not be deleted from the " + place);
  for (TFailureParagraph& p : FoundSetAsideParagraphs(foundSetAside)) {
    paragraphs.push_back(std::move(p));
  }
  return FailureParagraphsMessage(paragraphs);
}

template <typename TResult>
platform::TMsgDlgType Icon(const std::vector<TResult>& results,
                           const std::vector<platform::TSetAsideFound>& foundSetAside) {
  const bool failed = std::any_of(results.begin(), results.end(),
                                  [](const TResult& r) { return r.Failed || r.DeleteFailed; }) ||
                      std::any_of(foundSetAside.begin(), foundSetAside.end(),
                                  [](const platform::TSetAsideFound& f) { return f.Error != 0; });
  return failed ? platform::mtError : platform::mtWarning;
}

}  // namespace

std::string ImportOutcomeMessage(const std::vector<TCardCopyFile>& results, const TImportSource& source,
                                 const std::vector<platform::TSetAsideFound>& foundSetAside) {
  return Message(results, &TCardCopyFile::Source, source, foundSetAside);
}

std::string ImportOutcomeMessage(const std::vector<TCameraDownloadFile>& results, const TImportSource& source,
                                 const std::vector<platform::TSetAsideFound>& foundSetAside) {
  return Message(results, &TCameraDownloadFile::Item, source, foundSetAside);
}

platform::TMsgDlgType ImportOutcomeIcon(const std::vector<TCardCopyFile>& results,
                                        const std::vector<platform::TSetAsideFound>& foundSetAside) {
  return Icon(results, foundSetAside);
}

platform::TMsgDlgType ImportOutcomeIcon(const std::vector<TCameraDownloadFile>& results,
                                        const std::vector<platform::TSetAsideFound>& foundSetAside) {
  return Icon(results, foundSetAside);
}

}  // namespace vx
