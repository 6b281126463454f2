// The camera-RAW plug-in bridge: loads a plug-in library, registers its formats and reads and writes
// through its C interface.
#pragma once

#include <string>

#include "imaging/formats/io/FormatRegistry.h"

namespace vx {

// One registered plug-in format.
struct TVxIOPlugin;
// Whether the library exported VXP_UseCDECL (one calling convention here either way) and whether
// calls into the format are serialised.
bool IOPluginUsesCdecl(const TVxIOPlugin& Plugin);
bool IOPluginSerialised(const TVxIOPlugin& Plugin);

// Registers every format of the library at FileName (an absolute path; anything else loads nothing).
// The last registered number, or 0 when nothing was registered. Start-up only, before the registry is
// sealed.
int LoadIOPlugin(const std::string& FileName);
// Unregisters what the registry still holds and unloads the libraries. Program end only, after every
// thread that loads or saves has been joined.
void UnloadIOPlugins();
bool IOPluginLoaded(const std::string& FileName);
const TVxIOPlugin* FindIOPlugin(int FileType);

void PluginReadImage(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                     bool Preview);
bool PluginTryImage(TStream& Stream, int TryingFormat);
void PluginWriteImage(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress);

}  // namespace vx
