// Moving photos: one file at a time, never over an existing file, reporting after each.
#include "workspace/browser/MoveThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/FileMove.h"
#include "platform/OwnTemporaries.h"
#include "platform/SourceRemoval.h"

namespace vx {

namespace {

std::mutex gHookMutex;
std::function<void(size_t)> gBeforeEachFile;

bool Missing(const std::filesystem::path& Path, bool Follow) {
  struct stat st {};
  return (Follow ? stat(Path.c_str(), &st) : lstat(Path.c_str(), &st)) != 0 &&
         (errno == ENOENT || errno == ENOTDIR);
}

// Whether the target folder itself turns the photos away. The move writes photos only there, so a full
// file system or quota is the target's; a refused write is the target's only when the folder refuses it to
// this user, since a folder that refuses the photo's removal (a card's, read-only) gives the same error
// numbers.
bool TargetRefuses(const std::filesystem::path& Folder, int Error) {
  switch (Error) {
    case ENOSPC:
    case EDQUOT:
      return true;
    case EACCES:
    case EPERM:
    case EROFS:
      return faccessat(AT_FDCWD, Folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0;
    default:
      return false;
  }
}

// The system says "No such file or directory" alike for a photo that is gone and for a target folder that
// is gone; the user is told which of the two it was. A photo whose name another file took before it could
// leave (ESTALE) is no longer in its folder either.
TMoveLeft LeftBecause(const std::filesystem::path& Source, const std::filesystem::path& Folder, int Error) {
  if (Missing(Source, false) || Error == ESTALE) {
    return mlPhotoGone;
  }
  if (Missing(Folder, true)) {
    return mlTargetGone;
  }
  return TargetRefuses(Folder, Error) ? mlTargetRefused : mlReason;
}

std::string FolderShown(const std::filesystem::path& Folder) {
  return (Folder.has_filename() || !Folder.has_relative_path() ? Folder : Folder.parent_path()).string();
}

std::string Counted(size_t Count, const char* One, const char* Many) {
  return Count == 1 ? std::string("1 photo was not moved; ") + One
                    : std::to_string(Count) + " photos were not moved; " + Many;
}

}  // namespace

std::string MoveFailureMessage(const std::vector<TMoveFailure>& Failures) {
  // One paragraph per target folder that is gone or refused the photos for one reason, in the order met.
  struct TFolderLeft {
    TMoveLeft Left;
    std::filesystem::path Folder;
    int Error;
    std::string Reason;
    std::vector<TFileFailure> Kept;
  };
  std::vector<TFolderLeft> folders;
  std::vector<TFileFailure> photosGone;
  std::vector<TFileFailure> others;
  std::vector<TFileFailure> copied;
  std::vector<TFileFailure> inBoth;
  std::vector<TFileFailure> anotherFileLeft;
  std::vector<platform::TSetAsideFound> setAside;
  for (const TMoveFailure& f : Failures) {
    if (f.Left == mlFoundSetAside) {
      setAside.push_back({f.File, f.KeptAs, f.Error});
    } else if (f.Left == mlNotRemoved) {
      copied.push_back({f.File, f.Reason});
    } else if (f.Left == mlInBoth) {
      inBoth.push_back({f.File, f.Reason});
    } else if (f.Left == mlAnotherFileLeft) {
      anotherFileLeft.push_back({f.File, f.Reason});
    } else if (f.Left == mlPhotoGone) {
      // Gone is all there is to say, unless another file took its name: then what became of that file.
      photosGone.push_back({f.File, f.Error == ESTALE ? f.Reason : std::string()});
    } else if (f.Left == mlReason) {
      others.push_back({f.File, f.Reason});
    } else if (f.Left == mlTargetGone || f.Left == mlTargetRefused) {
      auto same = [&](const TFolderLeft& g) {
        return g.Left == f.Left && g.Folder == f.Folder && (f.Left == mlTargetGone || g.Error == f.Error);
      };
      auto group = std::find_if(folders.begin(), folders.end(), same);
      if (group == folders.end()) {
        group = folders.insert(folders.end(), {f.Left, f.Folder, f.Error, f.Reason, {}});
      }
      group->Kept.push_back({f.File, ""});
    }
  }
  std::vector<TFailureParagraph> sections;
  for (const TFolderLeft& g : folders) {
    const std::string why =
        g.Left == mlTargetGone ? "does not exist." : "could not be written: " + g.Reason + ".";
    sections.push_back({Counted(g.Kept.size(), "it stays where it was", "they stay where they were") +
                            ", since the target folder \"" + FolderShown(g.Folder) + "\" " + why,
                        g.Kept});
  }
  if (!photosGone.empty()) {
    sections.push_back(
        {Counted(photosGone.size(), "it is no longer in its folder.", "they are no longer in their folder."),
         photosGone});
  }
  if (!others.empty()) {
    sections.push_back(
        {Counted(others.size(), "it stays where it was.", "they stay where they were."), others});
  }
  // The target folder of the first photo left for Left.
  auto folderOf = [&](TMoveLeft Left) {
    for (const TMoveFailure& f : Failures) {
      if (f.Left == Left) {
        return FolderShown(f.Folder);
      }
    }
    return std::string();
  };
  if (!copied.empty()) {
    // Told as copies, not as photos left behind: each has its whole copy under its name in the target.
    const std::string folder = folderOf(mlNotRemoved);
    const std::string header = copied.size() == 1
                                   ? "1 photo was copied to \"" + folder +
                                         "\" but could not be removed from its folder; the copy stays."
                                   : std::to_string(copied.size()) + " photos were copied to \"" + folder +
                                         "\" but could not be removed from their folder; the copies stay.";
    sections.push_back({header, copied});
  }
  if (!inBoth.empty()) {
    // Not copies: one file with a name in each folder, which the view keeps showing where it was.
    const std::string folder = folderOf(mlInBoth);
    const std::string header =
        inBoth.size() == 1 ? "1 photo is now in both its folder and \"" + folder +
                                 "\": it could not be removed from its folder."
                           : std::to_string(inBoth.size()) + " photos are now in both their folder and \"" +
                                 folder + "\": they could not be removed from their folder.";
    sections.push_back({header, inBoth});
  }
  if (!anotherFileLeft.empty()) {
    // Moved: what the view shows under the old name now is the other file.
    const std::string folder = folderOf(mlAnotherFileLeft);
    const std::string header =
        anotherFileLeft.size() == 1
            ? "1 photo was moved to \"" + folder +
                  "\", and another file that took its name in its folder while it was moved was left there."
            : std::to_string(anotherFileLeft.size()) + " photos were moved to \"" + folder +
                  "\", and other files that took their names in their folder while they were moved were left "
                  "there.";
    sections.push_back({header, anotherFileLeft});
  }
  for (TFailureParagraph& p : FoundSetAsideParagraphs(setAside)) {
    sections.push_back(std::move(p));
  }
  return FailureParagraphsMessage(sections);
}

std::vector<TMoveFailure> TMoveThread::Failures() const {
  std::lock_guard lock(fFailuresLock);
  return fFailures;
}

TMoveThread::TMoveThread(platform::Dispatcher& Owner, std::vector<std::filesystem::path> FilesList,
                         std::filesystem::path Destination, TProgressReporter Reporter)
    : fList(std::move(FilesList)), fDest(std::move(Destination)), fReporter(Reporter), fWorker(Owner) {}

TMoveThread::~TMoveThread() {
  CancelAndJoin();
}

void TMoveThread::Start() {
  fWorker.Start({[this] { Execute(); }});
}

void TMoveThread::CancelAndJoin() {
  fWorker.Cancel();
  fWorker.Join();
}

void TMoveThread::SetBeforeEachFileForTests(std::function<void(size_t Index)> Hook) {
  std::lock_guard lock(gHookMutex);
  gBeforeEachFile = std::move(Hook);
}

void TMoveThread::Execute() {
  // What a killed move (or save, or import) of ours left in the target and nobody holds goes first.
  platform::RemoveOwnLeftovers(fDest);
  // A photo that a stopped move or import had set aside for its removal in one of these photos' folders,
  // or a file of the user's caught under its hidden name, goes back under its name or a free one beside it;
  // a sweep never removes it. Each is told, also one that could not be put back and stays hidden.
  for (const platform::TSetAsideFound& found : platform::SweepSetAsidesBeside(fList)) {
    TMoveFailure back;
    back.File = found.File;
    back.Left = mlFoundSetAside;
    back.KeptAs = found.KeptAs;
    back.Error = found.Error;
    std::lock_guard lock(fFailuresLock);
    fFailures.push_back(std::move(back));
  }
  const size_t count = fList.size();
  for (size_t i = 0; i < count; ++i) {
    if (fWorker.Cancelled()) {
      break;
    }
    {
      std::lock_guard lock(gHookMutex);
      if (gBeforeEachFile) {
        gBeforeEachFile(i);
      }
    }
    try {
      // A photo whose name is taken at the target simply stays, as does one a cancel stopped; any other
      // failure is told (a target folder or a card that is gone too), since its thumbnail left the view as
      // if it had moved, and so is a photo that could not leave its folder once its whole copy, or a second
      // name of the file itself, took its name in the target.
      std::string reason;
      platform::TSourceStays stays = platform::TSourceStays::No;
      const int error = platform::MoveFileNoReplace(fList[i], fDest / fList[i].filename(),
                                                    fWorker.CancelFlag(), &reason, &stays);
      if (stays != platform::TSourceStays::No || (error != 0 && error != EEXIST && error != ECANCELED)) {
        TMoveFailure failure;
        failure.File = fList[i];
        failure.Reason = std::move(reason);
        failure.Left = stays == platform::TSourceStays::WithACopy     ? mlNotRemoved
                       : stays == platform::TSourceStays::InBoth      ? mlInBoth
                       : stays == platform::TSourceStays::AnotherFile ? mlAnotherFileLeft
                                                                      : LeftBecause(fList[i], fDest, error);
        failure.Folder = fDest;
        failure.Error = error;
        std::lock_guard lock(fFailuresLock);
        fFailures.push_back(std::move(failure));
      }
    } catch (...) {
    }
    if (!fReporter.Report(
            TProgressProtocol::PerFileValue(static_cast<int64_t>(i), static_cast<int64_t>(count)))) {
      break;
    }
  }
  fReporter.Finish(100);
}

}  // namespace vx
