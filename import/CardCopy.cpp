// Card copy: target names, the overwrite question, durable copies and deletion of what was copied.
#include "import/CardCopy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "app/core/Additional.h"
#include "platform/FileCopy.h"

namespace vx {

namespace {

namespace fs = std::filesystem;

std::string WithDelimiter(std::string path) {
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  return path;
}

std::string LeafOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "IMG_0001.JPG" and 2 give "IMG_0001 (2).JPG".
std::string NumberedName(const std::string& name, int number) {
  const size_t dot = name.rfind('.');
  const std::string tag = " (" + std::to_string(number) + ")";
  if (dot == std::string::npos || dot == 0) {
    return name + tag;
  }
  return name.substr(0, dot) + tag + name.substr(dot);
}

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

}  // namespace

std::string OverwriteQuestion(const std::string& fileName) {
  return "File " + fileName + " already exists. Do you want to overwrite it?";
}

std::string ImportTargetFolder(const TDeviceOptions& options) {
  std::string folder = WithDelimiter(options.DownloadPath);
  if (options.CreateSubfolder) {
    // A name typed by the user becomes one folder level below the download folder and nothing else.
    if (!IsValidFileName(options.SubfolderName)) {
      return {};
    }
    folder += options.SubfolderName;
  }
  return folder;
}

std::vector<TCardCopyFile> RunCardCopy(const std::vector<std::string>& files, const TDeviceOptions& options,
                                       const TCardCopyHooks& hooks) {
  std::vector<TCardCopyFile> results;
  auto cancelled = [&] {
    return (hooks.Cancel && hooks.Cancel->load()) || (hooks.Stop && hooks.Stop->load());
  };
  bool notShow = false;
  bool overwriteFile = true;
  bool terminated = false;

  const std::string folder = ImportTargetFolder(options);
  std::error_code ec;
  if (folder.empty() || options.DownloadPath.empty() || (fs::create_directories(folder, ec), ec) ||
      !fs::is_directory(folder, ec)) {
    if (hooks.FolderError) {
      hooks.FolderError(kCantCreateDirectory);
    }
    terminated = true;
  }
  const std::string target = WithDelimiter(folder);

  // Names given to earlier photos of this import, whether or not their copy went through, and the files
  // this import created (a case-blind target folder shows them under other spellings too).
  std::set<std::string> claimed;
  std::set<FileId> written;

  const int64_t n = static_cast<int64_t>(files.size());
  for (int64_t i = 0; i < n; ++i) {
    const std::string& source = files[static_cast<size_t>(i)];
    try {
      if (cancelled()) {
        terminated = true;
      }
      if (terminated || !IsNotVideoFile(source)) {
        continue;
      }
      TCardCopyFile result;
      result.Source = source;

      const std::string leaf = LeafOf(source);
      std::string name = leaf;
      struct stat st {};
      bool exists = false;
      for (int number = 2;; ++number) {
        exists = lstat((target + name).c_str(), &st) == 0;
        const bool ours = exists && written.count(FileId{st.st_dev, st.st_ino}) > 0;
        if (!claimed.count(name) && !ours) {
          break;
        }
        name = NumberedName(leaf, number);
      }
      claimed.insert(name);
      const std::string fileName = target + name;
      struct stat src {};
      if (exists && lstat(source.c_str(), &src) == 0 && src.st_dev == st.st_dev && src.st_ino == st.st_ino) {
        // The download folder is the photo's own folder on the card: "replacing" it with itself and then
        // deleting the source would delete the photo.
        results.push_back(result);
        continue;
      }

      bool copy = true;
      if (exists) {
        if (!hooks.AskOverwrite) {
          // Nobody to ask: an existing file is never replaced.
          overwriteFile = false;
          notShow = true;
        } else if (!notShow) {
          const TOverwriteAnswer answer = hooks.AskOverwrite(name);
          overwriteFile = answer.Overwrite;
          notShow = answer.NotShow;
        }
        copy = overwriteFile;
      }
      if (copy) {
        // The copy polls one flag; either of ours raises it between chunks.
        std::atomic<bool> abandon{cancelled()};
        platform::TCopyOptions opt;
        opt.Replace = exists;
        opt.Cancel = &abandon;
        opt.Progress = [&](uint64_t, uint64_t) {
          if (cancelled()) {
            abandon = true;
          }
        };
        const platform::TCopyOutcome out = platform::CopyFileDurably(source, fileName, opt);
        if (out.Result == platform::TCopyResult::Copied) {
          result.Copied = true;
          result.Target = fileName;
          written.insert(FileId{static_cast<dev_t>(out.Device), static_cast<ino_t>(out.Inode)});
          // Only a copy whose name has reached the disk lets the photo leave the card.
          if (options.DeleteAfterImport && out.FolderFlushed && unlink(source.c_str()) == 0) {
            result.SourceDeleted = true;
            const size_t slash = source.rfind('/');
            if (slash != std::string::npos) {
              platform::SyncFolder(slash == 0 ? std::string("/") : source.substr(0, slash));
            }
          }
        }
      }
      results.push_back(result);
      if (hooks.Report) {
        hooks.Report(static_cast<int>(TProgressProtocol::PerFileValue(i, n) + 100), source);
      }
    } catch (...) {
      // One file's trouble does not stop the others.
    }
  }
  return results;
}

TCopyThread::TCopyThread(platform::Dispatcher& owner, TProgressProtocol& protocol, uint64_t taskId,
                         TDeviceOptions options, std::function<TOverwriteAnswer(const std::string&)> ask,
                         std::function<void(const std::string&)> folderError, std::function<void()> endStep)
    : owner_(owner),
      protocol_(protocol),
      taskId_(taskId),
      options_(std::move(options)),
      ask_(std::move(ask)),
      folderError_(std::move(folderError)),
      endStep_(std::move(endStep)),
      worker_(owner) {}

TCopyThread::~TCopyThread() {
  // An owner going away does not wait for the rest of a card.
  stop_ = true;
  worker_.Join();
}

void TCopyThread::Start(std::vector<std::string> files) {
  worker_.Start({[this, files = std::move(files)] {
    TProgressReporter reporter(protocol_, owner_, rrImportSD, taskId_);
    TCardCopyHooks hooks;
    hooks.Cancel = protocol_.CancelAction();
    hooks.Stop = &stop_;
    hooks.Report = [&](int value, const std::string& file) { return reporter.Report(value, file); };
    hooks.AskOverwrite = [this](const std::string& name) {
      TOverwriteAnswer answer;
      // Not delivered (the owner is waiting for this thread to end): no overwrite.
      if (ask_ && !owner_.Synchronize([&] { answer = ask_(name); })) {
        answer = TOverwriteAnswer{};
      }
      return answer;
    };
    hooks.FolderError = [this](const std::string& message) {
      if (folderError_) {
        owner_.Synchronize([&] { folderError_(message); });
      }
    };
    try {
      results_ = RunCardCopy(files, options_, hooks);
    } catch (...) {
      // The task still ends below.
    }
    TProgressProtocol* protocol = &protocol_;
    const uint64_t taskId = taskId_;
    std::function<void()> endStep = endStep_;
    owner_.Synchronize([protocol, taskId, endStep] {
      TProgressReport last;
      last.TaskId = taskId;
      last.Value = 201;
      last.Final = true;
      if (protocol->Report(rrImportSD, last) && endStep) {
        endStep();
      }
    });
  }});
}

void TCopyThread::Join() {
  worker_.Join();
}

}  // namespace vx
