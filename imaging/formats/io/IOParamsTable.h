// The field table of the image parameters, built from the two field lists: what resets, copies and names
// each field. Private to the parameter code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx {

class TIOParamsVals;

// Which whole-object operation puts a field back to its default: SetDefaultParams alone (prOption), also
// ResetInfo (prInfo), SetDefaultParams from the owning I/O object (prOwner, done by hand), nothing after
// creation (prCreation), or ResetEXIF to the absent value (prExif).
enum TParamReset { prOption, prInfo, prOwner, prCreation, prExif };

enum TParamFlags : unsigned {
  pfNone = 0,
  pfNoCopy = 1,         // Assign leaves it
  pfBagReadOnly = 2,    // the property bag does not write it
  pfBagAllIndexes = 4,  // writing its key sets every image index
  pfBagAllCounts = 8,   // writing its key sets every image count
};

struct TParamField {
  const char* Name;
  // Property-bag key, null for none. With ElementKeys > 0 the field is an array whose elements 0 ..
  // ElementKeys - 1 are named Key followed by the element number.
  const char* Key;
  int ElementKeys;
  int ExifTag;
  TParamReset Reset;
  unsigned Flags;
  void (*SetDefault)(TIOParamsVals& Params);
  void (*Copy)(TIOParamsVals& Dest, const TIOParamsVals& Source);
  // The value as the bag shows it; null for fields without a text form.
  std::string (*GetText)(const TIOParamsVals& Params, int Element);
  // Reads Text as the field's type (the key's default when it does not fit) and stores it through the
  // field's setter; null for fields without a text form.
  void (*SetText)(TIOParamsVals& Params, int Element, std::string_view Text);
};

// Both field lists in order, general fields first. Built once.
const std::vector<TParamField>& ParamFields();

}  // namespace vx
