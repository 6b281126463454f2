// A set of 32-bit integer keys in 2^Hbits buckets; a bucket keeps one key in place before it chains.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vx {

struct THash1Item {
  int32_t key = 0;
  THash1Item* nextitem = nullptr;
  int32_t value = 0;
};

class THash1 {
 public:
  // Hbits is held to 0..24.
  explicit THash1(int Hbits);
  THash1(const THash1&) = delete;
  THash1& operator=(const THash1&) = delete;

  // True when kk was new.
  bool Insert(int32_t kk);
  // As Insert; Bucket gets kk's bucket and NewItem the chain item made for kk (null when kk was stored
  // in place or was already there).
  bool Insert2(int32_t kk, int& Bucket, THash1Item*& NewItem);

  int Hbits() const { return fHbits; }
  int Hdim() const { return fHdim; }

  // Distinct keys inserted.
  int nkeys = 0;

 private:
  THash1Item* NewChainItem(int32_t key, int32_t value);

  int fHbits;
  int fHdim;
  std::vector<int32_t> fMainKeys;       // state 1: the key itself
  std::vector<THash1Item*> fChains;     // state 2: the first item of the chain
  std::vector<uint8_t> fMainKeysUse;    // 0 empty, 1 one key in place, 2 a chain
  std::vector<int32_t> fMainKeysValue;  // state 1: the value of the key in place
  std::vector<std::unique_ptr<THash1Item>> fItems;
};

}  // namespace vx
