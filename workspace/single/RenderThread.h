// The effect thread: auto enhance, auto white balance, black and white and sepia applied on a worker to a
// copy of the photo on screen, with progress into the single-photo frame; the view gets the result at the
// end, on its own thread, so it never draws a bitmap the worker writes.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/core/ImpTypes.h"
#include "app/core/ProgressProtocol.h"
#include "platform/WorkerThread.h"

namespace vx {

class TVxBitmap;

// Progress of list mode: the current effect's own percentage scaled to its share, after the shares of
// the effects already done, taken to the nearest whole number.
int RenderListProgress(int effectPercent, double share, double doneShare);

// The effects the fixes chosen so far ask for, in their order (selection mode re-applies them to each
// newly opened photo).
std::vector<TRenderEffect> EffectsToReapply(const TRenderOptions& r);

class TRenderThread {
 public:
  using TDone = std::function<void(std::unique_ptr<TVxBitmap> result)>;

  TRenderThread(platform::Dispatcher& owner, TProgressProtocol& protocol, uint64_t taskId);
  ~TRenderThread();
  TRenderThread(const TRenderThread&) = delete;
  TRenderThread& operator=(const TRenderThread&) = delete;

  // Single mode: one effect, its percentages reported as they come (but 100, which only the end
  // reports). List mode (SingleMode false): each effect's share of 100. Done runs on the owner's thread
  // with the finished copy just before the final report of 100.
  void Start(std::unique_ptr<TVxBitmap> copy, std::vector<TRenderEffect> effects, bool singleMode, TDone done);
  void Join() { worker_.Join(); }
  bool Finished() const { return worker_.Finished(); }

 private:
  platform::Dispatcher& owner_;
  TProgressProtocol& protocol_;
  uint64_t taskId_;
  platform::WorkerThread worker_;
};

}  // namespace vx
