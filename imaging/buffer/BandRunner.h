// Rows of an operation split into bands that run side by side on one process-wide pool, with their
// progress relayed to the caller.
#pragma once

#include <cstdint>
#include <functional>

#include "imaging/buffer/BitmapOps.h"

namespace vx {

class TVxBitmap;
class TVxProgressRelay;

// Rows first .. first + count - 1, the share of band `index`.
struct TVxBand {
  int index = 0;
  int first = 0;
  int count = 0;
};

// Where a band reports the progress of the whole operation. On the calling thread a value reaches the
// handler at once; on a worker it is only stored, and the calling thread forwards it while it waits, so
// a handler that waits for the GUI thread is never called from a worker while the GUI thread waits.
class TVxBandProgress {
 public:
  TVxBandProgress(TVxProgressRelay* Relay, bool OnCallingThread)
      : fRelay(Relay), fOnCallingThread(OnCallingThread) {}
  // False when nobody listens: the band may skip working out its values.
  bool Wanted() const { return fRelay != nullptr; }
  void Report(int per) const;

 private:
  TVxProgressRelay* fRelay;
  bool fOnCallingThread;
};

using TVxBandWork = std::function<void(const TVxBand& Band, const TVxBandProgress& Progress)>;

// Splits Rows rows into BandsCount bands of Rows / BandsCount rows, the last one taking the remainder
// (so with fewer rows than bands only the last has any), and runs Work once for each band with rows.
// Band 0 runs on the calling thread, the others on the process-wide pool; when the pool has no thread
// to offer (none could be started, or the caller is itself a pool thread) every band runs on the
// calling thread, one after the other. The calling thread then waits for the rest, forwarding their
// progress to OnProgress. Only once every band has ended is the exception of the lowest band that
// failed rethrown. Results never depend on the band count as long as bands write disjoint rows.
void RunInBands(int Rows, int BandsCount, const TVxBandWork& Work, const TVxProgressEvent& OnProgress = {},
                void* Sender = nullptr);

// As RunInBands, with each band cut into pieces of PieceRows rows (the last piece of a band may be
// shorter) that the band's thread runs in row order; a thread done with its own band takes pieces from
// the end of the band with the most left, so a core slowed by other work holds the rest back less.
// Work sees TVxBand{band index, the piece's first row, its rows}: calls with one index come one after
// the other on one thread (per-band scratch stays safe, and state carried from the previous call of that
// index is still good when the rows follow on). Band 0 runs on the calling thread and always runs its own
// first piece, so a band-0-speaks progress report is never left without rows.
void RunInBalancedBands(int Rows, int BandsCount, int PieceRows, const TVxBandWork& Work,
                        const TVxProgressEvent& OnProgress = {}, void* Sender = nullptr);

// Physical cores this process may run on, counted once per process (tests set DefaultCoresCount).
int CountProcessorCores();

// Bands for an operation over Rows rows of RowPixels pixels each: one for an image too small to pay for
// the hand-over, else one per core with at least a few rows each.
int BandsFor(int64_t RowPixels, int Rows);

// Bands for a pass over Rows rows of RowPixels pixels each that reads Source and writes Dest (the same
// image for a pass in place): one when either keeps its rows in a file, which maps one row at a time.
int BandsForImages(const TVxBitmap& Source, const TVxBitmap& Dest, int64_t RowPixels, int Rows);

// The most threads the pool will ever start: the processors this process may run on, less the calling
// thread that always takes a band itself. Fixed when the pool first starts (tests may lower it).
int BandPoolCap();
// Threads the pool has started so far.
int BandPoolThreadsCount();

// Test hook: while set, no pool thread can be had.
void SetBandThreadsFailForTests(bool Fail);
// Test hook: the most threads the pool may start from now on; 0 puts the machine's cap back.
void SetBandPoolCapForTests(int Cap);
// Test hook: the most pool threads that have run bands at the same time.
int BandPoolBusyPeakForTests();
// Test hook: the smallest image (in pixels) split into bands by BandsFor; 0 puts the default back.
void SetBandMinimumPixelsForTests(int64_t Pixels);

}  // namespace vx
