// The save thread's pipeline.
#include "export/SaveThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/core/RenderAdjustments.h"
#include "export/MemoryBudget.h"
#include "export/SaveWatermarks.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/SystemColors.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/FileStream.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatDetection.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/jpeg/JpegStreamScan.h"
#include "imaging/operations/ImageProc.h"
#include "imaging/operations/resample/Resample.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/OwnTemporaries.h"
#include "watermarks/render/WatermarkDraw.h"

namespace vx {

namespace {

// The side of a percentage resize: W x Percent / 100, halves to even.
int Percent(int side, int32_t percent) {
  return RoundToInt(static_cast<double>(side) * percent / 100.0);
}

// Why a photo could not be written: the system's words when it gave a reason. Without the photo's name,
// which the end message gives, so that photos failing alike are told together.
std::string WriteFailure(int Error) {
  return Error != 0 ? std::system_category().message(Error) : std::string("it could not be written");
}

// Why an error stopped a photo: a file's error by the system's words alone, without the name.
std::string ErrorReason(const std::exception& Error) {
  const auto* stream = dynamic_cast<const EStreamError*>(&Error);
  return stream != nullptr && !stream->Reason().empty() ? stream->Reason() : std::string(Error.what());
}

// The format the registry gives File's extension is JPEG.
bool WrittenAsJpeg(const std::string& File) {
  const TVxFileFormatInfo* entry = FindFormatByExtension(std::filesystem::path(File).extension().string());
  return entry != nullptr && entry->FileType == kJPEGFileType;
}

// How far past its planned number a photo looks for a free name before it gives up.
constexpr int kMaxNumberedTries = 10000;

}  // namespace

void ForEachResizeStep(const TSaveSettings& s, int W, int H, const std::function<int()>& CurrentHeight,
                       const std::function<void(int, int, bool)>& Resample) {
  if (!s.RResize || W <= 0 || H <= 0) {
    return;
  }
  if (s.RSizeMode == rtPixels) {
    if (s.RKeepRatio) {
      // Only a photo that already fits the box is left unenlarged; one side too large still resizes.
      if (s.RNotResizeSmall && W <= s.RWidthSize && H <= s.RHeightSize) {
        return;
      }
      Resample(s.RWidthSize, s.RHeightSize, true);
      return;
    }
    if (s.RWidth && !(s.RNotResizeSmall && W <= s.RWidthSize)) {
      Resample(s.RWidthSize, -1, false);
    }
    if (s.RHeight && !(s.RNotResizeSmall && CurrentHeight() <= s.RHeightSize)) {
      Resample(-1, s.RHeightSize, false);
    }
    return;
  }
  if (s.RKeepRatio) {
    Resample(Percent(W, s.RWidthSize), Percent(H, s.RHeightSize), true);
    return;
  }
  if (s.RWidth) {
    Resample(Percent(W, s.RWidthSize), -1, false);
  }
  if (s.RHeight) {
    Resample(-1, Percent(CurrentHeight(), s.RHeightSize), false);
  }
}

void ResizeForSave(TImageProc& Proc, const TSaveSettings& s) {
  TVxBitmap* image = Proc.AttachedVxBitmap();
  if (image == nullptr || image->IsEmpty()) {
    return;
  }
  ForEachResizeStep(
      s, image->Width(), image->Height(), [image] { return image->Height(); },
      [&](int w, int h, bool keep) { Proc.Resample(w, h, s.RFilter, keep); });
}

TSaveThread::TSaveThread(std::vector<TSaveJob> List, std::shared_ptr<const TSaveBatchData> Data,
                         TSaveThreadLinks Links)
    : FList(std::move(List)), FData(std::move(Data)), FLinks(std::move(Links)) {
  Image = std::make_unique<TVxBitmap>();
  Resized = std::make_unique<TVxBitmap>();
  IO = TImageIO::CreateFromBitmap(Image.get());
  IO->SetAsyncMode(false);
  IO->Params().SetEnableAdjustOrientation(true);
  Proc = TImageProc::CreateFromBitmap(Image.get());
  Current = Image.get();
}

TSaveThread::~TSaveThread() = default;

void TSaveThread::Attach(TVxBitmap* Bitmap) {
  Current = Bitmap;
  IO->SetAttachedVxBitmap(Bitmap);
  Proc->SetAttachedVxBitmap(Bitmap);
}

void TSaveThread::FreeBuffers() {
  Image->FreeImage();
  Resized->FreeImage();
  FHeld.Reset();
  FHeldBytes = 0;
}

bool TSaveThread::Cancelled() const {
  return FLinks.Cancelled && FLinks.Cancelled();
}

void TSaveThread::Execute() {
  for (size_t i = 0; i < FList.size(); ++i) {
    if (Cancelled()) {
      break;
    }
    ProcessFile(i, FList[i]);
  }
  FreeBuffers();
}

void TSaveThread::PeekSize(const TSaveJob& Job, int64_t& Width, int64_t& Height) {
  Width = 0;
  Height = 0;
  try {
    TVxWideFileStream stream(Job.Source, fmOpenRead | fmShareDenyWrite);
    const int format = DetectStreamFormat(stream);
    if (format == 0) {
      return;
    }
    IO->ParamsFromStreamFormat(stream, format);
    if (!IO->Aborting()) {
      Width = IO->Params().Width();
      Height = IO->Params().Height();
    }
  } catch (...) {
    // The load reports it.
  }
}

bool TSaveThread::Admit(const TSaveJob& Job) {
  if (FLinks.Budget == nullptr) {
    return true;
  }
  int64_t w = 0;
  int64_t h = 0;
  PeekSize(Job, w, h);
  // The watermarks are drawn one after another, each letting go of its pieces before the next: the
  // largest of them is what the photo needs beside its own buffers.
  uint64_t watermarks = 0;
  for (const TWatermarkOptions& wm : FData->WatermarksArray) {
    watermarks = std::max(watermarks, WatermarkWorkingBytes(wm, w, h));
  }
  const uint64_t bytes = PhotoWorkingSetBytes(w, h, 0) + watermarks;
  // The buffers kept from the last photo stay within what the thread holds; a photo that needs more
  // gives everything back before it waits.
  if (bytes <= FHeldBytes) {
    return true;
  }
  FreeBuffers();
  if (!FLinks.Budget->Acquire(bytes, [this] { return Cancelled(); })) {
    return false;
  }
  FHeld.Hold(*FLinks.Budget, bytes);
  FHeldBytes = bytes;
  return true;
}

void TSaveThread::ProcessFile(size_t Index, const TSaveJob& Job) {
  bool failed = false;
  std::string reason;
  try {
    if (!Admit(Job)) {
      return;
    }
    // The decode buffer of the last photo is reused when this one has its size; nothing else of it
    // may show through.
    Attach(Image.get());
    for (TVxBitmap* b : {Image.get(), Resized.get()}) {
      if (b->HasAlphaChannel()) {
        b->SetAlphaChannel(nullptr);
      }
    }
    IO->Params().SetJPEG_Scale(ioJPEG_FULLSIZE);
    IO->LoadFromFile(Job.Source);
    FLinks.Step();
    if (IO->Aborting() || Image->IsEmpty()) {
      failed = true;
      reason = "the file could not be read";
    } else if ((Job.Case == scApplyAll || Job.Case == scReplace) && IO->Params().ImageCount() > 1) {
      // Written over itself, a file of several frames or pages would keep only the one loaded: it is
      // left as it is and counted as not saved.
      failed = true;
      reason = "the file holds several pictures; saved over itself it would keep only one";
    } else if (FData->HaveEffects) {
      if (!FData->ApplyAll) {
        ResizeImage();
      }
      ApplyAutoEffects();
      FLinks.Step();
      DrawWatermarks();
      FLinks.Step();
      ApplyAdjustments();
      FLinks.Step();
      failed = !SaveImage(Job) && !Cancelled();
      reason = FReason;
      if (!failed) {
        FLinks.Step();
      }
    } else {
      ResizeImage();
      FLinks.Step();
      FLinks.Step();
      DrawWatermarks();
      FLinks.Step();
      failed = !SaveImage(Job) && !Cancelled();
      reason = FReason;
      if (!failed) {
        FLinks.Step();
      }
    }
  } catch (const std::exception& e) {
    failed = true;
    reason = ErrorReason(e);
  } catch (...) {
    failed = true;
  }
  if (failed && FLinks.Failed) {
    if (reason.empty()) {
      reason = WriteFailure(0);
    }
    FLinks.Failed(Index, Job.Source, reason);
  }
}

void TSaveThread::ResizeImage() {
  if (Cancelled()) {
    return;
  }
  const TSaveSettings& s = FData->Settings;
  // The first step resamples into the second buffer, so the decode buffer stays for the next photo;
  // the result is what resampling in place gives.
  ForEachResizeStep(
      s, Current->Width(), Current->Height(), [this] { return Current->Height(); },
      [this, &s](int w, int h, bool keep) {
        if (Current != Image.get()) {
          Proc->Resample(w, h, s.RFilter, keep);
          return;
        }
        if (w == Current->Width() && h == Current->Height()) {
          return;
        }
        CalcResampleSize(w, h, Current->Width(), Current->Height(), keep);
        if (Resized->Allocate(w, h, Current->PixelFormat()) &&
            ResampleBitmap(*Current, *Resized, s.RFilter) && !Resized->IsEmpty()) {
          Attach(Resized.get());
        }
      });
}

void TSaveThread::ApplyAutoEffects() {
  ApplyAutomaticFixes(*Proc, FData->RenderOptions);
}

void TSaveThread::DrawWatermarks() {
  DrawSaveWatermarks(*Current, FData->WatermarksArray);
}

// The preview's adjustments in the preview's order, then the quarter turns of the photo on screen.
void TSaveThread::ApplyAdjustments() {
  const TRenderOptions& r = FData->RenderOptions;
  vx::ApplyAdjustments(*Proc, r);
  if (r.RotationAngle != 0) {
    Proc->Rotate(r.RotationAngle, false, vxrFast, -1);
  }
}

bool TSaveThread::SaveImage(const TSaveJob& Job) {
  FReason.clear();
  if (Cancelled()) {
    return false;
  }
  TIOParamsVals& p = IO->Params();
  p.UpdateEXIFThumbnail(160, -1, rfTriangle);
  if (p.EXIF_HasEXIFData()) {
    // The block describes the saved photo: already upright, at its new size.
    if (p.EXIF_Orientation() != 0) {
      p.SetEXIF_Orientation(1);
    }
    if (p.EXIF_ExifImageWidth() != 0) {
      p.SetEXIF_ExifImageWidth(Current->Width());
    }
    if (p.EXIF_ExifImageHeight() != 0) {
      p.SetEXIF_ExifImageHeight(Current->Height());
    }
  }
  const TSaveSettings& s = FData->Settings;
  switch (Job.Case) {
    case scApplyAll:
      break;
    case scReplace:
    case scKeepFormat:
      p.SetJPEG_Quality(80);
      break;
    case scConvert:
      switch (s.SaveFormat) {
        case ifJpeg:
          p.SetJPEG_Quality(s.JQuality);
          p.SetJPEG_Smooth(s.JSmooth);
          p.SetJPEG_Progressive(s.JProgressive);
          break;
        case ifGif:
          p.SetGIF_FlagTranspColor(s.GUseTColor);
          p.SetGIF_TranspColor(ColorToTRGB(s.GTransparentColor));
          break;
        case ifPNG:
          p.SetPNG_Filter(s.PFilter);
          p.SetPNG_Compression(s.PCompLevel);
          break;
        case ifTIFF:
          p.SetTIFF_Compression(s.TCompression);
          p.SetTIFF_JPEGQuality(s.TJCompLevel);
          break;
        case ifPSD:
          break;
      }
      break;
  }
  try {
    if (Job.Case == scApplyAll || Job.Case == scReplace) {
      return SaveOverSource(Job);
    }
    return SaveAsNewFile(Job);
  } catch (const std::exception& e) {
    // The system's reason when it gave one, else the writer's own words.
    FReason = IO->LastSaveError() != 0 ? WriteFailure(IO->LastSaveError()) : ErrorReason(e);
    return false;
  }
}

bool TSaveThread::Fail(int Error) {
  FReason = WriteFailure(Error);
  return false;
}

// Pixels and EXIF block go into one temporary file of ours beside the source, which takes the source's
// name (and its bits and owner) only when the whole write succeeded. A JPEG written as JPEG keeps what
// followed its end marker (a motion photo's video, whose offsets count from the end of the file) after
// the new picture.
bool TSaveThread::SaveOverSource(const TSaveJob& Job) {
  const std::string file = platform::FollowLinksForSave(Job.Target).string();
  const int64_t tail =
      IO->Params().FileType() == kJPEGFileType && WrittenAsJpeg(file) ? JpegTailStart(file) : -1;
  if (tail < 0) {
    IO->SaveToFile(Job.Target);
    return !IO->Aborting() || Fail(IO->LastSaveError());
  }
  platform::AtomicFileWriter target(file);
  if (!target.Ok()) {
    return Fail(target.Error());
  }
  IO->SaveToFileInto(file, target.Handle());
  if (IO->Aborting()) {
    return Fail(IO->LastSaveError());
  }
  if (const int error = platform::AppendFileTail(file, tail, target.Handle()); error != 0) {
    return Fail(error);
  }
  return target.Commit() || Fail(target.Error());
}

// Only the photo itself is ever replaced. Here the writer fills a temporary file of ours, which then
// takes its name without replacing anything: the planned one, or the next free numbered one when
// something took it after the batch was planned (another program, a link, a folder).
bool TSaveThread::SaveAsNewFile(const TSaveJob& Job) {
  const std::string planned = NumberedSaveTarget(Job, Job.Number);
  platform::OwnTemporaryFile temp(Job.Folder, 0666);
  if (!temp.Ok()) {
    return Fail(temp.Error());
  }
  IO->SaveToFileInto(planned, temp.Handle());
  if (IO->Aborting()) {
    return Fail(IO->LastSaveError());
  }
  if (fsync(temp.Handle()) != 0) {
    return Fail(errno);
  }
  for (int n = Job.Number; n < Job.Number + kMaxNumberedTries; ++n) {
    const std::string name = NumberedSaveTarget(Job, n);
    const int error = temp.LinkNoReplace(name);
    if (error == 0) {
      platform::SyncFolder(Job.Folder);
      return true;
    }
    if (error != EEXIST) {
      return Fail(error);
    }
  }
  FReason = "no free numbered name was left";
  return false;
}

}  // namespace vx
