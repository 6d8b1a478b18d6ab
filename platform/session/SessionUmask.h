// The program keeps what it writes to the user alone (umask 077), but what
// it starts for the user (the file manager opened on a folder) belongs to
// the desktop session and gets the umask the program was started with: a
// file manager started with ours would make every file of the session
// unreadable to others for as long as it runs.
#pragma once

#include <sys/types.h>

class QUrl;

namespace platform {

// Tightens the process's umask to `mask`, remembering the one it had.
void TightenUmask(mode_t mask);
// Opens url with the desktop's handler under the remembered umask. The
// umask is the process's: files other threads create in that moment get
// it too, and they live in folders of mode 0700.
bool OpenUrlForSession(const QUrl& url);

}  // namespace platform
