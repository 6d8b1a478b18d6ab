// Files that hold the user's data (the remembered cloud password, the
// configuration, the logs, the settings store, cached pictures and
// recordings) are for the user alone: folders 0700, files 0600, whatever the
// umask the program was started with. Links are never followed, and only
// regular files and folders are touched.
#pragma once

#include <string>

namespace privatefiles {

// Everything the process creates from here on is the user's alone (umask
// 077). Called once, first thing at start-up.
void KeepNewFilesPrivate();

// Makes the folder (and its parents, with the usual modes) and gives the
// folder itself mode 0700. False when it could not be made or is no folder.
bool MakePrivateFolder(const std::string& path);
// Gives an existing regular file mode 0600; false for anything else.
bool MakePrivateFile(const std::string& path);
// A store of one file (the settings store): its folder made and 0700, the
// file 0600 when it is there already (a new one is made private by the
// umask). False when the folder could not be made.
bool MakePrivateStore(const std::string& file);
// The folder 0700, every folder below it 0700 and every regular file 0600
// (the modes an older program left behind are mended at start).
void RepairPrivateTree(const std::string& folder);
// Opens a regular file for reading without ever blocking on what stands at
// the path (a FIFO, a device): -1 for anything but a regular file.
int OpenRegularFileForReading(const std::string& path);

}  // namespace privatefiles
