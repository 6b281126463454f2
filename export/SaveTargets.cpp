// Batch targets: the naming of each case and the numbered names that keep targets apart.
#include "export/SaveTargets.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "app/core/Additional.h"

namespace vx {

namespace {

namespace fs = std::filesystem;

// One spelling per place: absolute, "." and ".." resolved, links of existing folders followed.
std::string Key(const std::string& path) {
  // The same error code serves both calls; if either fails, the key falls back to the lexically
  // normalized absolute path, so every path still gets some key.
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(fs::path(path), ec), ec);
  if (ec) {
    p = fs::absolute(fs::path(path), ec).lexically_normal();
  }
  return p.string();
}

using TFileId = std::pair<dev_t, ino_t>;

// Stat follows links, so a link and its file share an id; a path that cannot be stat'ed, such as
// one that does not exist yet, yields no id.
bool FileId(const std::string& path, TFileId& id) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return false;
  }
  id = {st.st_dev, st.st_ino};
  return true;
}

// True when Target names one of the sources: the same spelling, or (on a folder that ignores letter
// case, or through a hard link) the same file on disk.
bool IsASource(const std::string& target, const std::set<std::string>& sourceKeys,
               const std::set<TFileId>& sourceIds) {
  if (sourceKeys.count(Key(target)) != 0) {
    return true;
  }
  TFileId id;
  return FileId(target, id) && sourceIds.count(id) != 0;
}

// Anything under that name, a dangling link too.
bool HeldOnDisk(const std::string& target) {
  struct stat st {};
  // Lstat does not follow a link, so a name held by a dangling link still counts as taken.
  return lstat(target.c_str(), &st) == 0;
}

}  // namespace

std::string SaveFolderOf(const TSaveSettings& Settings) {
  std::string folder = Settings.SIFolder;
  // Trailing slashes are stripped down to one character: "/out//" becomes "/out" and then "/out/",
  // while "/" stays "/".
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  return folder == "/" ? folder : folder + "/";
}

std::string NumberedSaveTarget(const TSaveJob& Job, int N) {
  // For example, Folder "/out/", Stem "cat", Ext ".png" and N 2 give "/out/cat_2.png".
  return Job.Folder + Job.Stem + (N == 0 ? std::string() : "_" + std::to_string(N)) + Job.Ext;
}

const char* SaveFormatExtension(TSaveImageFormat Format) {
  switch (Format) {
    case ifGif:
      return ".gif";
    case ifPNG:
      return ".png";
    case ifTIFF:
      return ".tif";
    case ifPSD:
      return ".psd";
    case ifJpeg:
    // Any format not listed also gets ".jpg".
    default:
      return ".jpg";
  }
}

std::vector<TSaveJob> PlanSaveTargets(const std::vector<std::string>& Sources, const TSaveSettings& Settings,
                                      bool ApplyAll) {
  std::vector<TSaveJob> jobs;
  std::vector<std::string> sources;
  std::set<std::string> sourceKeys;
  std::set<TFileId> sourceIds;
  for (const std::string& s : Sources) {
    // A source whose key was already seen is dropped, so "a/../x.jpg" and "x.jpg" in the same
    // working folder make one job, under the first spelling.
    if (sourceKeys.insert(Key(s)).second) {
      sources.push_back(s);
      TFileId id;
      if (FileId(s, id)) {
        sourceIds.insert(id);
      }
    }
  }
  const bool overSource = ApplyAll || Settings.ReplaceOriginal;
  const std::string folder = SaveFolderOf(Settings);
  std::set<std::string> taken;
  for (const std::string& source : sources) {
    TSaveJob job;
    job.Source = source;
    if (overSource) {
      // Apply-all wins over replace when both are set.
      job.Case = ApplyAll ? scApplyAll : scReplace;
      job.Target = source;
      jobs.push_back(job);
      continue;
    }
    std::string stem;
    std::string ext;
    if (Settings.CImages) {
      job.Case = scConvert;
      stem = FileNameWithoutExt(source);
      ext = SaveFormatExtension(Settings.SaveFormat);
    } else {
      job.Case = scKeepFormat;
      const std::string leaf = fs::path(source).filename().string();
      stem = FileNameWithoutExt(leaf);
      // The extension is whatever follows the stem in the leaf, so the source's own spelling of it
      // is kept.
      ext = leaf.substr(stem.size());
    }
    job.Folder = folder;
    job.Stem = stem;
    job.Ext = ext;
    std::string target = NumberedSaveTarget(job, 0);
    // If "cat.jpg" is taken, "cat_1.jpg", "cat_2.jpg" and so on are tried. Number keeps the free
    // one, and the save thread starts its own search from there.
    while (taken.count(Key(target)) != 0 || IsASource(target, sourceKeys, sourceIds) || HeldOnDisk(target)) {
      target = NumberedSaveTarget(job, ++job.Number);
    }
    // Recording the key here sends a later source with the same stem to the next number.
    taken.insert(Key(target));
    job.Target = target;
    jobs.push_back(job);
  }
  return jobs;
}

}  // namespace vx
