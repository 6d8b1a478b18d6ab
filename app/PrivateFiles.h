// Files that hold the user's secrets (the remembered cloud password, the
// configuration) are for the user alone: folders 0700, files 0600, whatever
// the umask. Links are never followed, and only regular files and folders
// are touched.
#pragma once

#include <string>

namespace privatefiles {

// Makes the folder (and its parents, with the usual modes) and gives the
// folder itself mode 0700. False when it could not be made or is no folder.
bool MakePrivateFolder(const std::string& path);
// Gives an existing regular file mode 0600; false for anything else.
bool MakePrivateFile(const std::string& path);
// The folder 0700, every folder below it 0700 and every regular file 0600
// (the modes an older program left behind are mended at start).
void RepairPrivateTree(const std::string& folder);
// Opens a regular file for reading without ever blocking on what stands at
// the path (a FIFO, a device): -1 for anything but a regular file.
int OpenRegularFileForReading(const std::string& path);

}  // namespace privatefiles
