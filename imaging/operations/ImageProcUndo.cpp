// Undo and redo copies of the processor's image, kept in temporary files by default.
#include <algorithm>

#include "imaging/operations/ImageProc.h"

namespace vx {

// An undo limit of 0 turns copies off. For example, with limit 3 and three entries held, the
// oldest is erased before the new one is pushed, leaving three.
bool TImageProc::PushCopy(std::vector<TUndoEntry>& list, TVxUndoSource Source, const std::string& Caption) {
  if (fUndoLimit == 0 || !fVxBitmap) {
    return false;
  }
  auto copy = std::make_unique<TVxBitmap>();
  copy->SetMinFileSize(0);
  copy->SetLocation(fUndoLocation);
  copy->Assign(*fVxBitmap);
  if (copy->IsEmpty() != fVxBitmap->IsEmpty()) {
    // No room anywhere for the copy: nothing is kept rather than a wrong image.
    return false;
  }
  while (!list.empty() && static_cast<int>(list.size()) >= fUndoLimit) {
    list.erase(list.begin());
  }
  list.push_back(TUndoEntry{std::move(copy), Source, Caption});
  return true;
}

void TImageProc::SaveUndo(TVxUndoSource Source) {
  if (PushCopy(fUndo, Source, "") && fOnSaveUndo) {
    fOnSaveUndo(this, Source);
  }
}

void TImageProc::SaveUndoCaptioned(const std::string& Caption, TVxUndoSource Source) {
  // Images smaller than 2 x 2 get no undo copy. The empty set only rewraps and checks that an
  // image exists, without converting it.
  if (!CheckAttachedBitmap({}) || fVxBitmap->Width() < 2 || fVxBitmap->Height() < 2) {
    return;
  }
  if (!PushCopy(fUndo, Source, Caption)) {
    return;
  }
  // A new change makes what was undone before unreachable.
  fRedo.clear();
  if (fOnSaveUndo) {
    fOnSaveUndo(this, Source);
  }
}

// Index 0 is the newest entry, which sits last in the list.
std::string TImageProc::GetUndoCaptions(int index) const {
  if (index < 0 || index >= UndoCount()) {
    return "";
  }
  return fUndo[fUndo.size() - 1 - static_cast<size_t>(index)].Caption;
}

std::string TImageProc::GetRedoCaptions(int index) const {
  if (index < 0 || index >= RedoCount()) {
    return "";
  }
  return fRedo[fRedo.size() - 1 - static_cast<size_t>(index)].Caption;
}

void TImageProc::ClearUndo() {
  if (!fUndo.empty()) {
    fUndo.pop_back();
  }
}

void TImageProc::ClearAllUndo() {
  fUndo.clear();
}

void TImageProc::SaveRedo(TVxUndoSource Source) {
  PushCopy(fRedo, Source, "");
}

void TImageProc::SaveRedoCaptioned(const std::string& Caption, TVxUndoSource Source) {
  if (!CheckAttachedBitmap({})) {
    return;
  }
  PushCopy(fRedo, Source, Caption);
}

void TImageProc::ClearRedo() {
  if (!fRedo.empty()) {
    fRedo.pop_back();
  }
}

void TImageProc::ClearAllRedo() {
  fRedo.clear();
}

// For example, with undo entries A, B, C (C newest), UndoAt (1) restores B and leaves A. The redo
// side gets the current image under B's caption and source.
void TImageProc::Restore(std::vector<TUndoEntry>& from, int index, std::vector<TUndoEntry>& to) {
  if (!fVxBitmap || index < 0 || index >= static_cast<int>(from.size())) {
    return;
  }
  size_t at = from.size() - 1 - static_cast<size_t>(index);
  // The entry is moved out before the erase, which also removes every newer entry.
  TUndoEntry entry = std::move(from[at]);
  from.erase(from.begin() + static_cast<std::ptrdiff_t>(at), from.end());
  PushCopy(to, entry.Source, entry.Caption);
  // The rewrap comes before Assign, so the wrapper matches the platform bitmap before being
  // overwritten. Update then syncs the result back into it.
  ReWrap();
  fVxBitmap->Assign(*entry.Image);
  Update();
}

void TImageProc::Undo() {
  UndoAt(0);
}

void TImageProc::UndoAt(int index) {
  Restore(fUndo, index, fRedo);
}

void TImageProc::Redo() {
  RedoAt(0);
}

void TImageProc::RedoAt(int index) {
  Restore(fRedo, index, fUndo);
}

}  // namespace vx
