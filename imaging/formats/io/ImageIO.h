// The I/O object: every load of an image file into a TVxBitmap and every save of one goes through it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/buffer/BitmapOps.h"
#include "imaging/buffer/PixelFormat.h"
#include "imaging/buffer/PixelTypes.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/io/IOThread.h"
#include "imaging/operations/ImageProc.h"
#include "imaging/operations/ImageProcView.h"

namespace vx {

class TStream;
class TVxBitmap;
namespace platform {
class Dispatcher;
class PlatformBitmap;
}  // namespace platform

// The platform's camera object that the import hands out through WIAParams. The import code installs
// the factory at start-up; without one there is no camera object.
class TVxCameraLink {
 public:
  virtual ~TVxCameraLink() = default;
};
using TVxCameraFactory = std::function<std::unique_ptr<TVxCameraLink>(TVxProgressEvent OnProgress)>;
void SetCameraFactory(TVxCameraFactory Factory);

// Loads report failure through Aborting and the finish step (progress 100, then OnFinishWork), never
// through results; every load that reads nothing sets Aborting and runs the finish step. The exceptions
// that reach the caller are the file stream's open and create errors and those of a codec, each after
// the finish step.
//
// Saves to a file write a temporary file beside the target and put it in the target's place only when
// the writer succeeded: a failed or refused save leaves an existing file as it was and creates none.
//
// One thread uses an I/O object at a time, except that with AsyncMode on and a buffer that is not the
// object's own (a view's or a caller's), each load and save runs on an I/O thread of the object and the
// call returns at once; progress and the end then reach the view as posted messages. The caller does not
// touch the image or Params until the end message came or WaitThreads returned.
class TImageIO : public TVxParamsOwner {
 public:
  TImageIO();
  virtual ~TImageIO();
  TImageIO(const TImageIO&) = delete;
  TImageIO& operator=(const TImageIO&) = delete;

  // The form of the save threads, the single-photo frame, the watermarks and the placeholder picture.
  static std::unique_ptr<TImageIO> CreateFromBitmap(TVxBitmap* Bitmap);

  // Attachments.
  TVxBitmap* VxBitmap() const { return fVxBitmap; }
  void SetAttachedVxBitmap(TVxBitmap* Value);
  TVxImageViewLink* AttachedView() const { return fImageView; }
  void SetAttachedView(TVxImageViewLink* View);
  // Registered with the attached view: its image changed, or it is going away.
  void ViewBitmapChange(bool Destroying);
  // The attached view is going away (opRemove).
  void Notification(TVxImageViewLink* View, TOperation Operation);
  // The view's platform bitmap when the buffer wraps one.
  platform::PlatformBitmap* Bitmap() const;

  TIOParamsVals& Params() { return *fParams; }
  const TIOParamsVals& Params() const { return *fParams; }

  // TVxParamsOwner.
  bool Aborting() const override { return fAborting.load(std::memory_order_relaxed); }
  void SetAborting(bool Value) override { fAborting.store(Value, std::memory_order_relaxed); }
  TVxBitmap* ParamsBitmap() override { return fVxBitmap; }
  void ParamsResolutionChanged(int DpiX, int DpiY) override;

  // Settings.
  bool AsyncMode() const { return fAsyncMode; }
  void SetAsyncMode(bool v) { fAsyncMode = v; }
  bool AutoAdjustDPI() const { return fAutoAdjustDPI; }
  void SetAutoAdjustDPI(bool v) { fAutoAdjustDPI = v; }
  bool FilteredAdjustDPI() const { return fFilteredAdjustDPI; }
  void SetFilteredAdjustDPI(bool v) { fFilteredAdjustDPI = v; }
  bool NativePixelFormat() const { return fParams->IsNativePixelFormat(); }
  void SetNativePixelFormat(bool v) { fParams->SetIsNativePixelFormat(v); }
  // The attached view's background when there is one.
  TColor Background() const;
  void SetBackground(TColor Value);
  bool ChangeBackground() const { return fChangeBackground; }
  void SetChangeBackground(bool v) { fChangeBackground = v; }
  TVxDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TVxDitherMethod v) { fDefaultDitherMethod = v; }

  // Events. Sender is this object.
  const TVxProgressEvent& OnProgress() const { return fOnProgress; }
  void SetOnProgress(TVxProgressEvent v) { fOnProgress = std::move(v); }
  const TNotifyEvent& OnFinishWork() const { return fOnFinishWork; }
  void SetOnFinishWork(TNotifyEvent v) { fOnFinishWork = std::move(v); }

  // Loads. ImageFormat and FileFormat are registry format numbers; -1 chooses by the extension.
  void LoadFromFile(const std::filesystem::path& FileName, int ImageFormat = -1);
  // By content, else by extension.
  void LoadFromFileAuto(const std::filesystem::path& FileName);
  void LoadFromFileFormat(const std::filesystem::path& FileName, int FileFormat);
  // By content, from the stream's position. The stream must outlive an asynchronous load.
  void LoadFromStream(TStream& Stream);
  // FileFormat 0 is by content.
  void LoadFromStreamFormat(TStream& Stream, int FileFormat);
  // Only Params, by the reader's parameters-only mode; a failure leaves FileType 0 and Aborting set.
  void ParamsFromStreamFormat(TStream& Stream, int FileFormat);
  // There is no shell thumbnail service here: Aborting and the finish step.
  void LoadThumbnailFromExplorer(const std::filesystem::path& FileName, int iDesiredWidth,
                                 int iDesiredHeight);

  // Saves by format number, else by extension; an empty name does nothing.
  void SaveToFile(const std::filesystem::path& FileName, int ImageFormat = -1);
  // As SaveToFile, but the bytes go into the open file Handle, from its position, instead of replacing
  // FileName: its owner flushes it and gives it its name. FileName still chooses the format and is the
  // name the photo has in messages. Runs on the calling thread even in asynchronous mode.
  void SaveToFileInto(const std::filesystem::path& FileName, int Handle, int ImageFormat = -1);
  // The system's error number that made the last save to a file fail (no room, no permission, a
  // failed rename), 0 when it met none or did not fail that way.
  int LastSaveError() const { return fSaveError; }

  // One format each. The TIFF and GIF loads return the page or frame count from Params, -1 when the call
  // went to an I/O thread.
  int LoadFromFileTIFF(const std::filesystem::path& FileName);
  int LoadFromStreamTIFF(TStream& Stream);
  void SaveToFileTIFF(const std::filesystem::path& FileName);
  int LoadFromFileGIF(const std::filesystem::path& FileName);
  int LoadFromStreamGIF(TStream& Stream);
  void SaveToFileGIF(const std::filesystem::path& FileName);
  void LoadFromFileJpeg(const std::filesystem::path& FileName);
  void LoadFromStreamJpeg(TStream& Stream);
  void SaveToFileJpeg(const std::filesystem::path& FileName);
  void LoadFromFileBMP(const std::filesystem::path& FileName);
  void LoadFromStreamBMP(TStream& Stream);
  void SaveToFileBMP(const std::filesystem::path& FileName);
  void LoadFromFilePNG(const std::filesystem::path& FileName);
  void LoadFromStreamPNG(TStream& Stream);
  void SaveToFilePNG(const std::filesystem::path& FileName);
  void LoadFromFilePSD(const std::filesystem::path& FileName);
  void LoadFromStreamPSD(TStream& Stream);
  void SaveToFilePSD(const std::filesystem::path& FileName);
  void SaveToStreamPSD(TStream& Stream);

  // Puts the EXIF block built from Params into the JPEG file in place of its old one (or after its APP0),
  // copying everything else byte for byte; true when the file was rewritten. The file is replaced only by
  // a complete write; one that is not a JPEG, or has neither APP0 nor APP1, is not touched. The finish
  // step runs, also before a file-open failure reaches the caller.
  bool InjectJpegEXIF(const std::filesystem::path& FileName);
  // The same from stream to stream, without the finish step.
  bool InjectJpegEXIFStream(TStream& InputStream, TStream& OutputStream);

  // Post-load steps, also run by the formats' own steps.
  void FillDefaultDPI();
  void ApplyAutoAdjustDPI();
  void PassDPIToView();
  void Update();

  // False without a buffer; re-wraps the view's platform bitmap.
  bool CheckBitmapReady();
  // Progress 100, then OnFinishWork (posted to the view from an I/O thread).
  virtual void DoFinishWork();
  // The internal progress handler every codec is handed.
  virtual void ReportProgress(void* Sender, int per);
  // A record filled for a codec run by this object.
  TProgressRec MakeProgressRec();

  // The camera object, made on first use; null without a factory.
  TVxCameraLink* WIAParams();

  // Asynchronous work.
  bool IsInsideAsyncThread() const;
  // Waits until every I/O thread of the object has ended and joins them; with Aborts, running work is
  // cancelled first (Aborting set) and work not yet begun is skipped with its finish step.
  void WaitThreads(bool Aborts);

 private:
  friend class TVxIOThread;

  // True when the call must go to an I/O thread.
  bool RunsOnThread() const;
  void InitThreads();
  // Hands Call to a new I/O thread of the given kind.
  void StartThread(TVxIOMethodTypes MethodType, std::function<void()> Call);
  // Aborting := false, unless WaitThreads cancelled the I/O thread this runs on.
  void ClearAborting();
  // The I/O thread the calling thread is, or null.
  TVxIOThread* CurrentAsyncThread() const;
  void ThreadEnded(TVxIOThread* Thread);
  void ReapFinishedThreads();

  void NotSupported();
  // A load refused or failed before the reader ran (no file, no reader): NotSupported, and no picture.
  void RefuseLoad();
  // Around every read into VxBitmap: the previous picture goes first, so a read that fails or fills
  // nothing never leaves it standing as the new file's; a read that ends without a picture sets Aborting.
  void BeginImageRead();
  void EndImageRead();
  // In a catch block, before the exception goes on to the caller.
  void FailAfterError();
  // The frame of every per-format load and save.
  void LoadFileFormat(int FileType, const std::filesystem::path& FileName);
  void LoadStreamFormat(int FileType, TStream& Stream);
  void SaveFileFormat(int FileType, const std::filesystem::path& FileName);
  void RunCodecRead(int FileType, const TVxFormatCodec& Codec, TStream& Stream, bool FromFile,
                    const std::filesystem::path& FileName);
  // Writes through Write into a temporary file that replaces FileName when it succeeded, or into the
  // file SaveToFileInto gave.
  void WriteFileReplacing(const std::filesystem::path& FileName,
                          const std::function<void(TStream& Stream, TProgressRec& Progress)>& Write);
  // Again repeats the public call on an I/O thread.
  void LoadPluginFile(const TVxFileFormatInfo& Entry, const std::filesystem::path& FileName,
                      bool CatchReadErrors, TVxIOMethodTypes MethodType, std::function<void()> Again);
  void LoadFromStreamByEntry(const TVxFileFormatInfo* Entry, TStream& Stream, TVxIOMethodTypes MethodType,
                             std::function<void()> Again);
  void SavePluginFile(const TVxFileFormatInfo& Entry, const std::filesystem::path& FileName);
  // The wrapper of a program format's number; false for any other number.
  bool LoadFileByNumber(int FileType, const std::filesystem::path& FileName);
  bool LoadStreamByNumber(int FileType, TStream& Stream);
  bool SaveFileByNumber(int FileType, const std::filesystem::path& FileName);
  // The plug-in loads' post-load steps.
  void AdjustAndPassDPI();

  void UnregisterViewHandler();
  void DropViewLink();
  void FreeOwnBitmap();
  void UseOwnBitmap();
  void PostToView(int Msg, int WParam, TVxIOThread* Thread);

  TVxBitmap* fVxBitmap = nullptr;
  std::unique_ptr<TVxBitmap> fOwnBitmap;
  bool fVxBitmapCreated = false;
  TVxImageViewLink* fImageView = nullptr;
  void* fImageViewBitmapChangeHandle = nullptr;
  platform::PlatformBitmap* fBitmap = nullptr;
  std::unique_ptr<TIOParamsVals> fParams;
  std::atomic<bool> fAborting{false};
  bool fAsyncMode = false;
  bool fAutoAdjustDPI = false;
  bool fFilteredAdjustDPI = false;
  TColor fBackground = 0;
  bool fChangeBackground = false;
  int fSaveError = 0;
  // The open file a save writes into instead of replacing its target (SaveToFileInto); -1 when none.
  int fSaveInto = -1;
  TVxDitherMethod fDefaultDitherMethod = vxThreshold;
  TVxProgressEvent fOnProgress;
  TNotifyEvent fOnFinishWork;
  TVxProgressEvent fOnIntProgress;
  std::unique_ptr<TVxCameraLink> fWIAParams;

  // The I/O threads: those registered, in the order they were asked for, guarded by fAsyncThreadsCS, with
  // fAsyncThreadsFinishEvent told whenever one leaves (WaitThreads waits for the list to empty, and each
  // thread for its turn: only the first in the list runs its work, as the others share the buffer and
  // Params with it); ended ones wait in fFinishedThreads to be joined by the next start, WaitThreads or
  // the destructor.
  std::unique_ptr<platform::Dispatcher> fThreadDispatcher;
  mutable std::mutex fAsyncThreadsCS;
  std::condition_variable fAsyncThreadsFinishEvent;
  std::vector<std::unique_ptr<TVxIOThread>> fAsyncThreads;
  std::vector<std::unique_ptr<TVxIOThread>> fFinishedThreads;
  uint32_t fLastWorkId = 0;
};

}  // namespace vx
