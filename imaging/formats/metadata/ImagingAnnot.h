// The annotation block of scanned documents (TIFF tag 32932): marks read, held and written back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vx {

class TIOParamsVals;
class TVxBitmap;

// One mark: its 164 attribute bytes as stored, and by type its points, text or embedded picture.
class TVxImagingObject {
 public:
  static constexpr size_t kAttribSize = 164;
  // Offsets inside the attributes.
  static constexpr size_t kTypeOffset = 0;
  static constexpr size_t kFontHeightOffset = 48;

  struct TPoint {
    int32_t x;
    int32_t y;
  };

  TVxImagingObject();
  ~TVxImagingObject();

  // uType: 1 embedded picture, 3 straight line, 4 freehand line, 7 to 10 text marks.
  uint32_t MarkType() const;
  bool IsImageMark() const { return MarkType() == 1; }
  bool IsLineMark() const { return MarkType() == 3 || MarkType() == 4; }
  bool IsTextMark() const { return MarkType() >= 7 && MarkType() <= 10; }
  int32_t FontHeight() const;
  void SetFontHeight(int32_t Value);

  std::array<uint8_t, kAttribSize> attrib{};
  std::vector<TPoint> points;
  std::string text;
  std::unique_ptr<TVxBitmap> image;
};

class TVxImagingAnnot {
 public:
  explicit TVxImagingAnnot(TIOParamsVals* Parent = nullptr);
  ~TVxImagingAnnot();
  TVxImagingAnnot(const TVxImagingAnnot&) = delete;
  TVxImagingAnnot& operator=(const TVxImagingAnnot&) = delete;

  TIOParamsVals* Parent() const { return fParent; }
  bool UserChanged() const { return fUserChanged; }
  void SetUserChanged(bool v) { fUserChanged = v; }

  int Count() const { return static_cast<int>(fObjects.size()); }
  bool IsEmpty() const { return fObjects.empty(); }
  // Null outside the list.
  TVxImagingObject* Objects(int Index) const;
  // Appends an object; the list owns it.
  TVxImagingObject& Add(std::unique_ptr<TVxImagingObject> Object);

  // Appends the marks of a standard buffer (the list is not emptied). Every block, named block, text and
  // point count is checked against the bytes given; what does not fit ends the reading, and the marks
  // before it stay. An embedded picture is read through the bounded DIB reader; file names inside are
  // kept as bytes and never opened.
  void LoadFromStandardBuffer(const void* Buffer, size_t BufferLength);
  // The standard buffer of the list; empty when the list is.
  void SaveToStandardBuffer(std::vector<uint8_t>& Buffer) const;
  // Copies of Source's objects, pictures included, after Clear.
  void Assign(const TVxImagingAnnot& Source);
  void Clear();

 private:
  TIOParamsVals* fParent;
  bool fUserChanged = false;
  std::vector<std::unique_ptr<TVxImagingObject>> fObjects;
};

}  // namespace vx
