// The device dialogs as a user meets them: the manual-add dialog with its
// device-ID list filled by a real LAN search (simulated cameras on loopback),
// typed into and clicked with the real pointer and keyboard (xdotool on the
// test's own display); its result lines for every kind of report; the
// operation log; the result texts of adding a device.
#include "app/Locale.h"
#include "devices/lan/FindDeviceList.h"
#include "devices/lan/LanDeviceService.h"
#include "support/TestSupport.h"
#include "tools/devpeers/LanResponder.h"
#include "widgets/BaseDialog.h"
#include "widgets/IPLineEdit.h"
#include "widgets/OperateFeedback.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

using namespace std::chrono_literals;
using testsupport::WaitFor;

namespace {

int Xdo(const QStringList& args)
{
    QProcess xdotool;
    xdotool.start("xdotool", args);
    if (!xdotool.waitForStarted())
        return -1;
    if (!WaitFor([&] { return xdotool.state() == QProcess::NotRunning; }))
        return -1;
    return xdotool.exitStatus() == QProcess::NormalExit ? xdotool.exitCode() : -1;
}

// Clicks a point of a widget (its middle by default) with the real pointer.
bool ClickWithPointer(const QWidget* widget, QPoint point = {-1, -1})
{
    const QPoint at = widget->mapToGlobal(point.x() < 0 ? widget->rect().center() : point);
    return Xdo({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}) == 0;
}

// Also hands the picture to an outside screenshot tool when one is named.
void KeepScreenshot(const QWidget* widget, const QString& name)
{
    testsupport::SaveSettledScreenshot(widget, name, 20);
    const QString shot = qEnvironmentVariable("ORVALIS_SHOT");
    const QString folder = qEnvironmentVariable("ORVALIS_ARTEFACT_DIR");
    if (!shot.isEmpty() && !folder.isEmpty())
        testsupport::RunCommand(shot, {folder + "/shot-" + name});
}

}  // namespace

class TestDeviceForms : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QThreadPool::globalInstance()->setMaxThreadCount(64); }

    // The three mappings of a result, without any locale loaded (a key shows
    // as itself).
    void resultTexts()
    {
        using feedback::ManualAddLine;
        using feedback::ReplyDetail;
        const QByteArray marked = R"({"device_mark":"m1"})";
        QCOMPARE(ReplyDetail(marked, 0), QString());
        QCOMPARE(ManualAddLine(0, ReplyDetail(marked, 0)).text, QString("AddDeviceSucced"));
        QCOMPARE(ManualAddLine(0, ReplyDetail(marked, 0)).style, QString("color:green;"));
        QCOMPARE(ManualAddLine(10, ReplyDetail(marked, 10)).text, QString("AddDeviceFaild, (10)"));
        QCOMPARE(ReplyDetail(R"({"msg":"m"})", 10), QString("m"));
        QCOMPARE(ReplyDetail("", 2), QString("ConnectionFailed"));
        QCOMPARE(feedback::LogSuffix(2), QString("\nCloseConnect"));
        // A camera that never answered, and a refusal without a reason, read as words (with their code).
        QCOMPARE(ManualAddLine(7, ReplyDetail("", 7)).text, QString("AddDeviceFaild,AddDeviceTimeout (7)"));
        QCOMPARE(ManualAddLine(10, ReplyDetail("plain text", 10)).text,
                 QString("AddDeviceFaild,AddDeviceRequestFailed (10)"));
        const auto progress = ManualAddLine(8, ReplyDetail("abc", 8));
        QCOMPARE(progress.text, QString("Progressing:abc"));
        QCOMPARE(progress.style, QString("color:blue;"));
        QVERIFY(!progress.buttonsBack);
        QCOMPARE(ManualAddLine(3, ReplyDetail("", 3)).text, QString("AddDeviceFaild,InvalidDevice (3)"));
        QCOMPARE(ManualAddLine(8, ReplyDetail("", 8)).style, QString("color:red;"));  // progress without text
        QCOMPARE(ManualAddLine(9, ReplyDetail("dup", 9)).text, QString("AddDeviceFaild,dup (9)"));
        const char* suffixes[] = {"",
                                  "PromptPwdErr",
                                  "CloseConnect",
                                  "InvalidDevice",
                                  "SynchronousFaild",
                                  "UpdateDeviceArgsFaild",
                                  "DeviceNotRegist",
                                  "AddDeviceTimeout",
                                  "",
                                  "",
                                  "AddDeviceRequestFailed"};
        for (int type = 0; type <= 10; ++type)
            QCOMPARE(feedback::LogSuffix(type), *suffixes[type] ? "\n" + QString(suffixes[type]) : QString());
        QCOMPARE(feedback::OutcomeLine(true, "x", false), QString("OperationSucceedx"));
        QCOMPARE(feedback::OutcomeLine(false, "x", true), QString("OperationFailed x"));
    }

    // A user picks a camera the LAN search found, names it and presses OK;
    // the chain's reports (on pool threads, the first before submit returns)
    // show in order; the buttons are locked meanwhile.
    void manualAddByUser()
    {
        std::vector<std::unique_ptr<devpeers::LanResponder>> cameras;
        for (int i = 0; i < 2; ++i) {
            devpeers::LanCameraConfig config;
            config.ip = "127.0.0." + std::to_string(11 + i);
            config.did = "SIMLAN-00000" + std::to_string(i) + "-WXYZA";
            config.httpPort = std::uint16_t(8081 + i);
            cameras.push_back(std::make_unique<devpeers::LanResponder>(config));
            QVERIFY(cameras.back()->Start());
        }

        BaseDialog dialog(10, 10);
        QComboBox* ids = nullptr;
        struct Submitted {
            QList<QString> values;
            CloudReplyCallback reply;
            void* user = nullptr;
        } submitted;
        int context = 0;
        dialog.DesignedDialogManualAddDevUI(
            &ids, &context, [&](void* ctx, const QList<QString>& values, CloudReplyCallback reply, void* user) {
                if (ctx != &context)
                    return -1;
                submitted = {values, reply, user};
                reply("already working", 8, user);  // reported before the return code
                return 8;
            });
        QVERIFY(ids);
        FindDeviceList finder;
        connect(&finder, &FindDeviceList::sigInfoUpdate, ids,
                [ids](FINDCAM_DEV_ALLINFO info) { ids->addItem(QString::fromLatin1(info.params.did)); });
        finder.StartSearch();
        dialog.move(200, 150);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, int(testsupport::kPatience.count())));
        QVERIFY(WaitFor([&] { return ids->count() == 2; }));

        auto* nickname = dialog.findChild<QLineEdit*>("nickname");
        auto* isNew = dialog.findChild<QCheckBox*>("isNewDevice");
        auto* user = dialog.findChild<QLineEdit*>("user");
        auto* result = dialog.findChild<QLabel*>("result");
        auto* ok = dialog.findChild<QPushButton*>("OK");
        auto* cancel = dialog.findChild<QPushButton*>("Cancel");
        QVERIFY(nickname && isNew && user && result && ok && cancel);
        QCOMPARE(nickname->text(), QString("NewCamera"));

        // Name it, pick the second camera found, tick "new device".
        QVERIFY(ClickWithPointer(nickname));
        QCOMPARE(Xdo({"key", "--clearmodifiers", "ctrl+a"}), 0);
        QCOMPARE(Xdo({"type", "--delay", "20", "Garage"}), 0);
        QVERIFY(WaitFor([&] { return nickname->text() == "Garage"; }));
        ids->setFocus();
        QVERIFY(ClickWithPointer(ids->lineEdit()));
        QCOMPARE(Xdo({"key", "--clearmodifiers", "ctrl+a"}), 0);
        QCOMPARE(Xdo({"type", "--delay", "20", "SIMLAN-000001-WXYZA"}), 0);
        QVERIFY(WaitFor([&] { return ids->currentText() == "SIMLAN-000001-WXYZA"; }));
        QVERIFY(user->isEnabled());
        QVERIFY(ClickWithPointer(isNew, {8, isNew->height() / 2}));  // on its box
        QVERIFY(WaitFor([&] { return !user->isEnabled(); }));
        KeepScreenshot(&dialog, "manual-add.png");

        QVERIFY(ClickWithPointer(ok));
        QVERIFY(WaitFor([&] { return !submitted.values.isEmpty(); }));
        QCOMPARE(submitted.values, QList<QString>({"Garage", "SIMLAN-000001-WXYZA", "2", "admin", "472915"}));
        QCOMPARE(submitted.user, static_cast<void*>(&dialog));
        // The early report lands after the return code's line.
        QVERIFY(WaitFor([&] { return result->text() == "Progressing:already working"; }));
        QVERIFY(!ok->isEnabled() && !cancel->isEnabled() && !dialog.IsClosable());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());

        // Progress and the final result from pool threads.
        const CloudReplyCallback reply = submitted.reply;
        void* const user0 = submitted.user;
        QtConcurrent::run([reply, user0] { reply("camera connected", 8, user0); }).waitForFinished();
        QVERIFY(WaitFor([&] { return result->text() == "Progressing:camera connected"; }));
        QCOMPARE(result->styleSheet(), QString("color:blue;"));
        QVERIFY(!ok->isEnabled());
        QtConcurrent::run([reply, user0] { reply("", 0, user0); }).waitForFinished();
        QVERIFY(WaitFor([&] { return result->text() == "AddDeviceSucced"; }));
        QCOMPARE(result->styleSheet(), QString("color:green;"));
        QVERIFY(ok->isEnabled() && cancel->isEnabled() && dialog.IsClosable());
        KeepScreenshot(&dialog, "manual-add-done.png");

        // Refusals: an ID with a blank and one of 200 characters never reach submit.
        submitted.values.clear();
        for (const QString& bad : {QString("SIM 0001"), QString(200, 'A')}) {
            ids->setEditText(bad);
            QVERIFY(ClickWithPointer(ok));
            QVERIFY(WaitFor([&] { return result->text() == "InvalidDevice"; }));
            QVERIFY(submitted.values.isEmpty());
            result->setText({});
        }
        // The user closes with the real pointer once it is idle.
        QVERIFY(ClickWithPointer(cancel));
        QVERIFY(WaitFor([&] { return !dialog.isVisible(); }));
        // A late report for a closed dialog changes nothing.
        reply("", 4, user0);
        QTest::qWait(50);
    }

    // The address form against a simulated camera: refused values never
    // leave, each result mapping shows its text, a successful change moves
    // the camera, a silent camera ends with the time-out text and the form
    // stays closable.
    void addressFormReaddresses()
    {
        devpeers::LanCameraConfig config;
        config.ip = "127.0.0.31";
        config.did = "SIMLAN-000031-ABCDE";
        config.httpPort = 8091;
        devpeers::LanResponder camera(config);
        QVERIFY(camera.Start());

        LanDeviceService service;
        struct Row {
            FINDCAM_DEV_ALLINFO info{};
            int socketId = -1;
            QString addr;
            int port = 0;
        } row;
        connect(&service, &LanDeviceService::sigDevInfoUpdate, this,
                [&row](FINDCAM_DEV_ALLINFO info, int socketId, QString addr, int port) {
                    if (addr == "127.0.0.31")
                        row = {info, socketId, addr, port};
                });
        service.StartSearch();
        QVERIFY(WaitFor([&] { return row.socketId >= 0; }));

        tagFindCam_Data_BcastParam record = row.info.params;
        QString target = row.addr;
        BaseDialog dialog(10, 10);
        dialog.DesignedModDevIPInfoUI(&record, [&](BaseDialog::RecordResultCallback result) {
            service.SendModifyRequest(&record, &dialog, row.socketId, target, row.port, result);
        });
        dialog.move(200, 150);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, int(testsupport::kPatience.count())));
        QCOMPARE(dialog.findChild<QLabel*>("title")->text(), QString("ModifyingIP-SIMLAN-000031-ABCDE"));
        auto* address = dialog.findChild<IPLineEdit*>("IPAddress");
        auto* mask = dialog.findChild<IPLineEdit*>("SubwebMask");
        auto* ok = dialog.findChild<QPushButton*>("OK");
        QVERIFY(address && mask && ok);
        QCOMPARE(address->text(), QString("127.0.0.31"));
        QVERIFY(address->isEnabled());
        const auto typeInto = [](QLineEdit* part, const QString& text) {
            return ClickWithPointer(part) && Xdo({"key", "--clearmodifiers", "ctrl+a"}) == 0 &&
                   Xdo({"type", "--delay", "20", text}) == 0 && WaitFor([&] { return part->text() == text; });
        };
        const auto press = [&](const QString& expected) {
            if (!ClickWithPointer(ok))
                return false;
            return WaitFor([&] { return dialog.LastFormMessage() == expected && ok->isEnabled(); });
        };

        // Refused: a part above 255, a mask with a hole.
        QVERIFY(typeInto(address->Part(0), "999"));
        QVERIFY(ClickWithPointer(ok));
        QVERIFY(WaitFor([&] { return dialog.LastFormMessage().contains("InvalidDeviceArgs: IPAddress"); }));
        QVERIFY(typeInto(address->Part(0), "127"));
        mask->setText("255.0.255.0");
        QVERIFY(ClickWithPointer(ok));
        QVERIFY(WaitFor([&] { return dialog.LastFormMessage().contains("InvalidDeviceArgs: SubwebMask"); }));
        mask->setText("255.0.0.0");
        QVERIFY(camera.ModifyRequests().empty());

        // The camera's refusals, then its consent with a new address.
        QVERIFY(typeInto(address->Part(3), "32"));
        const struct {
            int result;
            const char* line;
        } mappings[] = {{0x8001, "OperationFailed无效的用户或密码"},
                        {0x8002, "OperationFailed用户无权限"},
                        {0x1234, "OperationFailed未知错误"}};
        for (const auto& m : mappings) {
            camera.Faults().modifyResult = m.result;
            QVERIFY2(press(QString::fromUtf8(m.line)), m.line);
            QCOMPARE(camera.Address(), std::string("127.0.0.31"));
        }
        camera.Faults().modifyResult = 0x8000;
        QVERIFY(press(QString::fromUtf8("OperationSucceed修改成功")));
        QVERIFY(WaitFor([&] { return camera.Address() == "127.0.0.32"; }));
        const auto sent = camera.ModifyRequests().back();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(sent.data()) + 4), QByteArray("127.0.0.32"));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(sent.data()) + 20), QByteArray("255.0.0.0"));
        QCOMPARE(int(sent[4 + 297]), 0);
        KeepScreenshot(&dialog, "address-form.png");

        // Silent at its new address: the time-out text; the form can be closed.
        target = "127.0.0.32";
        camera.Faults().modifySilent = true;
        QVERIFY(press(QString::fromUtf8("OperationFailed等待反馈超时")));
        QVERIFY(dialog.IsClosable());
        QVERIFY(ClickWithPointer(dialog.findChild<QPushButton*>("closeButton")));
        QVERIFY(WaitFor([&] { return !dialog.isVisible(); }));

        // A DHCP record opens with the addresses disabled; Static enables them.
        tagFindCam_Data_BcastParam dhcp = row.info.params;
        dhcp.dhcp = 1;
        BaseDialog second(10, 10);
        second.DesignedModDevIPInfoUI(&dhcp, {});
        QVERIFY(!second.findChild<IPLineEdit*>("Gateway")->isEnabled());
        second.findChild<QComboBox*>("ipType")->setCurrentIndex(0);
        QVERIFY(second.findChild<IPLineEdit*>("Gateway")->isEnabled());
    }

    // The four-part address field.
    void addressField()
    {
        IPLineEdit field;
        QCOMPARE(field.text(), QString("0.0.0.0"));
        field.setText("1.2.3.4");
        field.setText("10.1.2");
        QCOMPARE(field.text(), QString("10.1.2.4"));
        field.setText("9876.5.4.3");
        QCOMPARE(field.Part(0)->text(), QString("987"));
        QVERIFY(!field.PartsInRange());
        field.setText("1..3.4");
        QCOMPARE(field.text(), QString("1.0.3.4"));
        QVERIFY(field.PartsInRange());
    }

    // The password rule as typed, the mismatch, a change held back by its
    // action (the dialog cannot be closed meanwhile), success clearing the
    // fields, and the guard releasing a change that never ends.
    void passwordChange()
    {
        BaseDialog dialog(10, 10);
        DialogResultCallback pending;
        QStringList calls;
        dialog.DesignedModifyUserPwdUI("demo", [&](const QString& old, const QString& neu, DialogResultCallback r) {
            calls << old + "|" + neu;
            pending = r;
        });
        dialog.move(200, 150);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, int(testsupport::kPatience.count())));
        auto* old = dialog.findChild<QLineEdit*>("oldPassword");
        auto* neu = dialog.findChild<QLineEdit*>("newPassword");
        auto* again = dialog.findChild<QLineEdit*>("reenterPassword");
        auto* ok = dialog.findChild<QPushButton*>("OK");
        auto* result = dialog.findChild<QLabel*>("result");
        QCOMPARE(dialog.findChild<QLineEdit*>("user")->text(), QString("demo"));
        // It changes the account's password: its title says so, not that a
        // device's user name is wanted.
        QCOMPARE(dialog.findChild<QLabel*>("title")->text(), TranslateKey("ChangePassword"));

        // Return walks old -> new -> again, and stops there (the new
        // password's Return counts once it holds an acceptable password).
        old->setFocus();
        neu->setText("Valid123");
        QTest::keyClick(old, Qt::Key_Return);
        QCOMPARE(dialog.focusWidget(), neu);
        QTest::keyClick(neu, Qt::Key_Return);
        QCOMPARE(dialog.focusWidget(), again);
        QTest::keyClick(again, Qt::Key_Return);
        QCOMPARE(dialog.focusWidget(), again);
        QVERIFY(calls.isEmpty());  // Return is never OK

        const struct {
            const char* typed;
            const char* kept;
        } typing[] = {{"abc-def 12", "abcdef12"}, {"abcdefgh12345678X", "abcdefgh12345678"}};
        for (const auto& row : typing) {
            neu->clear();
            QTest::keyClicks(neu, row.typed);
            QCOMPARE(neu->text(), QString(row.kept));
        }
        const struct {
            const char* neu;
            const char* again;
            const char* warning;  // nullptr: accepted
        } rules[] = {{"abcdefg", "abcdefg", "PasswordPromptWarning"},
                     {"Abcdef12", "abcdef12", "ReenterPasswordNotConsistent"},
                     {"Abcdef12", "Abcdef12", nullptr}};
        for (const auto& row : rules) {
            neu->clear();
            again->clear();
            QTest::keyClicks(neu, row.neu);
            QTest::keyClicks(again, row.again);
            QTest::mouseClick(ok, Qt::LeftButton);
            if (row.warning) {
                QCOMPARE(dialog.LastFormMessage(), QString(row.warning));
                QVERIFY(calls.isEmpty());
            }
        }
        QCOMPARE(calls, QStringList({"|Abcdef12"}));  // an empty old password is the caller's to judge
        QVERIFY(!ok->isEnabled() && !dialog.IsClosable());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QTest::mouseClick(dialog.findChild<QPushButton*>("Cancel"), Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QPushButton*>("closeButton"), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        pending(0, "PwdModifiedSucceed");
        QVERIFY(WaitFor([&] { return result->isVisible(); }));
        QCOMPARE(result->text(), QString("OperationSucceed PwdModifiedSucceed"));
        QCOMPARE(result->styleSheet(), QString("color:green;"));
        QVERIFY(neu->text().isEmpty() && again->text().isEmpty() && old->text().isEmpty());
        QVERIFY(dialog.IsClosable() && ok->isEnabled());

        // A change that is never answered: the guard gives the dialog back.
        dialog.SetBusyGuardMs(300);
        QTest::keyClicks(neu, "Zyxwvu98");
        QTest::keyClicks(again, "Zyxwvu98");
        QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(!dialog.IsClosable());
        QVERIFY(WaitFor([&] { return dialog.IsClosable() && ok->isEnabled(); }));
        QVERIFY(ClickWithPointer(dialog.findChild<QPushButton*>("closeButton")));
        QVERIFY(WaitFor([&] { return !dialog.isVisible(); }));
    }

    // The credential dialog: defaults, out-parameters, result lines.
    void credentials()
    {
        {
            BaseDialog dialog(10, 10);
            QString user, password;
            dialog.DesignedPwdUsrnameInputUI(&user, &password, {});
            QTest::mouseClick(dialog.findChild<QPushButton*>("OK"), Qt::LeftButton);
            QCOMPARE(user, QString("admin"));
            QCOMPARE(password, QString("472915"));
            QVERIFY(!dialog.findChild<QPushButton*>("OK")->isEnabled());
            QVERIFY(dialog.findChild<QLabel*>("result")->isHidden());
        }
        BaseDialog dialog(10, 10);
        QString user, password;
        dialog.DesignedPwdUsrnameInputUI(&user, &password,
                                         [](const QString&, const QString& pw, DialogResultCallback r) {
                                             r(pw == "right" ? 0 : 1, pw == "right" ? "ok" : "账号或密码错误");
                                         });
        auto* field = dialog.findChild<QLineEdit*>("password");
        auto* result = dialog.findChild<QLabel*>("result");
        field->setText("wrong");
        QTest::mouseClick(dialog.findChild<QPushButton*>("OK"), Qt::LeftButton);
        QVERIFY(WaitFor([&] { return !result->isHidden(); }));
        QCOMPARE(result->text(), QString::fromUtf8("OperationFailed 账号或密码错误"));
        QCOMPARE(result->styleSheet(), QString("color:red;"));
        QCOMPARE(field->text(), QString("wrong"));  // kept for another try
        QVERIFY(dialog.IsClosable());
    }

    // The added-device form: filled from record and item, written back on OK
    // (a long stored password whole, a port that is no number as 0), and
    // refilled from the record the result passes back.
    void deviceForm()
    {
        tagFindCam_Data_BcastParam record = devpeers::LanResponder::MakeRecord({});
        record.port = 81;
        CamDevItemPC item;
        item[CamDevItemPC::kNickname] = "Hall";
        item[CamDevItemPC::kPassword] = "a-long-device-password-20";
        BaseDialog dialog(10, 10);
        tagFindCam_Data_BcastParam answer{};
        dialog.DesignedModDevInfoUI(&record, &item, [&](BaseDialog::RecordResultCallback result) {
            answer = record;
            findcam::SetFieldText(answer.gateway, "127.0.0.254");
            result(0, "done", &answer);
        });
        auto* nickname = dialog.findChild<QLineEdit*>("nickname");
        auto* port = dialog.findChild<QLineEdit*>("port");
        auto* password = dialog.findChild<QLineEdit*>("password");
        auto* result = dialog.findChild<QLabel*>("result");
        QCOMPARE(nickname->text(), QString("Hall"));
        QCOMPARE(port->text(), QString("81"));
        QCOMPARE(password->text(), QString("a-long-device-password-20"));
        QCOMPARE(dialog.findChild<IPLineEdit*>("IPAddress")->text(), QString("127.0.0.11"));
        nickname->setText("Hallway");
        port->setText("99999");
        QTest::mouseClick(dialog.findChild<QPushButton*>("OK"), Qt::LeftButton);
        QCOMPARE(result->text(), QString("OperationFailed InvalidDeviceArgs"));  // a port that cuts it off
        port->clear();
        QTest::mouseClick(dialog.findChild<QPushButton*>("OK"), Qt::LeftButton);
        QCOMPARE(item[CamDevItemPC::kNickname], QString("Hallway"));
        QCOMPARE(record.port, 0);
        QCOMPARE(findcam::FieldText(record.password), std::string("a-long-device-password-20"));
        QCOMPARE(findcam::FieldText(record.user), std::string("admin"));
        QVERIFY(WaitFor([&] { return !result->isHidden(); }));
        QCOMPARE(result->text(), QString("OperationSucceed done"));
        QCOMPARE(result->styleSheet(), QString("color:green;"));
        QCOMPARE(dialog.findChild<IPLineEdit*>("Gateway")->text(), QString("127.0.0.254"));
    }

    // Refusal codes of submit, a silent chain released by the guard, and a
    // result after the dialog has gone.
    void manualAddRefusalsAndGuard()
    {
        const struct {
            int code;
            const char* line;
        } refusals[] = {{6, "InvalidDevice"},
                        {2, "NicknameEmpty"},
                        {1, "UIDEmpty"},
                        {9, "PromptRepeatAddingDeviceErr"},
                        {-3, "InvalidDeviceArgs"}};
        for (const auto& row : refusals) {
            BaseDialog dialog(10, 10);
            QComboBox* ids = nullptr;
            dialog.DesignedDialogManualAddDevUI(
                &ids, nullptr, [&row](void*, const QList<QString>&, CloudReplyCallback, void*) { return row.code; });
            ids->setEditText("SIMLAN-000001-WXYZA");
            QTest::mouseClick(dialog.findChild<QPushButton*>("OK"), Qt::LeftButton);
            QCOMPARE(dialog.findChild<QLabel*>("result")->text(), QString(row.line));
            QCOMPARE(dialog.findChild<QLabel*>("result")->styleSheet(), QString("color:red;"));
            QVERIFY(dialog.IsClosable());
        }

        CloudReplyCallback kept;
        void* keptUser = nullptr;
        {
            auto dialog = std::make_unique<BaseDialog>(10, 10);
            dialog->SetBusyGuardMs(300);
            QComboBox* ids = nullptr;
            dialog->DesignedDialogManualAddDevUI(
                &ids, nullptr, [&](void*, const QList<QString>&, CloudReplyCallback reply, void* user) {
                    kept = reply;
                    keptUser = user;
                    return 8;  // and then nothing: a camera that never answers
                });
            ids->setEditText("SIMLAN-000001-WXYZA");
            QTest::mouseClick(dialog->findChild<QPushButton*>("OK"), Qt::LeftButton);
            QVERIFY(!dialog->IsClosable());
            QVERIFY(WaitFor([&] { return dialog->IsClosable(); }));
            QVERIFY(dialog->findChild<QPushButton*>("Cancel")->isEnabled());
        }
        // The dialog is gone: a final result is dropped, not applied to freed memory.
        kept("", 0, keptUser);
        QTest::qWait(50);
    }

    // The operation log: lines from pool threads with their suffixes; closable
    // only when finished, or after the guard when nothing more comes.
    void operationLog()
    {
        {
            BaseDialog empty(10, 10);
            empty.DesignedDevManageExcuteProgressUI([](ProgressFeedback, QWidget*) { return false; });
            QVERIFY(empty.IsClosable());
            QVERIFY(empty.findChild<QPlainTextEdit*>("log")->toPlainText().isEmpty());
        }
        BaseDialog dialog(10, 10);
        dialog.SetBusyGuardMs(400);
        ProgressFeedback feed;
        dialog.DesignedDevManageExcuteProgressUI([&feed](ProgressFeedback f, QWidget*) {
            feed = f;
            return true;
        });
        dialog.move(200, 150);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, int(testsupport::kPatience.count())));
        auto* log = dialog.findChild<QPlainTextEdit*>("log");
        auto* close = dialog.findChild<QPushButton*>("closeButton");
        QVERIFY(!dialog.IsClosable());
        QVERIFY(!close->isVisible());
        QtConcurrent::run([feed] {
            feed(OperateFeedbackType::Progressing, false, "SIMLAN-000001-WXYZA: adding");
            feed(OperateFeedbackType::PwdErr, true, "SIMLAN-000001-WXYZA");
            feed(OperateFeedbackType::Progressing, false, "SIMLAN-000002-WXYZA: adding");
            feed(OperateFeedbackType::CloseConnect, true, "SIMLAN-000002-WXYZA");
        }).waitForFinished();
        QVERIFY(WaitFor([&] { return log->toPlainText().count('\n') >= 5; }));
        QCOMPARE(log->toPlainText(), QString("SIMLAN-000001-WXYZA: adding\nSIMLAN-000001-WXYZA\nPromptPwdErr\n"
                                             "SIMLAN-000002-WXYZA: adding\nSIMLAN-000002-WXYZA\nCloseConnect"));
        QVERIFY(dialog.IsClosable() && close->isVisible());
        KeepScreenshot(&dialog, "operation-log.png");
        // Unfinished again, then silent: the guard opens it.
        QtConcurrent::run([feed] {
            feed(OperateFeedbackType::Progressing, false, "SIMLAN-000003-WXYZA: adding");
        }).waitForFinished();
        QVERIFY(WaitFor([&] { return !dialog.IsClosable(); }));
        QVERIFY(!close->isVisible());
        QVERIFY(WaitFor([&] { return dialog.IsClosable() && close->isVisible(); }));
        QVERIFY(ClickWithPointer(close));
        QVERIFY(WaitFor([&] { return !dialog.isVisible(); }));
    }
};

QTEST_MAIN(TestDeviceForms)
#include "test_device_forms.moc"
