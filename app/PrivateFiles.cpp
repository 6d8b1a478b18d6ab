/*
 * Narrows files and folders to their owner, and opens regular files without waiting on a FIFO.
 * Mode changes go through SetMode, which opens the path first and then checks and changes the
 * descriptor, so the object checked is the object changed. The store helper and the tree walk
 * build on it, while the umask covers what is created later.
 */
#include "app/PrivateFiles.h"

#include "platform/session/SessionUmask.h"

#include <util/platform.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace privatefiles {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kNewFileMask = 077;  // nothing for the group or others

// Opens what stands at the path without following a link or blocking, and
// sets its mode when it is of the kind wanted.
bool SetMode(const std::string& path, bool folder)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    struct stat st {};
    const bool kind = fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
    const mode_t mode = folder ? kFolderMode : kFileMode;
    // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits, so a file of mode
    // 04600 is also set to 0600.
    const bool ok = kind && ((st.st_mode & 07777) == mode || fchmod(fd, mode) == 0);
    close(fd);
    return ok;
}

}  // namespace

void KeepNewFilesPrivate()
{
    platform::TightenUmask(kNewFileMask);
}

bool MakePrivateFolder(const std::string& path)
{
    if (os_mkdirs(path.c_str()) == MKDIR_ERROR)
        return false;
    return SetMode(path, true);
}

bool MakePrivateFile(const std::string& path)
{
    return SetMode(path, false);
}

bool MakePrivateStore(const std::string& file)
{
    const std::string::size_type slash = file.rfind('/');
    // A bare name, or a file right under the root, has no folder to make: for "/a.db" the slash is
    // at 0.
    if (slash != std::string::npos && slash > 0 && !MakePrivateFolder(file.substr(0, slash)))
        return false;
    if (access(file.c_str(), F_OK) == 0)
        MakePrivateFile(file);
    return true;
}

void RepairPrivateTree(const std::string& given)
{
    std::string folder = given;
    // With a trailing slash the system would resolve a link before O_NOFOLLOW applies. "/data//"
    // becomes "/data", and "/" stays.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // The folder goes first, since lstat on its entries needs the search right that 0700 gives.
    if (!SetMode(folder, true))
        return;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        // lstat describes a link itself, so links match neither branch below and are passed over.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            RepairPrivateTree(path);
        else if (S_ISREG(st.st_mode))
            SetMode(path, false);
    }
    closedir(dir);
}

int OpenRegularFileForReading(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    // A regular file never blocks; reads go on as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace privatefiles
