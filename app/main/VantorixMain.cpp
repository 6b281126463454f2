// Entry of the main program.
#include "app/ProgramEntry.h"
#include "imaging/formats/io/FormatRegistry.h"

int main(int argc, char** argv) {
  // The frames, the import and the camera-RAW plug-in plug in here as they arrive.
  return vx::VantorixMain(argc, argv, [] {
    vx::TMainFormParts parts;
    // Camera RAW is read only through the outside plug-in.
    parts.RemoveBuiltInRawFormat = [] { vx::UnregisterFileFormat(20); };
    return parts;
  });
}
