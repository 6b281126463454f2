// The field table of the image parameters, expanded from the two field lists.
#include "imaging/formats/io/IOParamsTable.h"

#include <ctime>

#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/io/PropertyText.h"

namespace vx {

namespace {

// Named sizes in this file's anonymous namespace; the field lists expand inside Build below, so
// their default expressions can name them.
inline constexpr TIOICOSize kIcoSize64{64, 64};
inline constexpr TIOICOSize kIcoSize0{0, 0};

// The local calendar day now.
TIODate TodayDate() {
  // localtime_r fills a struct this function owns. tm_year counts years from 1900 and tm_mon runs
  // 0..11, so both are shifted into the calendar types; tm_mday is already 1-based.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return TIODate{std::chrono::year(local.tm_year + 1900),
                 std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                 std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

// Arrays without a key prefix have no keys.
int ElementKeyCount(const char* KeyPrefix, int Count) {
  // ElementKeys becomes 0 when the prefix is null, so the table forms no per-element keys and the
  // bag does not see the array. Otherwise each of the Count elements gets a key.
  return KeyPrefix == nullptr ? 0 : Count;
}

}  // namespace

// A friend of the parameters, so the expanded entries reach the fields themselves.
struct TParamFieldBuilder {
  // Each list macro pushes one TParamField, so the table keeps the lists' order. The lambdas
  // capture nothing, which lets them convert to the plain function pointers TParamField holds. The
  // macro arguments are pasted into their bodies.
  static std::vector<TParamField> Build() {
    std::vector<TParamField> t;
// SetDefault assigns the field directly, and SetText stores through Set##Name. When PropertyValue
// returns false, SetText stores nothing and the field keeps its value. Scalars have no element
// keys, so the element argument is ignored.
#define VX_SCALAR_ENTRY(Type, Name, Key, Tag, Default, BagDefault, Reset, Flags, Rational)                 \
  t.push_back(TParamField{#Name, Key, 0, Tag, Reset, Flags, [](TIOParamsVals& p) { p.f##Name = Default; }, \
                          [](TIOParamsVals& d, const TIOParamsVals& s) { d.f##Name = s.f##Name; },         \
                          [](const TIOParamsVals& p, int) { return PropertyText(p.f##Name); },             \
                          [](TIOParamsVals& p, int, std::string_view text) {                               \
                            Type v{};                                                                      \
                            if (PropertyValue(text, BagDefault, Rational, v)) {                            \
                              p.Set##Name(v);                                                              \
                            }                                                                              \
                          }});
// General parameters carry no EXIF tag and are parsed without the rational form.
#define VX_PARAM(Type, Name, Key, Default, BagDefault, Reset, Flags) \
  VX_SCALAR_ENTRY(Type, Name, Key, 0, Default, BagDefault, Reset, Flags, false)
// The linked variants build the same entry as their plain forms; this table does not use the
// difference.
#define VX_PARAM_LINKED VX_PARAM
// Arrays have no key and no text form. SetDefault walks the field's own size, not Count. For
// example, with size 4 and LeadCount 1 the result is LeadValue, RestValue, RestValue, RestValue.
#define VX_PARAM_ARRAY(Type, Name, Count, LeadCount, LeadValue, RestValue, Reset)                           \
  t.push_back(TParamField{#Name, nullptr, 0, 0, Reset, pfNone,                                              \
                          [](TIOParamsVals& p) {                                                            \
                            for (size_t i = 0; i < p.f##Name.size(); ++i) {                                 \
                              p.f##Name[i] = i < static_cast<size_t>(LeadCount) ? LeadValue : RestValue;    \
                            }                                                                               \
                          },                                                                                \
                          [](TIOParamsVals& d, const TIOParamsVals& s) { d.f##Name = s.f##Name; }, nullptr, \
                          nullptr});
// Lists reset by clearing, so their default is always empty.
#define VX_PARAM_LIST(Name, Reset)                                                                          \
  t.push_back(TParamField{#Name, nullptr, 0, 0, Reset, pfNone, [](TIOParamsVals& p) { p.f##Name.clear(); }, \
                          [](TIOParamsVals& d, const TIOParamsVals& s) { d.f##Name = s.f##Name; }, nullptr, \
                          nullptr});
// Routine fields always reset with SetDefaultParams, to null. GlobalGetter is unused in this
// expansion.
#define VX_PARAM_ROUTINE(Type, Name, GlobalGetter)                                           \
  t.push_back(TParamField{                                                                   \
      #Name, nullptr, 0, 0, prOption, pfNone, [](TIOParamsVals& p) { p.f##Name = nullptr; }, \
      [](TIOParamsVals& d, const TIOParamsVals& s) { d.f##Name = s.f##Name; }, nullptr, nullptr});
// EXIF scalars reset only through ResetEXIF, to their Absent value, and their text is parsed with
// the rational form.
#define VX_EXIF(Type, Name, Key, Tag, Absent, BagDefault) \
  VX_SCALAR_ENTRY(Type, Name, Key, Tag, Absent, BagDefault, prExif, pfNone, true)
#define VX_EXIF_LINKED VX_EXIF
#define VX_EXIF_TRACKED VX_EXIF
#define VX_EXIF_GPS VX_EXIF
// Elements are read and written through the indexed getter and setter, so the element number from
// the bag key reaches Name(i) and Set##Name(i, v). Reset fills every element with Absent.
#define VX_EXIF_ARRAY(Type, Name, Count, KeyPrefix, Tag, Absent, BagDefault)                        \
  t.push_back(TParamField{#Name, KeyPrefix, ElementKeyCount(KeyPrefix, Count), Tag, prExif, pfNone, \
                          [](TIOParamsVals& p) { p.f##Name.fill(Absent); },                         \
                          [](TIOParamsVals& d, const TIOParamsVals& s) { d.f##Name = s.f##Name; },  \
                          [](const TIOParamsVals& p, int i) { return PropertyText(p.Name(i)); },    \
                          [](TIOParamsVals& p, int i, std::string_view text) {                      \
                            Type v{};                                                               \
                            if (PropertyValue(text, BagDefault, true, v)) {                         \
                              p.Set##Name(i, v);                                                    \
                            }                                                                       \
                          }});
#include "imaging/formats/io/IOParamsAllFields.h"
#undef VX_SCALAR_ENTRY
    return t;
  }
};

// The language initialises the function-local static once, even when the first calls are
// concurrent. Every caller then shares that one vector.
const std::vector<TParamField>& ParamFields() {
  static const std::vector<TParamField> table = TParamFieldBuilder::Build();
  return table;
}

}  // namespace vx
