// Integer key set with in-place keys and chained buckets.
#include "imaging/formats/common/Hash1.h"

#include <algorithm>

namespace vx {

// Hbits is clamped first because the bucket count 1 << Hbits is computed from it. All four
// per-bucket vectors get that many entries.
THash1::THash1(int Hbits)
    : fHbits(std::clamp(Hbits, 0, 24)),
      fHdim(1 << fHbits),
      fMainKeys(static_cast<size_t>(fHdim)),
      fChains(static_cast<size_t>(fHdim)),
      fMainKeysUse(static_cast<size_t>(fHdim)),
      fMainKeysValue(static_cast<size_t>(fHdim)) {}

THash1Item* THash1::NewChainItem(int32_t key, int32_t value) {
  // fItems owns every chain item. Moving unique_ptrs as the vector grows keeps the items where
  // they are, so the raw nextitem and fChains pointers stay valid.
  fItems.push_back(std::make_unique<THash1Item>());
  THash1Item* item = fItems.back().get();
  item->key = key;
  item->value = value;
  return item;
}

bool THash1::Insert(int32_t kk) {
  int bucket = 0;
  THash1Item* item = nullptr;
  return Insert2(kk, bucket, item);
}

bool THash1::Insert2(int32_t kk, int& Bucket, THash1Item*& NewItem) {
  NewItem = nullptr;
  // The bucket is the low Hbits bits of kk read as unsigned; with Hbits 13, 0x010203 goes to
  // bucket 0x0203 = 515.
  Bucket = static_cast<int>(static_cast<uint32_t>(kk) & static_cast<uint32_t>(fHdim - 1));
  const size_t b = static_cast<size_t>(Bucket);
  switch (fMainKeysUse[b]) {
    case 0:
      fMainKeys[b] = kk;
      fMainKeysValue[b] = 0;
      fMainKeysUse[b] = 1;
      break;
    case 1: {
      if (fMainKeys[b] == kk) {
        return false;
      }
      // A second key moves the in-place key into the head of a new chain. From state 2 on, only
      // fChains is read for this bucket.
      THash1Item* first = NewChainItem(fMainKeys[b], fMainKeysValue[b]);
      NewItem = NewChainItem(kk, 0);
      first->nextitem = NewItem;
      fChains[b] = first;
      fMainKeysUse[b] = 2;
      break;
    }
    default: {
      THash1Item* last = nullptr;
      // Walks the whole chain looking for a duplicate. A chain always has at least two items, so
      // last is non-null afterwards.
      for (THash1Item* it = fChains[b]; it; it = it->nextitem) {
        if (it->key == kk) {
          return false;
        }
        last = it;
      }
      NewItem = NewChainItem(kk, 0);
      last->nextitem = NewItem;
      break;
    }
  }
  // Only keys that were new reach this count.
  ++nkeys;
  return true;
}

}  // namespace vx
