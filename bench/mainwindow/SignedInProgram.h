// What the benchmarks of the real program share: a sandbox that signs in by
// itself, how many cameras hold a session of the program, and (from
// bench/BenchMedian.h) the median of their runs.
#pragma once

#include "bench/BenchMedian.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "tools/devpeers/SimCamera.h"

#include <QFile>
#include <QString>

namespace benchsupport {

// The demo account remembered with automatic sign-in; every camera's live
// view opened by itself or not; `general` adds lines to [General].
inline bool RememberSignIn(const testsupport::ProgramSandbox& sandbox, devpeers::CloudPeer& cloud, bool autoLive,
                           const QString& general = {})
{
    const QString name = sandbox.SavePassword(cloud.Account().password.toUtf8());
    QFile ini(sandbox.GlobalIni());
    if (name.isEmpty() || !ini.open(QIODevice::WriteOnly))
        return false;
    ini.write(QString("[General]\nLanguage=zh-CN\n%1\n[PPCSDevice]\nAutoOpenLiveStream=%2\n\n"
                      "[LoginInf]\nAutoLogin=true\nPwdSave1=true\nUser1=%3\nPwd1=%4\n")
                  .arg(general, autoLive ? "true" : "false", cloud.Account().name, name)
                  .toUtf8());
    return true;
}

// How many of the first `cameras` cameras hold a session.
inline int CamerasWithSessions(testsupport::SignedInPeers& peers, int cameras)
{
    int open = 0;
    for (int i = 0; i < cameras; ++i)
        open += peers->Camera(i).OpenSessions() > 0;
    return open;
}

}  // namespace benchsupport
