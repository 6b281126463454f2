// What a format's reader and writer get from the I/O object, and the table through which it finds them.
#pragma once

#include <atomic>
#include <functional>

#include "imaging/buffer/BitmapOps.h"
#include "imaging/formats/io/FormatRegistry.h"

namespace vx {

class TImageIO;

// Handed to every reader and writer. The I/O object fills fOnProgress with its internal handler, Sender
// with itself and Aborting with the address of its own flag; val, tot, per1 and per2 are the codec's
// own. A codec polls the flag between steps, stops once it is true, and sets it to report a failure
// (it never clears it). The flag is atomic because the I/O object's WaitThreads sets it from another
// thread while a reader runs. Aborting may be null when a codec calls another one outside any I/O
// object; the helpers below then do nothing.
struct TProgressRec {
  TVxProgressEvent fOnProgress;
  void* Sender = nullptr;
  int val = 0;
  int tot = 0;
  double per1 = 0;
  double per2 = 0;
  std::atomic<bool>* Aborting = nullptr;

  bool IsAborting() const { return Aborting != nullptr && Aborting->load(std::memory_order_relaxed); }
  void SetAborting() const {
    if (Aborting != nullptr) {
      Aborting->store(true, std::memory_order_relaxed);
    }
  }
  // per is 0..100.
  void Report(int per) const {
    if (fOnProgress) {
      fOnProgress(Sender, per);
    }
  }
};

// A program format's part in the loads and saves of the I/O object. The frame around it belongs to the
// I/O object: the hand-over to an I/O thread, opening the file or creating its replacement, Aborting,
// the parameters' reset before a read, the post-load steps (default and adjusted DPI, the view), FileName,
// FileType and the finish step.
//
// Read gets the stream at the position the data starts (a file wrapper hands the file from its start; a
// reader that wants buffering wraps it itself), the I/O object's bitmap and parameters, the record above
// and Preview false; ParamsFromStreamFormat calls it with Preview true, which asks for the parameters
// only, without pixels. Write gets the stream to write from its position, the bitmap and parameters.
// Failure is reported only through Progress: a codec that returns normally with the flag clear has
// succeeded. An exception leaves the codec, the I/O object runs its finish step and lets it go on.
//
// The three optional steps are for what a format does with the I/O object itself rather than with the
// bitmap and parameters (its background colour, converting the caller's image before writing). They run
// on the thread of the load or save: BeforeRead just before Read, AfterRead after the post-load steps
// and before the finish step, BeforeWrite before the file is created. FromFile tells the file wrapper
// from the stream wrapper.
struct TVxFormatCodec {
  TVxReadImageStream Read;
  TVxWriteImageStream Write;
  std::function<void(TImageIO& IO, bool FromFile)> BeforeRead;
  std::function<void(TImageIO& IO, bool FromFile)> AfterRead;
  std::function<void(TImageIO& IO)> BeforeWrite;
};

// The dispatch table of the program's own formats: format number -> codec. Only the numbers the I/O
// object reads and writes itself have a slot (kTIFFFileType, kGIFFileType, kJPEGFileType, kBMPFileType,
// kPNGFileType, kPSDFileType); an empty Read or Write makes a load or save of that format "not
// supported" (Aborting set, finish step). Plug-in formats are not here: their functions are the
// registry entries' own.
//
// Like the registry, the table is filled at start-up on the main thread before SealFormatRegistry and
// only read afterwards, from any thread and without a lock.

// True when FileType has a slot.
bool IsCodecFileType(int FileType);

// Installs a format's codec; false when the registry is sealed or FileType has no slot. A format calls
// it from its own Register...Codec function, which RegisterBuiltInFormatCodecs calls.
bool RegisterFormatCodec(int FileType, TVxFormatCodec Codec);

// The codec of FileType, or null when it has no slot. The functions inside may be empty.
const TVxFormatCodec* FindFormatCodec(int FileType);

// Registers the codec of every format built into the program (one line per format in FormatCodec.cpp).
// Called at start-up next to RegisterDefaultFileFormats.
void RegisterBuiltInFormatCodecs();

// Tests install fake codecs with this regardless of the seal, before any load or save starts, and empty
// the table again with ClearFormatCodecsForTests.
void SetFormatCodecForTests(int FileType, TVxFormatCodec Codec);
void ClearFormatCodecsForTests();

}  // namespace vx
