// The I/O object: choosing the reader or writer, the frame every load and save runs in, the post-load
// steps and the attachments.
#include "imaging/formats/io/ImageIO.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/BufferedStreams.h"
#include "imaging/formats/common/FileStream.h"
#include "imaging/formats/common/NameRoutines.h"
#include "imaging/formats/common/SaveStream.h"
#include "imaging/formats/io/FormatDetection.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/IOThread.h"
#include "imaging/operations/resample/Resample.h"
#include "platform/FileOps.h"
#include "platform/WorkerThread.h"

namespace vx {

namespace {

// A function-local static, so it exists before the first SetCameraFactory or WIAParams call. When
// it is empty, WIAParams returns null.
TVxCameraFactory& CameraFactory() {
  static TVxCameraFactory factory;
  return factory;
}

// The message names the absolute path. If absolute() fails, it names the path as given. The
// system's text for Error goes both into the message and as the separate reason.
[[noreturn]] void ThrowCreateError(const std::filesystem::path& FileName, int Error) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(FileName, ec);
  const std::string reason = std::system_category().message(Error);
  throw EFCreateError("Cannot create file \"" + (ec ? FileName : full).string() + "\". " + reason, reason);
}

// Registry numbers a load by number refuses outright; other internal numbers without a reader of their
// own go by the extension.
bool RefusedLoadNumber(int FileType) {
  // The ranges cover every registry number between their bounds, so they depend on the registry's
  // numbering.
  return FileType == kPCXFileType || FileType == kICOFileType || FileType == kCURFileType ||
         (FileType >= kWMFFileType && FileType <= kJ2KFileType) || FileType == kWBMPFileType ||
         (FileType >= kDCXFileType && FileType <= kBMPRAWFileType) ||
         (FileType >= kVXVFileType && FileType <= kHDPFileType);
}

// SaveToFile's choice, first matching row wins: a row matches the format number or one of its extensions.
struct TSaveRow {
  // Number2 is the row's second format number, kNone when it has only one.
  int Number;
  int Number2;
  const char* Extensions;
  int Writer;  // the format written, 0 for not supported
  bool OnlyWithView;
};
// Marks a row that has no second format number.
constexpr int kNone = -2;
// Rows whose Writer is 0 still match, so their numbers and extensions end in NotSupported instead
// of reaching the registry lookup after the table. The ALL/LYR row is skipped when no view is
// attached.
const TSaveRow kSaveRows[] = {
    {kJPEGFileType, kNone, "*.jpg;*.jpeg;*.jpe;*.jif;", kJPEGFileType, false},
    {kJP2FileType, kNone, "*.jp2;", 0, false},
    {kJ2KFileType, kNone, "*.j2k;*.jpc;*.j2c;", 0, false},
    {kPCXFileType, kNone, "*.pcx;", 0, false},
    {kDCXFileType, kNone, "*.dcx;", 0, false},
    {kGIFFileType, kNone, "*.gif;", kGIFFileType, false},
    {kTIFFFileType, kNone, "*.tif;*.tiff;*.fax;*.g3f;*.g3n;", kTIFFFileType, false},
    {kPNGFileType, kNone, "*.png;", kPNGFileType, false},
    {kBMPFileType, kNone, "*.bmp;*.dib;*.rle;", kBMPFileType, false},
    {kTGAFileType, kNone, "*.tga;*.targa;*.vda;*.icb;*.vst;*.win;", 0, false},
    {kPXMFileType, kNone, "*.pxm;*.pbm;*.pgm;*.ppm;", 0, false},
    {kICOFileType, kNone, "*.ico;", 0, false},
    {kWBMPFileType, kNone, "*.wbmp;", 0, false},
    {kPSFileType, kNone, "*.ps;*.eps;", 0, false},
    {kPDFFileType, kNone, "*.pdf;", 0, false},
    {kPSDFileType, kNone, "*.psd;", kPSDFileType, false},
    {kHDPFileType, kNone, "*.hdp;*.wdp;*.jxr;", 0, false},
    {kALLFileType, kLYRFileType, "*.all;*.lyr;", 0, true},
};

}  // namespace

// Affects only I/O objects that have not yet made their camera object, because WIAParams keeps the
// first one it makes.
void SetCameraFactory(TVxCameraFactory Factory) {
  CameraFactory() = std::move(Factory);
}

// ---- Creation and attachments ----

TImageIO::TImageIO() : fParams(std::make_unique<TIOParamsVals>(this)) {
  // The object starts with a buffer of its own, so fVxBitmap is set before any attachment.
  UseOwnBitmap();
  // Codec progress goes through ReportProgress, which decides between a posted view message and
  // the caller's handler.
  fOnIntProgress = [this](void* Sender, int per) { ReportProgress(Sender, per); };
  // StartThread builds every worker from *fThreadDispatcher, so the dispatcher must exist before
  // the first load or save.
  InitThreads();
}

std::unique_ptr<TImageIO> TImageIO::CreateFromBitmap(TVxBitmap* Bitmap) {
  auto io = std::make_unique<TImageIO>();
  io->SetAttachedVxBitmap(Bitmap);
  return io;
}

// Threads run methods of this object, so they are waited for first. Passing false cancels nothing:
// queued work still runs.
TImageIO::~TImageIO() {
  WaitThreads(false);
  UnregisterViewHandler();
  if (fImageView) {
    fImageView->RemoveFreeNotification(this);
  }
  // Params last but one: their destructor does not call back, and the buffer they point at goes after.
  fParams.reset();
}

void TImageIO::UnregisterViewHandler() {
  if (fImageView && fImageViewBitmapChangeHandle) {
    fImageView->RemoveBitmapChangeEvent(fImageViewBitmapChangeHandle);
  }
  fImageViewBitmapChangeHandle = nullptr;
}

void TImageIO::DropViewLink() {
  if (fImageView) {
    fImageView->RemoveFreeNotification(this);
  }
  fImageView = nullptr;
  fImageViewBitmapChangeHandle = nullptr;
}

// Only the object's own buffer is freed. An attached buffer or the view's buffer belongs to its
// owner and is just let go.
void TImageIO::FreeOwnBitmap() {
  if (fVxBitmapCreated) {
    fOwnBitmap.reset();
    fVxBitmap = nullptr;
    fVxBitmapCreated = false;
  }
}

// Reuses the existing own buffer if there is one, so its contents are kept.
void TImageIO::UseOwnBitmap() {
  if (!fVxBitmapCreated) {
    fOwnBitmap = std::make_unique<TVxBitmap>();
    fVxBitmapCreated = true;
  }
  fVxBitmap = fOwnBitmap.get();
}

// Passing null is ignored while a view is attached or an outside buffer is in use. With an own
// buffer and no view, null frees it and leaves fVxBitmap null, which the load and save entry
// points test for. A non-null buffer ends any view link.
void TImageIO::SetAttachedVxBitmap(TVxBitmap* Value) {
  UnregisterViewHandler();
  if (!Value && (fImageView || !fVxBitmapCreated)) {
    return;
  }
  FreeOwnBitmap();
  fVxBitmap = Value;
  fBitmap = nullptr;
  if (Value) {
    DropViewLink();
  }
}

// Detaching the view gives the object a fresh own buffer. With a view, the view's TVxBitmap is
// used when it has one. Otherwise an own buffer wraps the view's platform bitmap, and fBitmap
// remembers that bitmap so later operations re-wrap it.
void TImageIO::SetAttachedView(TVxImageViewLink* View) {
  UnregisterViewHandler();
  if (fImageView) {
    fImageView->RemoveFreeNotification(this);
  }
  fImageView = View;
  fBitmap = nullptr;
  if (!View) {
    FreeOwnBitmap();
    UseOwnBitmap();
    return;
  }
  FreeOwnBitmap();
  if (TVxBitmap* image = View->CurrentVxBitmap()) {
    fVxBitmap = image;
  } else {
    UseOwnBitmap();
    if (platform::PlatformBitmap* bm = View->CurrentBitmap()) {
      fBitmap = bm;
      fVxBitmap->EncapsulateTBitmap(bm, true);
    }
  }
  // The returned handle is kept so UnregisterViewHandler can remove exactly this handler.
  View->FreeNotification(this);
  fImageViewBitmapChangeHandle =
      View->RegisterBitmapChangeEvent([this](bool Destroying) { ViewBitmapChange(Destroying); });
}

void TImageIO::ViewBitmapChange(bool Destroying) {
  if (!fImageView) {
    return;
  }
  // The link is dropped before the own buffer is made, so nothing later reaches the destroyed
  // view.
  if (Destroying) {
    // The view's image goes with it: keep an own empty image rather than a pointer to freed memory.
    UnregisterViewHandler();
    DropViewLink();
    fBitmap = nullptr;
    UseOwnBitmap();
    fVxBitmap->FreeImage(true);
    return;
  }
  // A null fBitmap means the view's TVxBitmap is followed directly. Otherwise the platform bitmap
  // is re-fetched and, for an own buffer, wrapped again.
  if (!fBitmap) {
    if (TVxBitmap* image = fImageView->CurrentVxBitmap()) {
      FreeOwnBitmap();
      fVxBitmap = image;
    }
  } else {
    fBitmap = fImageView->CurrentBitmap();
    if (fVxBitmapCreated && fBitmap) {
      fVxBitmap->EncapsulateTBitmap(fBitmap, true);
    }
  }
  // Straight into the fields: telling the view its own resolution back would be a loop.
  const int dpiX = fImageView->DpiX();
  const int dpiY = fImageView->DpiY();
  // fImageView is null while the setters run, so ParamsResolutionChanged finds no view and
  // returns. It is then restored.
  TVxImageViewLink* view = fImageView;
  fImageView = nullptr;
  fParams->SetDpiX(dpiX);
  fParams->SetDpiY(dpiY);
  fImageView = view;
}

void TImageIO::Notification(TVxImageViewLink* View, TOperation Operation) {
  // Only the removal of the attached view matters; it is handled as its image being destroyed.
  if (Operation == opRemove && View && View == fImageView) {
    ViewBitmapChange(true);
  }
}

platform::PlatformBitmap* TImageIO::Bitmap() const {
  return fBitmap;
}

TColor TImageIO::Background() const {
  // With a view attached, the view's background wins over the stored one.
  return fImageView ? fImageView->Background() : fBackground;
}

// The value is always stored. It is pushed to the view only when the view is not a thumbnail view
// and fChangeBackground is set.
void TImageIO::SetBackground(TColor Value) {
  fBackground = Value;
  if (fImageView && !fImageView->IsThumbnailView() && fChangeBackground) {
    fImageView->SetBackground(Value);
  }
}

TVxCameraLink* TImageIO::WIAParams() {
  // Made once, on first use, with the progress callback. It stays null while no factory is set.
  if (!fWIAParams && CameraFactory()) {
    fWIAParams = CameraFactory()(fOnIntProgress);
  }
  return fWIAParams.get();
}

// ---- The common frame ----

bool TImageIO::CheckBitmapReady() {
  // With an own buffer wrapping a platform bitmap, it is re-wrapped before every operation, not
  // only when attached. A null buffer fails every load and save that checks here.
  if (!fVxBitmap) {
    return false;
  }
  if (fBitmap && fVxBitmapCreated) {
    fVxBitmap->EncapsulateTBitmap(fBitmap, true);
  }
  return true;
}

void TImageIO::ReportProgress(void* Sender, int per) {
  if (!fOnProgress) {
    return;
  }
  // Only work on an I/O thread with a windowed view posts; everything else calls the handler
  // directly on the current thread. Repeated values are dropped: 10, 10, 11 posts 10 and 11.
  if (TVxIOThread* thread = (fImageView && fImageView->HasParentWindow()) ? CurrentAsyncThread() : nullptr) {
    // The view repaints its bar for a new value only; the same one again would only fill its queue.
    if (per != thread->LastPercent()) {
      thread->LastPercent() = per;
      PostToView(TVxImageViewLink::kMsgIOProgress, per, thread);
    }
    return;
  }
  fOnProgress(Sender, per);
}

void TImageIO::DoFinishWork() {
  // The 100% report comes first, so a handler sees the bar full before the end is announced.
  fOnIntProgress(this, 100);
  if (TVxIOThread* thread = (fImageView && fImageView->HasParentWindow()) ? CurrentAsyncThread() : nullptr) {
    // The view takes the loaded picture on this message, also when nobody else waits for the end.
    PostToView(TVxImageViewLink::kMsgIOFinish, 0, thread);
    return;
  }
  if (fOnFinishWork) {
    fOnFinishWork(this);
  }
}

void TImageIO::PostToView(int Msg, int WParam, TVxIOThread* Thread) {
  // The work id lets the view match the message to the work it started. Callers have already
  // checked that fImageView is set.
  fImageView->PostIOMessage(Msg, WParam, Thread->WorkId());
}

TProgressRec TImageIO::MakeProgressRec() {
  TProgressRec rec;
  rec.fOnProgress = fOnIntProgress;
  rec.Sender = this;
  // The codec gets the flag's address, so an abort set by WaitThreads(true) during the read is
  // visible to it, and the codec can set the flag itself.
  rec.Aborting = &fAborting;
  return rec;
}

void TImageIO::NotSupported() {
  SetAborting(true);
  DoFinishWork();
}

void TImageIO::RefuseLoad() {
  // The picture loaded before is not this file's: a caller that shows or saves the buffer after a
  // failed load must find it empty.
  if (fVxBitmap) {
    fVxBitmap->FreeImage();
  }
  NotSupported();
}

void TImageIO::BeginImageRead() {
  fVxBitmap->FreeImage();
}

void TImageIO::EndImageRead() {
  // A read that reported no abort but left the buffer empty still counts as failed.
  if (!Aborting() && fVxBitmap->IsEmpty()) {
    SetAborting(true);
  }
}

void TImageIO::FailAfterError() {
  // A caller that only looks at the flag must not take a broken load or save for a good one.
  SetAborting(true);
  DoFinishWork();
}

void TImageIO::LoadFileFormat(int FileType, const std::filesystem::path& FileName) {
  // The flag is set before any check, so every early return reports failure. RunCodecRead clears
  // it only once the read really starts.
  SetAborting(true);
  const TVxFormatCodec* codec = FindFormatCodec(FileType);
  if (!CheckBitmapReady() || !codec || !codec->Read) {
    RefuseLoad();
    return;
  }
  // Info fields are reset before the file is opened, so a failed open does not show the previous
  // file's details.
  fParams->ResetInfo();
  std::unique_ptr<TVxWideFileStream> file;
  try {
    file = std::make_unique<TVxWideFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
  } catch (...) {
    // A file that is gone leaves no picture, not the one shown before.
    fVxBitmap->FreeImage();
    FailAfterError();
    throw;
  }
  RunCodecRead(FileType, *codec, *file, true, FileName);
}

void TImageIO::LoadStreamFormat(int FileType, TStream& Stream) {
  SetAborting(true);
  const TVxFormatCodec* codec = FindFormatCodec(FileType);
  if (!CheckBitmapReady() || !codec || !codec->Read) {
    RefuseLoad();
    return;
  }
  fParams->ResetInfo();
  RunCodecRead(FileType, *codec, Stream, false, {});
}

// ClearAborting runs first because on an I/O thread it takes over a cancel already requested.
// Every failure goes through FailAfterError before rethrowing, so the end is reported once whether
// the load succeeds or throws.
void TImageIO::RunCodecRead(int FileType, const TVxFormatCodec& Codec, TStream& Stream, bool FromFile,
                            const std::filesystem::path& FileName) {
  try {
    ClearAborting();
    TProgressRec rec = MakeProgressRec();
    if (Codec.BeforeRead) {
      Codec.BeforeRead(*this, FromFile);
    }
    BeginImageRead();
    Codec.Read(Stream, *fVxBitmap, *fParams, rec, false);
    EndImageRead();
    FillDefaultDPI();
    if (fAutoAdjustDPI) {
      ApplyAutoAdjustDPI();
    }
    // Loads from a stream clear the file name rather than keep the previous one.
    fParams->SetFileName(FromFile ? FileName.string() : std::string());
    fParams->SetFileType(FileType);
    PassDPIToView();
    Update();
    if (Codec.AfterRead) {
      Codec.AfterRead(*this, FromFile);
    }
  } catch (...) {
    FailAfterError();
    throw;
  }
  DoFinishWork();
}

// Without a caller's handle, data goes to an AtomicFileWriter, which is committed only when the
// write ends without Aborting and abandoned otherwise. An exception skips both calls. fSaveError
// keeps the system error of the create, the write or the commit, and 0 when none occurred.
void TImageIO::WriteFileReplacing(const std::filesystem::path& FileName,
                                  const std::function<void(TStream& Stream, TProgressRec& Progress)>& Write) {
  fSaveError = 0;
  std::optional<platform::AtomicFileWriter> target;
  if (fSaveInto < 0) {
    target.emplace(FileName);
    if (!target->Ok()) {
      fSaveError = target->Error();
      ThrowCreateError(FileName, target->Error());
    }
  }
  {
    // With fSaveInto set, the caller's open handle is written and no writer object is made.
    TVxWideFileStream file(target ? target->Handle() : fSaveInto, FileName);
    TVxSaveStream checked(file);
    ClearAborting();
    TProgressRec rec = MakeProgressRec();
    try {
      Write(checked, rec);
    } catch (...) {
      // A writer that gives up with its own message after a short write still tells the system's reason.
      fSaveError = checked.Error();
      throw;
    }
    // Catches write failures the codec did not notice itself, so a file with a short write is not
    // committed.
    if (checked.Failed()) {
      fSaveError = checked.Error();
      SetAborting(true);
    }
  }
  if (!target) {
    return;
  }
  if (Aborting()) {
    target->Abandon();
  } else if (!target->Commit()) {
    fSaveError = target->Error();
    SetAborting(true);
  }
}

void TImageIO::SaveFileFormat(int FileType, const std::filesystem::path& FileName) {
  fSaveError = 0;
  SetAborting(true);
  const TVxFormatCodec* codec = FindFormatCodec(FileType);
  // A missing writer reports the end with Aborting still set, without throwing.
  if (!CheckBitmapReady() || !codec || !codec->Write) {
    DoFinishWork();
    return;
  }
  try {
    if (codec->BeforeWrite) {
      codec->BeforeWrite(*this);
    }
    WriteFileReplacing(FileName, [&](TStream& Stream, TProgressRec& Progress) {
      codec->Write(Stream, *fVxBitmap, *fParams, Progress);
    });
    // Name and type change only after the write returned, so a failed save leaves them as they
    // were.
    fParams->SetFileName(FileName.string());
    fParams->SetFileType(FileType);
  } catch (...) {
    FailAfterError();
    throw;
  }
  DoFinishWork();
}

// ---- Per-format wrappers ----

// Each wrapper hands itself to an I/O thread when it must, else runs the frame for its format number.
// The TIFF and GIF loads give the page or frame count, -1 when the load went to a thread.
#define VX_WRAPPER(Name, ArgType, Arg, Capture, Kind, Frame, FileType) \
  void TImageIO::Name(ArgType Arg) {                                   \
    if (RunsOnThread()) {                                              \
      StartThread(Kind, [this, Capture] { Name(Arg); });               \
      return;                                                          \
    }                                                                  \
    Frame(FileType, Arg);                                              \
  }
// The synchronous form returns the count the load left in the params; -1 only says the load was
// queued. A path is captured by copy, but a stream by reference, so the caller's stream must
// outlive the thread.
#define VX_COUNTED_WRAPPER(Name, ArgType, Arg, Capture, Kind, Frame, FileType, Count) \
  int TImageIO::Name(ArgType Arg) {                                                   \
    if (RunsOnThread()) {                                                             \
      StartThread(Kind, [this, Capture] { Name(Arg); });                              \
      return -1;                                                                      \
    }                                                                                 \
    Frame(FileType, Arg);                                                             \
    return fParams->Count();                                                          \
  }

VX_COUNTED_WRAPPER(LoadFromFileTIFF, const std::filesystem::path&, FileName, FileName, vxLoadSaveFileRetInt,
                   LoadFileFormat, kTIFFFileType, TIFF_ImageCount)
VX_COUNTED_WRAPPER(LoadFromStreamTIFF, TStream&, Stream, &Stream, vxLoadSaveStreamRetInt, LoadStreamFormat,
                   kTIFFFileType, TIFF_ImageCount)
VX_WRAPPER(SaveToFileTIFF, const std::filesystem::path&, FileName, FileName, vxLoadSaveFile1, SaveFileFormat,
           kTIFFFileType)
VX_COUNTED_WRAPPER(LoadFromFileGIF, const std::filesystem::path&, FileName, FileName, vxLoadSaveFileRetInt,
                   LoadFileFormat, kGIFFileType, GIF_ImageCount)
VX_COUNTED_WRAPPER(LoadFromStreamGIF, TStream&, Stream, &Stream, vxLoadSaveStreamRetInt, LoadStreamFormat,
                   kGIFFileType, GIF_ImageCount)
VX_WRAPPER(SaveToFileGIF, const std::filesystem::path&, FileName, FileName, vxLoadSaveFile1, SaveFileFormat,
           kGIFFileType)
VX_WRAPPER(LoadFromFileJpeg, const std::filesystem::path&, FileName, FileName, vxLoadSaveFile1,
           LoadFileFormat, kJPEGFileType)
VX_WRAPPER(LoadFromStreamJpeg, TStream&, Stream, &Stream, vxLoadSaveStream, LoadStreamFormat, kJPEGFileType)
VX_WRAPPER(SaveToFileJpeg, const std::filesystem::path&, FileName, FileName, vxLoadSaveFile1, SaveFileFormat,
           kJPEGFileType)
VX_WRAPPER(LoadFromFileBMP, const std::filesystem::path&, FileName, FileName, vxLoadSaveFile1, LoadFileFormat,
           kBMPFileType)
VX_WRAPPER(LoadFromStreamBMP, TStream&, Stream, &Stream, vxLoadSaveStream, LoadStreamFormat, kBMPFileType)
VX_WRAPPER(SaveToFileBMP, const std::filesystem::path&, FileName, FileName, vxLoadSaveFile1, SaveFileFormat,
           kBMPFileType)
VX_WRAPPER(LoadFromFilePNG, const std::filesystem::path&, FileName, FileName, vxLoadSaveFile1, LoadFileFormat,
           kPNGFileType)
VX_WRAPPER(LoadFromStreamPNG, TStream&, Stream, &Stream, vxLoadSaveStream, LoadStreamFormat, kPNGFileType)
VX_WRAPPER(SaveToFilePNG, const std::filesystem::path&, FileName, FileName, vxLoadSaveFile1, SaveFileFormat,
           kPNGFileType)
VX_WRAPPER(LoadFromFilePSD, const std::filesystem::path&, FileName, FileName, vxLoadSaveFile1, LoadFileFormat,
           kPSDFileType)
VX_WRAPPER(LoadFromStreamPSD, TStream&, Stream, &Stream, vxLoadSaveStream, LoadStreamFormat, kPSDFileType)
VX_WRAPPER(SaveToFilePSD, const std::filesystem::path&, FileName, FileName, vxLoadSaveFile1, SaveFileFormat,
           kPSDFileType)

#undef VX_WRAPPER
#undef VX_COUNTED_WRAPPER

void TImageIO::SaveToStreamPSD(TStream& Stream) {
  // The data goes straight into the caller's stream; no atomic writer stands behind it, so a
  // failure can leave that stream partly written.
  if (RunsOnThread()) {
    StartThread(vxLoadSaveStream, [this, &Stream] { SaveToStreamPSD(Stream); });
    return;
  }
  SetAborting(true);
  const TVxFormatCodec* codec = FindFormatCodec(kPSDFileType);
  if (!CheckBitmapReady() || !codec || !codec->Write) {
    DoFinishWork();
    return;
  }
  try {
    if (codec->BeforeWrite) {
      codec->BeforeWrite(*this);
    }
    ClearAborting();
    TProgressRec rec = MakeProgressRec();
    codec->Write(Stream, *fVxBitmap, *fParams, rec);
  } catch (...) {
    FailAfterError();
    throw;
  }
  DoFinishWork();
}

// ---- Choosing the reader ----

bool TImageIO::LoadFileByNumber(int FileType, const std::filesystem::path& FileName) {
  // Returns false for numbers without a built-in wrapper; each caller decides whether that means
  // refusal or a fallback.
  switch (FileType) {
    case kTIFFFileType:
      LoadFromFileTIFF(FileName);
      return true;
    case kGIFFileType:
      LoadFromFileGIF(FileName);
      return true;
    case kJPEGFileType:
      LoadFromFileJpeg(FileName);
      return true;
    case kBMPFileType:
      LoadFromFileBMP(FileName);
      return true;
    case kPNGFileType:
      LoadFromFilePNG(FileName);
      return true;
    case kPSDFileType:
      LoadFromFilePSD(FileName);
      return true;
    default:
      return false;
  }
}

bool TImageIO::LoadStreamByNumber(int FileType, TStream& Stream) {
  switch (FileType) {
    case kTIFFFileType:
      LoadFromStreamTIFF(Stream);
      return true;
    case kGIFFileType:
      LoadFromStreamGIF(Stream);
      return true;
    case kJPEGFileType:
      LoadFromStreamJpeg(Stream);
      return true;
    case kBMPFileType:
      LoadFromStreamBMP(Stream);
      return true;
    case kPNGFileType:
      LoadFromStreamPNG(Stream);
      return true;
    case kPSDFileType:
      LoadFromStreamPSD(Stream);
      return true;
    default:
      return false;
  }
}

bool TImageIO::SaveFileByNumber(int FileType, const std::filesystem::path& FileName) {
  switch (FileType) {
    case kTIFFFileType:
      SaveToFileTIFF(FileName);
      return true;
    case kGIFFileType:
      SaveToFileGIF(FileName);
      return true;
    case kJPEGFileType:
      SaveToFileJpeg(FileName);
      return true;
    case kBMPFileType:
      SaveToFileBMP(FileName);
      return true;
    case kPNGFileType:
      SaveToFilePNG(FileName);
      return true;
    case kPSDFileType:
      SaveToFilePSD(FileName);
      return true;
    default:
      return false;
  }
}

// A null buffer returns without any end report. A positive ImageFormat skips the extension lookup.
void TImageIO::LoadFromFile(const std::filesystem::path& FileName, int ImageFormat) {
  if (!fVxBitmap) {
    return;
  }
  const std::string name = FileName.string();
  if (name.empty()) {
    RefuseLoad();
    return;
  }
  const std::string ext = ExtractLowerExt(name, true);
  // URLs and .avi files are refused before any format lookup.
  if (GetURLKind(name) != 0 || ext == ".avi") {
    RefuseLoad();
    return;
  }
  if (ImageFormat > 0) {
    LoadFromFileFormat(FileName, ImageFormat);
    return;
  }
  const TVxFileFormatInfo* entry = FindFormatByExtension(ext);
  if (!entry) {
    // Media files and unknown extensions end alike.
    RefuseLoad();
    return;
  }
  // Built-in formats without a wrapper here are refused, not sent to the registry reader.
  if (entry->InternalFormat) {
    if (!LoadFileByNumber(entry->FileType, FileName)) {
      RefuseLoad();
    }
    return;
  }
  // CatchReadErrors is true here, so a reader's exception becomes Aborting instead of propagating.
  LoadPluginFile(*entry, FileName, true, vxLoadSaveFile2,
                 [this, FileName, ImageFormat] { LoadFromFile(FileName, ImageFormat); });
}

void TImageIO::LoadFromFileAuto(const std::filesystem::path& FileName) {
  // Content detection comes first; 0 from the detector falls back to the extension.
  const int format = DetectFileFormat(FileName, false);
  if (format != 0) {
    LoadFromFileFormat(FileName, format);
  } else {
    LoadFromFile(FileName, -1);
  }
}

void TImageIO::LoadFromFileFormat(const std::filesystem::path& FileName, int FileFormat) {
  const TVxFileFormatInfo* entry = FindFormatByType(FileFormat);
  if (!entry) {
    RefuseLoad();
    return;
  }
  if (entry->InternalFormat) {
    if (LoadFileByNumber(FileFormat, FileName)) {
      return;
    }
    // For example, kPCXFileType has no wrapper and is refused, while another built-in number falls
    // back to the extension. LoadFromFile with -1 does not call back here, so this cannot loop.
    if (RefusedLoadNumber(FileFormat)) {
      RefuseLoad();
    } else {
      LoadFromFile(FileName, -1);
    }
    return;
  }
  LoadPluginFile(*entry, FileName, false, vxLoadSaveFileFormat,
                 [this, FileName, FileFormat] { LoadFromFileFormat(FileName, FileFormat); });
}

void TImageIO::LoadPluginFile(const TVxFileFormatInfo& Entry, const std::filesystem::path& FileName,
                              bool CatchReadErrors, TVxIOMethodTypes MethodType,
                              std::function<void()> Again) {
  // Params are touched only on the thread that reads: an earlier load may still be using them.
  if (Entry.ReadFunction && RunsOnThread()) {
    StartThread(MethodType, std::move(Again));
    return;
  }
  // Cleared before the reader check, so a refused load does not keep showing the previous file's
  // name and type.
  fParams->SetFileName(std::string());
  fParams->SetFileType(0);
  fParams->ResetInfo();
  if (!Entry.ReadFunction) {
    RefuseLoad();
    return;
  }
  SetAborting(true);
  if (!CheckBitmapReady()) {
    DoFinishWork();
    return;
  }
  std::unique_ptr<TVxWideFileStream> opened;
  try {
    opened = std::make_unique<TVxWideFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
  } catch (...) {
    fVxBitmap->FreeImage();
    FailAfterError();
    throw;
  }
  try {
    TVxWideFileStream& file = *opened;
    ClearAborting();
    TProgressRec rec = MakeProgressRec();
    // Set before the read, so the reader receives params that already name the file.
    fParams->SetFileName(FileName.string());
    fParams->SetFileType(Entry.FileType);
    try {
      BeginImageRead();
      Entry.ReadFunction(file, *fVxBitmap, *fParams, rec, false);
      EndImageRead();
    } catch (...) {
      if (!CatchReadErrors) {
        throw;
      }
      SetAborting(true);
    }
    // The DPI steps are skipped only after a read failure that was caught; with CatchReadErrors
    // false, a failure never gets this far.
    if (!CatchReadErrors || !Aborting()) {
      AdjustAndPassDPI();
    }
    Update();
  } catch (...) {
    FailAfterError();
    throw;
  }
  DoFinishWork();
}

void TImageIO::LoadFromStream(TStream& Stream) {
  // Detection consumes stream data, so the start position is stored and put back before the real
  // read.
  const int64_t position = Stream.Position();
  const TVxFileFormatInfo* entry = FindFormatByType(DetectStreamFormat(Stream));
  if (!entry) {
    RefuseLoad();
    return;
  }
  Stream.SetPosition(position);
  LoadFromStreamByEntry(entry, Stream, vxLoadSaveStream, [this, &Stream] { LoadFromStream(Stream); });
}

void TImageIO::LoadFromStreamFormat(TStream& Stream, int FileFormat) {
  // 0 means the format is unknown, so it is detected.
  if (FileFormat == 0) {
    LoadFromStream(Stream);
    return;
  }
  const TVxFileFormatInfo* entry = FindFormatByType(FileFormat);
  if (!entry) {
    RefuseLoad();
    return;
  }
  LoadFromStreamByEntry(entry, Stream, vxLoadSaveStreamFormat,
                        [this, &Stream, FileFormat] { LoadFromStreamFormat(Stream, FileFormat); });
}

void TImageIO::LoadFromStreamByEntry(const TVxFileFormatInfo* Entry, TStream& Stream,
                                     TVxIOMethodTypes MethodType, std::function<void()> Again) {
  // Built-in formats go through their wrapper, which makes its own thread decision, so the thread
  // test below is only for registry readers.
  if (Entry->InternalFormat) {
    if (!LoadStreamByNumber(Entry->FileType, Stream)) {
      RefuseLoad();
    }
    return;
  }
  if (RunsOnThread()) {
    StartThread(MethodType, std::move(Again));
    return;
  }
  fParams->ResetInfo();
  fParams->SetFileName(std::string());
  fParams->SetFileType(0);
  if (!Entry->ReadFunction || !CheckBitmapReady()) {
    RefuseLoad();
    return;
  }
  try {
    ClearAborting();
    TProgressRec rec = MakeProgressRec();
    fParams->SetFileType(Entry->FileType);
    BeginImageRead();
    Entry->ReadFunction(Stream, *fVxBitmap, *fParams, rec, false);
    EndImageRead();
    AdjustAndPassDPI();
    Update();
  } catch (...) {
    FailAfterError();
    throw;
  }
  DoFinishWork();
}

// The reader gets true as its last argument, so only the parameters are read. The inner scope ends
// the buffered reader before the end is reported. A failed or unsupported read leaves FileType 0.
void TImageIO::ParamsFromStreamFormat(TStream& Stream, int FileFormat) {
  {
    TVxBufferedReadStream buffered(Stream, 8192, GetGlobalSettings().UseRelativeStreams());
    fParams->SetFileType(FileFormat);
    fParams->ResetInfo();
    ClearAborting();
    // Parameters-only reads allocate nothing, but a reader may still want a buffer to name.
    TVxBitmap scratch;
    TVxBitmap& bitmap = fVxBitmap ? *fVxBitmap : scratch;
    try {
      TProgressRec rec = MakeProgressRec();
      // A codec reader is preferred. The registry reader is used only for a non-built-in entry
      // when no codec exists.
      const TVxFormatCodec* codec = IsCodecFileType(FileFormat) ? FindFormatCodec(FileFormat) : nullptr;
      const TVxFileFormatInfo* entry = FindFormatByType(FileFormat);
      if (codec && codec->Read) {
        codec->Read(buffered, bitmap, *fParams, rec, true);
      } else if (!codec && entry && !entry->InternalFormat && entry->ReadFunction) {
        entry->ReadFunction(buffered, bitmap, *fParams, rec, true);
      } else {
        SetAborting(true);
      }
    } catch (...) {
      SetAborting(true);
    }
    if (Aborting()) {
      fParams->SetFileType(0);
    }
  }
  DoFinishWork();
}

void TImageIO::LoadThumbnailFromExplorer(const std::filesystem::path& /*FileName*/, int /*iDesiredWidth*/,
                                         int /*iDesiredHeight*/) {
  // Whenever a buffer exists, this always ends as a refused load.
  if (!fVxBitmap) {
    return;
  }
  RefuseLoad();
}

// ---- Choosing the writer ----

void TImageIO::SaveToFileInto(const std::filesystem::path& FileName, int Handle, int ImageFormat) {
  // The guard restores -1 on every exit, including exceptions, so later saves do not write into
  // this call's handle. While fSaveInto is set, RunsOnThread is false, so this save finishes
  // before returning.
  struct TInto {
    TImageIO& io;
    ~TInto() { io.fSaveInto = -1; }
  } into{*this};
  fSaveInto = Handle;
  SaveToFile(FileName, ImageFormat);
}

// An empty name returns with no end report. A row matches on either the number or the extension: a
// .tga name with ImageFormat -1 hits the TGA row, whose Writer is 0, and ends as NotSupported
// without a registry lookup.
void TImageIO::SaveToFile(const std::filesystem::path& FileName, int ImageFormat) {
  fSaveError = 0;
  const std::string name = FileName.string();
  if (name.empty()) {
    return;
  }
  const std::string ext = ExtractLowerExt(name, true);
  for (const TSaveRow& row : kSaveRows) {
    if (row.OnlyWithView && !fImageView) {
      continue;
    }
    const bool byNumber = ImageFormat == row.Number || ImageFormat == row.Number2;
    const bool byExt = !ext.empty() && ExtensionInList(ext, row.Extensions);
    if (!byNumber && !byExt) {
      continue;
    }
    if (!SaveFileByNumber(row.Writer, FileName)) {
      NotSupported();
    }
    return;
  }
  // Past the table, a negative number chooses by extension and any other by number.
  const TVxFileFormatInfo* entry =
      ImageFormat < 0 ? FindFormatByExtension(ext) : FindFormatByType(ImageFormat);
  if (!entry || !entry->WriteFunction) {
    NotSupported();
    return;
  }
  if (entry->InternalFormat) {
    if (!SaveFileByNumber(entry->FileType, FileName)) {
      NotSupported();
    }
    return;
  }
  // Only registry writers are handed to a thread here; built-in writers do so in their wrappers.
  if (RunsOnThread()) {
    StartThread(vxLoadSaveFile2, [this, FileName, ImageFormat] { SaveToFile(FileName, ImageFormat); });
    return;
  }
  SavePluginFile(*entry, FileName);
}

void TImageIO::SavePluginFile(const TVxFileFormatInfo& Entry, const std::filesystem::path& FileName) {
  SetAborting(true);
  if (!CheckBitmapReady()) {
    DoFinishWork();
    return;
  }
  try {
    // The conversion changes the caller's buffer itself and stays in place after the save.
    if (fVxBitmap->PixelFormat() != vx24RGB && fVxBitmap->PixelFormat() != vx1g) {
      fVxBitmap->SetPixelFormat(vx24RGB);
    }
    fParams->SetFileName(FileName.string());
    fParams->SetFileType(Entry.FileType);
    WriteFileReplacing(FileName, [&](TStream& Stream, TProgressRec& Progress) {
      Entry.WriteFunction(Stream, *fVxBitmap, *fParams, Progress);
    });
    // Set again after the write, so the stored values are these even if the writer changed them.
    fParams->SetFileName(FileName.string());
    fParams->SetFileType(Entry.FileType);
  } catch (...) {
    FailAfterError();
    throw;
  }
  DoFinishWork();
}

// ---- Post-load steps ----

void TImageIO::FillDefaultDPI() {
  const TVxGlobalSettings& settings = GetGlobalSettings();
  // Values below 2 count as unset and take the global default.
  if (fParams->DpiX() < 2) {
    fParams->SetDpiX(settings.DefaultDPIX());
  }
  if (fParams->DpiY() < 2) {
    fParams->SetDpiY(settings.DefaultDPIY());
  }
}

// The shorter side is rescaled so both resolutions become equal. For example, 200x100 at 300x150
// dpi: the height becomes trunc(100/150*300) = 200, and DpiY becomes 300. For 100x200 at 150x300,
// the width becomes 200, and DpiX becomes 300.
void TImageIO::ApplyAutoAdjustDPI() {
  if (!CheckBitmapReady()) {
    return;
  }
  const int dpiX = fParams->DpiX();
  const int dpiY = fParams->DpiY();
  const int width = fParams->Width();
  const int height = fParams->Height();
  if (dpiX == dpiY || dpiX <= 0 || dpiY <= 0 || fVxBitmap->IsEmpty() || width <= 0 || height <= 0) {
    return;
  }
  // Doubles, so a wild resolution ratio is refused below instead of wrapping an int.
  double newWidth = width;
  double newHeight = height;
  if (height < width) {
    newHeight = std::trunc(static_cast<double>(height) / dpiY * dpiX);
  } else {
    newWidth = std::trunc(static_cast<double>(width) / dpiX * dpiY);
  }
  if (newWidth < 1 || newHeight < 1 || newWidth > std::numeric_limits<int>::max() ||
      newHeight > std::numeric_limits<int>::max() ||
      !ImagePixelsAllowed(static_cast<int64_t>(newWidth), static_cast<int64_t>(newHeight))) {
    return;
  }
  const int w = static_cast<int>(newWidth);
  const int h = static_cast<int>(newHeight);

  // The alpha is taken off so the colour resample sees none. It is stretched on its own into 8-bit
  // gray, and every failure path puts the original back.
  std::unique_ptr<TVxBitmap> alpha = fVxBitmap->SetAlphaChannel(nullptr);
  TVxBitmap target;
  bool done = false;
  if (fFilteredAdjustDPI) {
    // The filtered path needs 24-bit RGB. The conversion is done in place, and it stays even if
    // the allocation or resample fails afterwards.
    if (fVxBitmap->PixelFormat() == vx24RGB || fVxBitmap->SetPixelFormat(vx24RGB)) {
      done = target.Allocate(w, h, vx24RGB) && ResampleFiltered(*fVxBitmap, target, nullptr, this, {},
                                                                GetGlobalSettings().DefaultResampleFilter());
    }
  } else {
    done = target.Allocate(w, h, fVxBitmap->PixelFormat()) && StretchNearest(*fVxBitmap, target);
  }
  std::unique_ptr<TVxBitmap> newAlpha;
  if (done && alpha) {
    newAlpha = std::make_unique<TVxBitmap>();
    done = newAlpha->Allocate(w, h, vx8g) && StretchNearest(*alpha, *newAlpha);
  }
  if (!done) {
    // Out of memory or disk: the image stays as loaded, at its own resolution.
    fVxBitmap->SetAlphaChannel(std::move(alpha));
    return;
  }
  fVxBitmap->AssignImage(target);
  if (newAlpha) {
    fVxBitmap->SetAlphaChannel(std::move(newAlpha));
  }
  if (height < width) {
    fParams->SetDpiY(dpiX);
  } else {
    fParams->SetDpiX(dpiY);
  }
  fParams->SetWidth(w);
  fParams->SetHeight(h);
}

void TImageIO::AdjustAndPassDPI() {
  if (fAutoAdjustDPI) {
    ApplyAutoAdjustDPI();
  }
  PassDPIToView();
}

void TImageIO::PassDPIToView() {
  ParamsResolutionChanged(fParams->DpiX(), fParams->DpiY());
}

void TImageIO::ParamsResolutionChanged(int DpiX, int DpiY) {
  // Thumbnail views never take the resolution of a load.
  if (!fImageView || fImageView->IsThumbnailView()) {
    return;
  }
  fImageView->LockUpdate();
  fImageView->SetDPI(DpiX, DpiY);
  fImageView->UnlockUpdate();
}

void TImageIO::Update() {
  if (fBitmap && fVxBitmapCreated && fVxBitmap) {
    // The platform bitmap has no alpha: drop the wrapper's without blending it in.
    fVxBitmap->RemoveAlphaChannel(false, 0);
  }
  if (!fImageView) {
    return;
  }
  // On an I/O thread the view is only posted to, never called, and without a parent window it is
  // not told at all. Off a thread, it refreshes and reports the change at once.
  if (TVxIOThread* thread = CurrentAsyncThread()) {
    // The view refreshes and tells its listeners on its own thread when the message arrives.
    if (fImageView->HasParentWindow()) {
      PostToView(TVxImageViewLink::kMsgIOUpdate, 0, thread);
    }
    return;
  }
  fImageView->Update();
  fImageView->ImageChange();
}

}  // namespace vx
