// Loading and saving the main program's settings, and the per-device import sections.
#include "app/core/OptionsUnit.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "platform/IniFile.h"
#include "platform/SpecialFolders.h"

namespace vx {

namespace {

// The one settings object: GetOptions creates it on first use, FreeOptions saves and destroys it,
// and Exists only looks at it, so that check never creates an instance.
std::unique_ptr<TOptions> gOptions;

using platform::IniFile;

// SaveOptions writes this same text, and ReadBoolKey uses it as the fallback, so a flag that is
// missing or unparsable comes back as its default.
std::string BoolText(bool v) {
  return v ? "True" : "False";
}

// Every value is read as text with the default's text as fallback. A value that does not convert,
// or lies outside what the field can hold, takes the key's default instead of being cut down.
bool ReadBoolKey(const IniFile& ini, const std::string& section, const char* key, bool def) {
  return IniFile::ParseBool(ini.ReadString(section, key, BoolText(def))).value_or(def);
}

bool ReadBoolKey(const IniFile& ini, const char* key, bool def) {
  return ReadBoolKey(ini, kOptionsSection, key, def);
}

// Bounds are inclusive. For example, "JpegQuality=300" reads as the default 100, not 255, and
// "CacheSize=abc" reads as 50.
long long ReadRangedKey(const IniFile& ini, const char* section, const char* key, long long def, long long lo,
                        long long hi) {
  auto v = IniFile::ParseInteger(ini.ReadString(section, key, std::to_string(def)));
  return (v && *v >= lo && *v <= hi) ? *v : def;
}

// The bounds are the full int32 range, so the cast after the check cannot wrap.
int32_t ReadInt32Key(const IniFile& ini, const char* key, int32_t def) {
  return static_cast<int32_t>(ReadRangedKey(ini, kOptionsSection, key, def,
                                            std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max()));
}

uint8_t ReadByteKey(const IniFile& ini, const char* key, uint8_t def) {
  return static_cast<uint8_t>(ReadRangedKey(ini, kOptionsSection, key, def, 0, 255));
}

// Valid values are 0 to count-1, so count must be the number of enumerators, which must run from 0
// without gaps. With kSaveImageFormatCount 5, "SaveFormat=7" gives ifJpeg.
template <typename Enum>
Enum ReadEnumKey(const IniFile& ini, const char* key, Enum def, int count) {
  return static_cast<Enum>(ReadRangedKey(ini, kOptionsSection, key, def, 0, count - 1));
}

// An empty folder becomes "/". A folder that already ends in '/' is returned unchanged, so
// appending names never doubles the separator.
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') {
    folder += '/';
  }
  return folder;
}

// The path comes from the /proc/self/exe link. If it cannot be read, the result is "./", which is
// relative to the working directory.
std::string ProgramFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return "./";
  }
  return WithSlash(exe.parent_path().string());
}

}  // namespace

// Only the PrivateTag constructor builds the object. Code outside the class cannot name the
// private tag, so it cannot bypass GetOptions.
TOptions::TOptions() {
  throw std::runtime_error("Cant create class TOptions");
}

// Order matters here. The folders are derived first, then created, then the file is loaded, and
// "Handle" is written only after LoadOptions has shown whether the file could be read.
TOptions::TOptions(PrivateTag) {
  ADataFolder = WithSlash(platform::GetSpecialFolderPath(platform::sfAppData)) + "Vantorix/";
  TDFolder = ADataFolder + "Templates/";
  IniFile = ADataFolder + "Options.ini";
  // A new user has neither folder; without them no setting or template could be stored.
  std::error_code ec;
  // create_directories also makes ADataFolder, because TDFolder lies inside it. The error code is
  // not checked here.
  std::filesystem::create_directories(TDFolder, ec);
  LoadOptions();
  // This follows the same rule as SaveOptions: nothing is written over a file that could not be
  // read.
  if (!settingsUnreadable_) {
    platform::IniFile ini(IniFile);
    ini.WriteInteger(kOptionsSection, "Handle", RunningHandle());
    saveFailed_ = !ini.UpdateFile();
  }
  ExePath = ProgramFolder();
}

// A destructor must not let an exception escape, so a failed save here is swallowed. After
// FreeOptions, finalSaveDone_ skips the save entirely.
TOptions::~TOptions() {
  if (finalSaveDone_) {
    return;
  }
  try {
    SaveOptions();
  } catch (...) {
    // Nothing reads a setting after this; a failed write loses only this run's changes.
  }
}

// After FreeOptions, a later call builds a new instance and reads the file again.
TOptions& TOptions::GetOptions() {
  if (!gOptions) {
    gOptions = std::make_unique<TOptions>(PrivateTag{});
  }
  return *gOptions;
}

// SaveOptions can throw, so a throw is recorded as a failed save. The problem is read before
// reset(), because the object is gone afterwards.
TOptions::TSettingsProblem TOptions::FreeOptions() {
  if (!gOptions) {
    return spNone;
  }
  try {
    gOptions->SaveOptions();
  } catch (...) {
    gOptions->saveFailed_ = true;
  }
  TSettingsProblem problem = gOptions->SettingsProblem();
  // Saving again in the destructor would only repeat a failure, and a wait for a held lock with it.
  gOptions->finalSaveDone_ = true;
  gOptions.reset();
  return problem;
}

bool TOptions::Exists() {
  return gOptions != nullptr;
}

int64_t TOptions::RunningHandle() {
  return static_cast<int64_t>(getpid());
}

// When the file was unreadable, SaveOptions returns without writing and leaves saveFailed_ alone,
// so spUnreadable takes precedence.
TOptions::TSettingsProblem TOptions::SettingsProblem() const {
  if (settingsUnreadable_) {
    return spUnreadable;
  }
  return saveFailed_ ? spNotSaved : spNone;
}

// Each fallback matches the field's initialiser in the class, so a missing key and a fresh object
// agree.
void TOptions::LoadOptions() {
  platform::IniFile ini(IniFile);
  // An unreadable file reads as empty: every field below takes its default.
  settingsUnreadable_ = ini.Unreadable();
  LFolder =
      ini.ReadString(kOptionsSection, "LastFolder", platform::GetSpecialFolderPath(platform::sfDesktop));
  ReplaceOriginal = ReadBoolKey(ini, "ReplaceOriginal", false);
  CImages = ReadBoolKey(ini, "ConvertImages", true);
  SIFolder = ini.ReadString(kOptionsSection, "SaveImagesFolder",
                            platform::GetSpecialFolderPath(platform::sfMyPictures));
  ZFilter = ReadEnumKey(ini, "ZoomFilter", rfNone, kResampleFilterCount);
  SDisk = ReadBoolKey(ini, "StoreDisk", true);
  CSize = ReadInt32Key(ini, "CacheSize", 50);
  FStart = ReadBoolKey(ini, "FirstStart", true);
  CUpdates = ReadBoolKey(ini, "CheckUpdatesOnStartup", true);
  // Delete confirmation is never stored; SaveOptions does not write it, so each run starts
  // unconfirmed.
  CDelete = false;
  SaveOriginal = ReadBoolKey(ini, "SaveOriginal", true);
  SaveFormat = ReadEnumKey(ini, "SaveFormat", ifJpeg, kSaveImageFormatCount);
  JQuality = ReadByteKey(ini, "JpegQuality", 100);
  JSmooth = ReadByteKey(ini, "JpegSmooth", 50);
  JProgressive = ReadBoolKey(ini, "JpegProgressive", false);
  GColorNum = ReadInt32Key(ini, "Gifcolorsnum", -1);
  GUseTColor = ReadBoolKey(ini, "GifUseTransparentColor", false);
  GTransparentColor = ReadInt32Key(ini, "Gifbackcolor", 0);
  TCompression = ReadEnumKey(ini, "TiffCompression", ioTIFF_JPEG, kTiffCompressionCount);
  TJCompLevel = ReadByteKey(ini, "TiffJpegCompression", 100);
  PFilter = ReadEnumKey(ini, "PngFilter", ioPNG_FILTER_ALL, kPngFilterCount);
  PCompLevel = ReadByteKey(ini, "PngCompLevel", 5);
  RResize = ReadBoolKey(ini, "Resize", false);
  RWidth = ReadBoolKey(ini, "DoResizeWidth", true);
  RHeight = ReadBoolKey(ini, "DoResizeHeight", false);
  RWidthSize = ReadInt32Key(ini, "ResizeWidth", 1024);
  RHeightSize = ReadInt32Key(ini, "ResizeHeight", 1024);
  RSizeMode = ReadEnumKey(ini, "ResizeSizeMode", rtPixels, kResizeSizeTypeCount);
  RFilter = ReadEnumKey(ini, "ResizeFilter", rfBilinear, kResampleFilterCount);
  RKeepRatio = ReadBoolKey(ini, "ResizeKeepRatio", true);
  RNotResizeSmall = ReadBoolKey(ini, "ResizeSmallImagesNot", true);
  Maximized = ReadBoolKey(ini, "Maximized", true);
  WTop = ReadInt32Key(ini, "WTop", 0);
  WLEFT = ReadInt32Key(ini, "WLeft", 0);
  WWidth = ReadInt32Key(ini, "WWidth", 1040);
  WHeight = ReadInt32Key(ini, "WHeight", 658);
}

// Every key that LoadOptions reads is written back here, except the confirmation flag.
// Enumerations are stored as their integer values. The result of UpdateFile sets saveFailed_ and
// the return value.
bool TOptions::SaveOptions() {
  // Saving the defaults over a file that could not be read would lose the settings it holds.
  if (settingsUnreadable_) {
    return false;
  }
  platform::IniFile ini(IniFile);
  const char* s = kOptionsSection;
  ini.WriteString(s, "LastFolder", LFolder);
  ini.WriteString(s, "ReplaceOriginal", BoolText(ReplaceOriginal));
  ini.WriteString(s, "ConvertImages", BoolText(CImages));
  ini.WriteString(s, "SaveImagesFolder", SIFolder);
  ini.WriteString(s, "ZoomFilter", std::to_string(ZFilter));
  ini.WriteString(s, "StoreDisk", BoolText(SDisk));
  ini.WriteString(s, "CacheSize", std::to_string(CSize));
  ini.WriteString(s, "FirstStart", BoolText(FStart));
  ini.WriteString(s, "CheckUpdatesOnStartup", BoolText(CUpdates));
  ini.WriteString(s, "SaveOriginal", BoolText(SaveOriginal));
  ini.WriteString(s, "SaveFormat", std::to_string(SaveFormat));
  ini.WriteString(s, "JpegQuality", std::to_string(JQuality));
  ini.WriteString(s, "JpegSmooth", std::to_string(JSmooth));
  ini.WriteString(s, "JpegProgressive", BoolText(JProgressive));
  ini.WriteString(s, "Gifcolorsnum", std::to_string(GColorNum));
  ini.WriteString(s, "GifUseTransparentColor", BoolText(GUseTColor));
  ini.WriteString(s, "Gifbackcolor", std::to_string(GTransparentColor));
  ini.WriteString(s, "TiffCompression", std::to_string(TCompression));
  ini.WriteString(s, "TiffJpegCompression", std::to_string(TJCompLevel));
  ini.WriteString(s, "PngFilter", std::to_string(PFilter));
  ini.WriteString(s, "PngCompLevel", std::to_string(PCompLevel));
  ini.WriteString(s, "Resize", BoolText(RResize));
  ini.WriteString(s, "DoResizeWidth", BoolText(RWidth));
  ini.WriteString(s, "DoResizeHeight", BoolText(RHeight));
  ini.WriteString(s, "ResizeWidth", std::to_string(RWidthSize));
  ini.WriteString(s, "ResizeHeight", std::to_string(RHeightSize));
  ini.WriteString(s, "ResizeSizeMode", std::to_string(RSizeMode));
  ini.WriteString(s, "ResizeFilter", std::to_string(RFilter));
  ini.WriteString(s, "ResizeKeepRatio", BoolText(RKeepRatio));
  ini.WriteString(s, "ResizeSmallImagesNot", BoolText(RNotResizeSmall));
  ini.WriteString(s, "Maximized", BoolText(Maximized));
  ini.WriteString(s, "WTop", std::to_string(WTop));
  ini.WriteString(s, "WLeft", std::to_string(WLEFT));
  ini.WriteString(s, "WHeight", std::to_string(WHeight));
  ini.WriteString(s, "WWidth", std::to_string(WWidth));
  // The running instance's id is replaced by 0.
  ini.WriteInteger(s, "Handle", 0);
  saveFailed_ = !ini.UpdateFile();
  return !saveFailed_;
}

// Device names come from cameras and volume labels. '%' and the characters that the file's syntax
// gives meaning to ("[", "]", "=", line breaks) are written as %XX; a name that would equal one of the
// programs' own sections (matched without regard to case) gets its first character encoded too. Since
// '%' never stands for itself in the result, distinct names always give distinct sections.
std::string TOptions::DeviceSectionName(const std::string& deviceName) {
  // Input '%' is always encoded as "%25", so a lone "%" can only come from the empty name.
  if (deviceName.empty()) {
    return "%";
  }
  // Two uppercase hex digits; buf holds '%', both digits and the terminator. For example, "Cam[1]"
  // becomes "Cam%5B1%5D".
  auto encode = [](unsigned char c) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    return std::string(buf);
  };
  std::string out;
  // Bytes are taken as unsigned char, so bytes of 0x80 and above, such as UTF-8 text, pass through
  // unchanged.
  for (unsigned char c : deviceName) {
    if (c == '%' || c == '[' || c == ']' || c == '=' || c == '\r' || c == '\n') {
      out += encode(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  // Case is folded byte by byte with tolower, and lengths are compared first.
  auto sameName = [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
      return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  };
  // A camera named "agent options" becomes "%61gent options", which can no longer match the tray
  // agent's section.
  if (sameName(out, kOptionsSection) || sameName(out, kAgentOptionsSection)) {
    out = encode(static_cast<unsigned char>(out[0])) + out.substr(1);
  }
  return out;
}

// The defaults are set before the try, so a throw partway through keeps them for the keys not yet
// read. Name keeps the raw device name, not the encoded section name.
TDeviceOptions TOptions::GetDeviceOptions(const std::string& deviceName) const {
  TDeviceOptions o;
  o.Name = deviceName;
  o.DownloadPath = WithSlash(platform::GetSpecialFolderPath(platform::sfMyPictures)) + "Vantorix Imported/";
  try {
    platform::IniFile ini(IniFile);
    std::string section = DeviceSectionName(deviceName);
    o.DeleteAfterImport = ReadBoolKey(ini, section, "DeleteAfterImport", false);
    o.DownloadPath = ini.ReadString(section, "DownloadPath", o.DownloadPath);
    o.CreateSubfolder = ReadBoolKey(ini, section, "CreateSubfolder", true);
    o.ImportAutomatically = ReadBoolKey(ini, section, "ImportAutomatically", true);
    o.SubfolderName = ini.ReadString(section, "SubfolderName", "");
    o.SubfolderDate = ReadBoolKey(ini, section, "SubfolderDate", true);
  } catch (...) {
    // An unreadable file leaves the defaults.
  }
  return o;
}

// This writes and commits the device's section at once, separately from SaveOptions. A failed
// UpdateFile shows up as spNotSaved through saveFailed_, while a throw leaves saveFailed_ as it
// was.
void TOptions::SetDeviceOptions(const TDeviceOptions& d) {
  try {
    platform::IniFile ini(IniFile);
    std::string section = DeviceSectionName(d.Name);
    ini.WriteString(section, "DeleteAfterImport", BoolText(d.DeleteAfterImport));
    ini.WriteString(section, "DownloadPath", d.DownloadPath);
    ini.WriteString(section, "CreateSubfolder", BoolText(d.CreateSubfolder));
    ini.WriteString(section, "ImportAutomatically", BoolText(d.ImportAutomatically));
    ini.WriteString(section, "SubfolderName", d.SubfolderName);
    ini.WriteString(section, "SubfolderDate", BoolText(d.SubfolderDate));
    saveFailed_ = !ini.UpdateFile();
  } catch (...) {
    // Device options are a convenience; failing to store them must not stop an import.
  }
}

// The box lists none, LZW, JPEG, PackBits, ZIP and Deflate in that order. This switch and kMap in
// SetTiffShowCompression must stay in step.
int TOptions::TiffShowCompression() const {
  switch (TCompression) {
    case ioTIFF_UNCOMPRESSED:
      return 0;
    case ioTIFF_LZW:
      return 1;
    case ioTIFF_JPEG:
      return 2;
    case ioTIFF_PACKBITS:
      return 3;
    case ioTIFF_ZIP:
      return 4;
    case ioTIFF_DEFLATE:
      return 5;
    default:
      return -1;
  }
}

void TOptions::SetTiffShowCompression(int index) {
  static const TIOTIFFCompression kMap[] = {ioTIFF_UNCOMPRESSED, ioTIFF_LZW, ioTIFF_JPEG,
                                            ioTIFF_PACKBITS,     ioTIFF_ZIP, ioTIFF_DEFLATE};
  // The bound 6 is kMap's length. An index of -1 (the box has no selection) or one past the end
  // leaves TCompression unchanged.
  if (index >= 0 && index < 6) {
    TCompression = kMap[index];
  }
}

}  // namespace vx
