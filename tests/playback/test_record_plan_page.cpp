// The record plan page in the real main window under the test's own Xvfb,
// signed in to the simulated cloud with two simulated cameras, all in the
// test's own network namespace. What the user does goes through the real
// mouse (xdotool): the page button, the tree's rows (click, double click,
// menu), the plan fills, the mode radios, Save, the format button and the
// prompts. The cameras' command logs and stored values are the oracle.
#include "playback/page/CustomCalendarWidget.h"
#include "playback/page/VideoRecordedReplayPage.h"
#include "playback/plan/RecordPlanPage.h"
#include "playback/timeline/ScalableRectItem.h"
#include "playback/timeline/TimeViewContainer.h"
#include "playback/timeline/TrackItem.h"

#include "app/Locale.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "device/recordsettings/RecordSettings.h"
#include "mainwindow/Basic.h"
#include "support/LiveWindow.h"
#include "support/PlayScript.h"
#include "support/ShownPrompts.h"
#include "support/ShownTips.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"
#include "tools/devpeers/SimCamera.h"
#include "views/CustomTooltip.h"
#include "widgets/TxtPicBtn.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int kCameras = 2;

// A plan entry: day bits from bit 24 (Sunday), end minute from bit 12,
// start minute in the low 12 bits.
int Entry(int dayMask, int startMinute, int endMinute)
{
    return (dayMask << 24) | (endMinute << 12) | startMinute;
}

// Whether a request text changes something on the camera.
bool IsSetCommand(const QString& text)
{
    const QString name = devpeers::CgiName(text).toLower();
    if (name.startsWith("set_") || name == "reboot.cgi" || name == "restore_factory.cgi")
        return true;
    if (name != "trans_cmd_string.cgi")
        return false;
    if (text.contains("cmd=2017&"))
        return !text.contains("&command=11&");
    if (text.contains("cmd=2204&"))
        return !text.contains("&command=1&");
    return false;
}

// The set_recordsch argument of a mode or sound change.
QString Schedule(int timer, int ts, int audio)
{
    QString days;
    for (const char* d : {"sun", "mon", "tue", "wed", "thu", "fri", "sat"})
        for (int i = 0; i < 3; ++i)
            days += QString("schedule_%1_%2=0&").arg(d).arg(i);
    return QString("record_cover=1&record_timer=%1&time_schedule_enable=%2&%3record_audio=%4")
        .arg(timer)
        .arg(ts)
        .arg(days)
        .arg(audio);
}

}  // namespace

class RecordPlanPageTest : public QObject {
    Q_OBJECT

    mutable LiveWindow m_live{kCameras};
    Basic* m_window = nullptr;
    RecordPlanPage* m_page = nullptr;

    PPCSDeviceObj* Camera(int i) const { return m_live.Camera(i); }
    devpeers::SimCamera& Sim(int i) const { return m_live.Peers()->Camera(i); }
    QString Did(int i) const { return Camera(i)->Key(); }
    QTreeWidget* Tree() const { return m_page->Form().treeWidget; }
    TimeViewContainer* View() const { return m_page->PlanView(); }

    QPushButton* PageButton(int index) const
    {
        auto* button = m_window->findChild<TxtPicBtn*>(QString("pageButton_%1").arg(index));
        return button ? button->pushButton : nullptr;
    }

    bool ShowPlanPage()
    {
        if (m_page->isVisible())
            return true;
        return ClickSeen(PageButton(3)) && WaitFor([&] { return m_page->isVisible(); });
    }

    QPoint RowOnScreen(int camera) const
    {
        QTreeWidgetItem* row = m_page->RowOf(Did(camera));
        Tree()->scrollToItem(row);
        const QRect r = Tree()->visualItemRect(row);
        return Tree()->viewport()->mapToGlobal(QPoint(r.left() + 40, r.center().y()));
    }

    int CountText(int camera, const QString& part) const
    {
        int n = 0;
        for (const QString& r : Sim(camera).Requests())
            n += r.contains(part);
        return n;
    }

    QStringList SetCommands(int camera) const
    {
        QStringList sets;
        // A client mark is no part of what a command sets: which mark a
        // request got (0 when nothing awaits its answer) is the camera
        // object's business, whether it carries one the command table's.
        static const QRegularExpression mark("client_mark=\\d+&");
        for (const QString& r : Sim(camera).Requests())
            if (IsSetCommand(r))
                sets << QString(r).remove(mark);
        return sets;
    }

    // The plan refresh asked for the entries and the page took them in.
    bool PlanRefreshed(int camera, int entriesAsked)
    {
        return WaitFor(
            [&] { return CountText(camera, "type=1&") > entriesAsked && m_page->Form().widget_2->isEnabled(); });
    }

    // A single click on a camera's row, again until the page made it
    // current (which it does on the click).
    bool Select(int camera)
    {
        Script script;
        script.XdoUntil(
            [this, camera] {
                return MoveTo(RowOnScreen(camera)) + QStringList{"click", "1"};
            },
            [this, camera] { return m_page->CurrentCamera() == Camera(camera); }, "select");
        return PlayScript(script, "select");
    }

    // A double click on a row (a reload), again until the tree took it as
    // one: every plan refresh it started has asked for the entries and the
    // right-hand side is back. It waits for the camera to have signed the
    // session in: before that the gate parks one command only, so the plan
    // query would give way to the record queries sent after it and the
    // page would ask for the entries only once its wait ran out.
    bool Reload(int camera)
    {
        if (!SignedInPeers::CameraObjectReady(Camera(camera), kPatience))
            return false;
        const int before = CountText(camera, "type=3&");
        auto doubleClicked = std::make_shared<bool>(false);
        QTreeWidgetItem* row = m_page->RowOf(Did(camera));
        const QMetaObject::Connection watch = connect(
            Tree(), &QTreeWidget::itemDoubleClicked, this,
            [doubleClicked, row](QTreeWidgetItem* item, int) { *doubleClicked = *doubleClicked || item == row; });
        Script script;
        script.XdoUntil(
            [this, camera] {
                return MoveTo(RowOnScreen(camera)) + QStringList{"click", "--repeat", "2", "--delay", "60", "1"};
            },
            [this, camera, before] { return CountText(camera, "type=3&") > before; }, "reload",
            [doubleClicked] { return *doubleClicked; });
        const bool played = PlayScript(script, "reload");
        disconnect(watch);
        return played && WaitFor([&] {
                   return CountText(camera, "type=3&") == CountText(camera, "type=1&") &&
                          m_page->Form().widget_2->isEnabled() && m_page->CurrentCamera() == Camera(camera);
               });
    }

    bool PeriodsAre(int day, const QList<QPair<int, int>>& want)
    {
        return WaitFor([&] { return Periods(day) == want; });
    }

    // The plan view's periods of a day row as [start, end) minutes at zoom 0.
    QList<QPair<int, int>> Periods(int day) const
    {
        QList<QPair<int, int>> periods;
        ScalableRectItem* bar = View()->rowBars.value(day);
        if (!bar)
            return periods;
        const double w0 = bar->zoom0Rect.width();
        for (ScalableRectItem* s : bar->Segments()) {
            const QRectF r = s->data(0).toRectF();
            periods.append({int(std::lround(r.x() / w0 * 1440)), int(std::lround(r.right() / w0 * 1440))});
        }
        return periods;
    }

    QString DayLabel(int day) const
    {
        TrackItem* header = View()->rowHeaders.value(day);
        return header && header->lines.size() > 1 ? header->lines[1] : QString();
    }

    // Every record settings change of camera i has ended (its values were read back).
    bool Settled(int camera) const
    {
        auto* store = recordsettings::RecordSettings::Of(Camera(camera));
        return WaitFor([store] { return !store->Busy(); });
    }

    // Camera 0's timer, 24-hour switch, sound, schedule and motion plan switches as it stores them.
    QList<int> RecordState() const
    {
        const QMap<QString, QString> rec = Sim(0).RecordSettings(), plan = Sim(0).TransCmdValues(2017);
        return {rec.value("record_timer").toInt(), rec.value("record_time_enable").toInt(),
                rec.value("record_audio").toInt(), plan.value("record_plan_enable").toInt(),
                plan.value("motion_record_enable").toInt()};
    }

    // Gives camera 0 that state and reads it into the page (a double click
    // on its row), until the group shows it.
    bool LoadRecordState(const QList<int>& state)
    {
        Sim(0).SetRecordValue("record_timer", QString::number(state[0]));
        Sim(0).SetRecordValue("record_time_enable", QString::number(state[1]));
        Sim(0).SetRecordValue("record_audio", QString::number(state[2]));
        Sim(0).SetTransCmdValue(2017, "record_plan_enable", QString::number(state[3]));
        Sim(0).SetTransCmdValue(2017, "motion_record_enable", QString::number(state[4]));
        Ui::RecordPlanPage& f = m_page->Form();
        {
            // The sound box shows the other state until the group is filled.
            const QSignalBlocker quiet(f.checkBox);
            f.checkBox->setChecked(state[2] != 1);
        }
        QRadioButton* mode = state[1] == 1   ? f.radioButton_7
                             : state[3] == 1 ? f.radioButton_8
                             : state[4] == 1 ? f.radioButton_9
                                             : f.radioButton_10;
        return Reload(0) && WaitFor([&] {
                   return mode->isChecked() && f.checkBox->isChecked() == (state[2] == 1) &&
                          m_page->Form().widget_2->isEnabled();
               });
    }

    // Fresh status and record values of a camera in its object's maps.
    bool ReadValues(int camera, const QString& status, const QString& total)
    {
        Camera(camera)->SendCmd(kCmdGetStatus, QString(), 0);
        Camera(camera)->SendCmd(kCmdGetRecord, QString(), 0);
        return WaitFor([&] {
            return Camera(camera)->GetParam("record_sd_status", 0) == status &&
                   Camera(camera)->GetRecordParams().value("sdtotal") == total;
        });
    }

    // Clicks a button whose click opens the page's prompt (at once, inside
    // the click, or when an answer comes), checks the prompt's message and
    // presses one of its buttons.
    bool AnswerPrompt(QAbstractButton* button, const char* prompt, const QString& expect, const char* press,
                      QString* message)
    {
        Script script;
        script.XdoUntil([button] { return ClickArgs(button); },
                        [button, prompt] { return !button->isEnabled() || Shown(prompt) != nullptr; }, "the button");
        script.WhenSettled([prompt] { return Shown(prompt); }, prompt);
        script.Do([prompt, message] { *message = Shown(prompt)->findChild<QLabel*>("message")->text(); }, "read");
        script.ClickButton([prompt, press] { return Shown(prompt)->findChild<QPushButton*>(press); }, press);
        const bool done = PlayScript(script, prompt) && WaitFor([&] { return !Shown(prompt); });
        return done && *message == expect;
    }

    // Clicks a row's tick box at `box`, again until the row shows `want`
    // (judged once the click has reached the window).
    bool TickAt(QPoint box, QTreeWidgetItem* row, Qt::CheckState want)
    {
        Script script;
        script.XdoUntil(
            [box] {
                return MoveTo(box) + QStringList{"click", "1"};
            },
            [row, want] { return row->checkState(1) == want; }, "tick box");
        return PlayScript(script, "tick box");
    }

    void SaveShot(const QString& name)
    {
        // The loading tip fades away first.
        WaitFor([&] { return !m_page->LoadTip()->isVisible(); });
        QCoreApplication::processEvents();
        SaveArtefact(ScreenshotOf(m_window), name);
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QVERIFY2(m_live.Start(), m_live.Why());
        m_window = m_live.Window();
        m_page = m_window->findChild<RecordPlanPage*>("recordPlanPage");
        QVERIFY(m_page);
        m_window->raise();
        m_window->activateWindow();
        QVERIFY(WaitFor([&] { return m_page->RowOf(Did(0)) && m_page->RowOf(Did(1)); }));

        // Camera 0 keeps a schedule plan (Monday 08:00-18:30) in force
        // without 24-hour recording; its card is 30000 M with 12000 M free.
        Sim(0).SetTransCmdValue(2017, "record_plan_enable", "1");
        Sim(0).SetTransCmdValue(2017, "record_plan3", QString::number(Entry(0x02, 480, 1110)));
        Sim(0).SetRecordValue("record_time_enable", "0");
        Sim(0).SetRecordValue("sdtotal", "30000");
        Sim(0).SetRecordValue("sdfree", "12000");
        // Camera 1: the weekend all day, then hostile entries.
        Sim(1).SetTransCmdValue(2017, "record_plan_enable", "1");
        Sim(1).SetTransCmdValue(2017, "record_plan1", QString::number(Entry(0x41, 0, 1440)));
        Sim(1).SetTransCmdValue(2017, "record_plan2", "junk");
        Sim(1).SetTransCmdValue(2017, "record_plan4", "0");
        Sim(1).SetTransCmdValue(2017, "record_plan5", "99999999999");
        Sim(1).SetTransCmdValue(2017, "record_plan6", "\"3\";x=1");
        // From here on the logs show what the page sends, opening it included.
        for (int i = 0; i < kCameras; ++i)
            Sim(i).ClearRequests();
    }

    // Each case starts on the page with camera 0 current, in schedule mode.
    void init()
    {
        QVERIFY(ShowPlanPage());
        QVERIFY(WaitFor([&] { return Camera(0)->IsConnected(); }));
        if (m_page->CurrentCamera() == Camera(0) && m_page->Form().radioButton_8->isChecked())
            return;
        QVERIFY(Reload(0));
        QVERIFY(WaitFor([&] { return m_page->Form().radioButton_8->isChecked(); }));
    }

    void cleanupTestCase()
    {
        m_live.Stop();
        m_window = nullptr;
        m_page = nullptr;
    }

    // Opening the page and browsing its cameras (click, double click, the
    // menu's reload) only asks; the stored plans show on the day rows, a
    // hostile entry draws nothing.
    void browsingOnlyAsks()
    {
        QVERIFY(Reload(0));
        QVERIFY(PeriodsAre(1, {{480, 1110}}));
        for (int day : {0, 2, 3, 4, 5, 6})
            QVERIFY2(Periods(day).isEmpty(), qPrintable(QString("day %1").arg(day)));
        QCOMPARE(DayLabel(1), QString("08:00-18:30"));
        // The record settings come when get_record's wait has passed.
        QVERIFY(WaitFor([&] { return m_page->Form().radioButton_8->isChecked(); }));
        QVERIFY(m_page->Form().widget_6->isEnabled());
        QCOMPARE(m_page->Form().progressBar->text(), TranslateKey("Used") + ":60% (18000 M/30000 M)");
        QVERIFY(m_page->Form().label_7->isHidden());
        SaveShot("record_plan_page_schedule.png");

        QVERIFY(Reload(1));
        QVERIFY(PeriodsAre(0, {{0, 1440}}));
        QVERIFY(PeriodsAre(6, {{0, 1440}}));
        for (int day = 1; day < 6; ++day)
            QVERIFY2(Periods(day).isEmpty(), qPrintable(QString("day %1").arg(day)));
        // Monday is empty now, and its header says so.
        QCOMPARE(DayLabel(1), QString("00:00-00:00"));
        QCOMPARE(DayLabel(0), QString("00:00-24:00"));
        QVERIFY(WaitFor([&] { return m_page->Form().radioButton_7->isChecked(); }));
        QVERIFY(!m_page->Form().widget_6->isEnabled());

        // The tree's menu reads camera 0 again.
        const int before = CountText(0, "type=1&");
        {
            Script script;
            script.XdoUntil(
                [this] {
                    return MoveTo(RowOnScreen(0)) + QStringList{"click", "3"};
                },
                [] { return Shown("recordPlanTreeMenu") != nullptr; }, "right click");
            script.ClickEntry([] { return static_cast<QMenu*>(Shown("recordPlanTreeMenu")); }, "RegetConfig");
            QVERIFY(PlayScript(script, "tree menu"));
        }
        QVERIFY(PlanRefreshed(0, before));
        QCOMPARE(m_page->CurrentCamera(), QPointer<PPCSDeviceObj>(Camera(0)));
        QVERIFY(PeriodsAre(1, {{480, 1110}}));
        // A single click on a camera whose plan is known shows it at once.
        QVERIFY(Select(1));
        QVERIFY(PeriodsAre(0, {{0, 1440}}));
        QVERIFY(Select(0));
        QVERIFY(PeriodsAre(1, {{480, 1110}}));
        QVERIFY(WaitFor([&] { return m_page->Form().radioButton_8->isChecked(); }));

        // The filter ignores case.
        QTreeWidgetItem* row0 = m_page->RowOf(Did(0));
        QTreeWidgetItem* row1 = m_page->RowOf(Did(1));
        const QString name1 = row1->text(0);
        for (const QString& filter : {name1.toUpper(), name1.toLower()}) {
            Script script;
            script.TypeInto([this] { return m_page->Form().lineEdit; }, filter, "filter");
            QVERIFY(PlayScript(script, "filter"));
            QVERIFY(WaitFor([&] { return row0->isHidden() && !row1->isHidden(); }));
        }
        {
            Script script;
            script.XdoUntil(
                [this] {
                    return ClickArgs(m_page->Form().lineEdit) + QStringList{"key", "ctrl+a", "BackSpace"};
                },
                [this] { return m_page->Form().lineEdit->text().isEmpty(); }, "filter cleared");
            QVERIFY(PlayScript(script, "filter cleared"));
        }
        QVERIFY(WaitFor([&] { return !row0->isHidden() && !row1->isHidden(); }));

        for (int i = 0; i < kCameras; ++i)
            QVERIFY2(SetCommands(i).isEmpty(), qPrintable(SetCommands(i).join('\n')));
    }

    // All days, then Monday to Friday, then Save: exactly the request the
    // camera must get, and the camera's stored plan reads back.
    void savingSendsThePlanAndReadsBack()
    {
        QVERIFY(m_page);
        QVERIFY(m_page->CurrentCamera() == Camera(0) && m_page->Form().radioButton_8->isChecked());
        Sim(0).ClearRequests();
        QVERIFY(ClickSeen(m_page->Form().radioButton));
        QVERIFY(WaitFor([&] { return Periods(0).size() == 1 && Periods(6).size() == 1; }));
        QVERIFY(ClickSeen(m_page->Form().radioButton_2));
        QVERIFY(WaitFor([&] { return Periods(0).isEmpty() && Periods(6).isEmpty() && Periods(3).size() == 1; }));
        // Custom: a five-minute period added on Sunday at 10:00 through the
        // day's menu.
        QVERIFY(ClickSeen(m_page->Form().radioButton_3));
        QVERIFY(WaitFor([&] { return m_page->Form().label_8->isVisible(); }));
        {
            ScalableRectItem* sunday = View()->rowBars.value(0);
            const QPointF scenePoint = sunday->mapToScene(QPointF(double(sunday->SecondToX(10 * 3600)), 20));
            const QPoint at = View()->viewport()->mapToGlobal(View()->mapFromScene(scenePoint));
            auto popup = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
            Script script;
            script.XdoUntil(
                [at] {
                    return MoveTo(at) + QStringList{"click", "3"};
                },
                [popup] { return popup() != nullptr; }, "right click on Sunday");
            script.WhenSettled([popup] { return static_cast<QWidget*>(popup()); }, "day menu");
            script.XdoUntil(
                [popup] { return popup() ? ClickEntryArgs(popup(), popup()->actions().value(0)) : QStringList{}; },
                [popup] { return popup() == nullptr; }, "Add");
            QVERIFY(PlayScript(script, "day menu"));
        }
        QVERIFY(WaitFor([&] { return Periods(0).size() == 1; }));
        SaveShot("record_plan_page_custom.png");

        QString message;
        QVERIFY2(
            AnswerPrompt(m_page->Form().pushButton_3, "planSavePrompt", TranslateKey("SaveSuccessed"), "OK", &message),
            qPrintable(message));
        QVERIFY(m_page->Form().pushButton_3->isEnabled());

        // Sunday comes first: record_plan1 is the added period (its minutes
        // as the pixel under the pointer gives them), then Monday to Friday.
        const QStringList saves = Sim(0).Requests().filter("record_plan_enable=1&command=3");
        QCOMPARE(saves.size(), 1);
        const QRegularExpressionMatch first = QRegularExpression("&record_plan1=(\\d+)&").match(saves[0]);
        QVERIFY2(first.hasMatch(), qPrintable(saves[0]));
        const int sundayEntry = first.captured(1).toInt();
        const int start = sundayEntry & 0xfff, end = (sundayEntry >> 12) & 0xfff;
        QCOMPARE(sundayEntry >> 24, 1);
        QVERIFY2(std::abs(start - 600) <= 2 && (end - start == 5 || end - start == 4),
                 qPrintable(QString("%1-%2").arg(start).arg(end)));
        QString argument = "record_plan_enable=1&command=3";
        for (int i = 1; i <= 21; ++i)
            argument += QString("&record_plan%1=%2")
                            .arg(i)
                            .arg(i == 1   ? sundayEntry
                                 : i <= 6 ? Entry(1 << (i - 1), 0, 1440)
                                          : -1);
        const QString expected = "trans_cmd_string.cgi?cmd=2017&" + argument +
                                 "&mark=212&loginuse=admin&loginpas=" + Sim(0).Password() +
                                 "&user=admin&pwd=472915&client_mark=";
        QVERIFY2(saves[0].startsWith(expected) &&
                     QRegularExpression("client_mark=[1-9][0-9]*&$").match(saves[0]).hasMatch(),
                 qPrintable(saves[0] + "\nwanted\n" + expected));
        const QMap<QString, QString> stored = Sim(0).TransCmdValues(2017);
        for (int i = 1; i <= 21; ++i)
            QCOMPARE(stored.value(QString("record_plan%1").arg(i)),
                     QString::number(i == 1   ? sundayEntry
                                     : i <= 6 ? Entry(1 << (i - 1), 0, 1440)
                                              : -1));

        // Read back: all days on screen, then the camera's plan again.
        QVERIFY(ClickSeen(m_page->Form().radioButton));
        QVERIFY(WaitFor([&] { return Periods(0).size() == 1; }));
        QVERIFY(Reload(0));
        QVERIFY(PeriodsAre(0, {{start, end}}) && PeriodsAre(6, {}));
        for (int day = 1; day <= 5; ++day)
            QVERIFY(PeriodsAre(day, {{0, 1440}}));
        QCOMPARE(DayLabel(3), QString("00:00-24:00"));
    }

    // A refused, an unanswered and an offline save end in the failure prompt.
    void failedSaveShowsTheFailure_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("refused") << "refused";
        QTest::newRow("unanswered") << "unanswered";
    }

    void failedSaveShowsTheFailure()
    {
        QFETCH(QString, fault);
        QVERIFY(m_page && m_page->CurrentCamera() == Camera(0));
        const QString save = "record_plan_enable=1&command=3";
        if (fault == "refused")
            Sim(0).SetFailingText(save, 1);  // -1 to -3 would read as a wrong password
        else
            Sim(0).SetUnansweredText(save, true);
        QString message;
        ShownPrompts prompts;
        const bool failed = AnswerPrompt(m_page->Form().pushButton_3, "planSavePrompt", TranslateKey("SaveFailed"),
                                         "OK", &message);
        Sim(0).SetFailingText(save, 0);
        Sim(0).SetUnansweredText(save, false);
        QVERIFY2(failed, qPrintable(message));
        // A failure, not a success: the error picture, not the tick.
        QCOMPARE(prompts.Last("planSavePrompt").icon, QString(":/imgs/err.png"));
        QVERIFY(m_page->Form().pushButton_3->isEnabled());
    }

    // Schedule to motion and back: two plan switches and the schedule
    // template, in that order; an offline camera sends nothing.
    void modeSwitchSendsItsCommandsInOrder()
    {
        QVERIFY(m_page && m_page->CurrentCamera() == Camera(0));
        QVERIFY(WaitFor([&] { return m_page->Form().radioButton_8->isChecked(); }));
        const QString tail = "&mark=212&loginuse=admin&loginpas=" + Sim(0).Password() + "&user=admin&pwd=472915&";
        const QString plan = "trans_cmd_string.cgi?cmd=2017&";
        const QString sch = "set_recordsch.cgi?";
        const QString schTail = "&loginuse=admin&loginpas=" + Sim(0).Password() + "&user=admin&pwd=472915&";
        struct Switch {
            QRadioButton* radio;
            QStringList texts;
        };
        const Switch switches[] = {
            {m_page->Form().radioButton_9,
             {plan + "command=3&record_plan_enable=0" + tail, plan + "motion_record_plan_enable=1&command=1" + tail,
              sch + Schedule(10, 0, 1) + schTail}},
            {m_page->Form().radioButton_8,
             {plan + "motion_record_plan_enable=0&command=1" + tail, plan + "record_plan_enable=1&command=3" + tail,
              sch + Schedule(10, 0, 1) + schTail}},
        };
        for (const Switch& s : switches) {
            Sim(0).ClearRequests();
            QVERIFY(ClickSeen(s.radio));
            QVERIFY2(WaitFor([&] { return SetCommands(0).size() >= 3; }),
                     qPrintable(QString("checked %1, connected %2; sent:\n")
                                    .arg(s.radio->isChecked())
                                    .arg(Camera(0)->IsConnected()) +
                                Sim(0).Requests().join('\n')));
            QCOMPARE(SetCommands(0), s.texts);
            QVERIFY(PlanRefreshed(0, 0));
        }
        QCOMPARE(Sim(0).TransCmdValues(2017).value("record_plan_enable"), QString("1"));
        QCOMPARE(Sim(0).TransCmdValues(2017).value("motion_record_enable"), QString("0"));

        // Sound off and on: the schedule template alone, which keeps the
        // camera's timer (10) and 24-hour switch (off) as they are.
        QVERIFY(m_page->Form().checkBox->isChecked());
        for (int audio : {0, 1}) {
            Sim(0).ClearRequests();
            QVERIFY(WaitFor([&] { return m_page->Form().widget_2->isEnabled(); }));
            QVERIFY(ClickSeen(m_page->Form().checkBox));
            QVERIFY(Settled(0));
            QCOMPARE(SetCommands(0), QStringList{sch + Schedule(10, 0, audio) + schTail});
        }
        QCOMPARE(Sim(0).RecordSettings().value("record_time_enable"), QString("0"));

        // The record resolution.
        Sim(0).ClearRequests();
        QVERIFY(ClickSeen(m_page->Form().radioButton_6));
        QVERIFY(WaitFor([&] { return !SetCommands(0).isEmpty(); }));
        QCOMPARE(SetCommands(0).value(0),
                 "trans_cmd_string.cgi?cmd=2204&command=2&record_resolution=2&loginuse=admin&loginpas=" +
                     Sim(0).Password() + "&user=admin&pwd=472915&");
        QVERIFY(WaitFor([&] { return Sim(0).TransCmdValues(2204).value("record_resolution") == "2"; }));
        QVERIFY(ClickSeen(m_page->Form().radioButton_4));
        QVERIFY(WaitFor([&] { return Sim(0).TransCmdValues(2204).value("record_resolution") == "0"; }));

        // An offline camera: the tip, and nothing sent when it is back.
        Sim(1).SetOnline(false);
        QVERIFY(WaitFor([&] { return !Camera(1)->IsConnected(); }));
        {
            // The tip shows for a moment: recorded as it shows.
            ShownTips tips;
            QVERIFY(Select(1));
            QVERIFY2(WaitFor([&] { return tips.Seen(TranslateKey("RecordSettingLoadTips1")); }),
                     qPrintable(tips.Texts().join(" | ")));
        }
        QRadioButton* none = m_page->Form().radioButton_10;
        if (!none->isChecked())
            QVERIFY(ClickSeen(none));
        Sim(1).ClearRequests();
        Sim(1).SetOnline(true);
        QVERIFY(WaitFor([&] { return Camera(1)->IsConnected() && Sim(1).CountRequests("get_status.cgi") > 0; }));
        QVERIFY2(SetCommands(1).isEmpty(), qPrintable(SetCommands(1).join('\n')));
        QVERIFY(Select(0));
    }

    // Mode and sound changed one after the other, either way round, with
    // the mouse: each change alters only what the user changed (the timer
    // of 10, the sound and the 24-hour switch stay as the camera keeps
    // them). State: timer, 24 hours, sound, schedule plan, motion plan.
    void changesKeepTheRest_data()
    {
        QTest::addColumn<QList<int>>("preset");
        QTest::addColumn<QString>("first");  // the control clicked
        QTest::addColumn<QList<int>>("afterFirst");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QList<int>>("afterSecond");
        QTest::addColumn<QString>("fault");  // of the first change: "", "refused" or "unanswered"
        using L = QList<int>;
        QTest::newRow("24 hours, then sound off")
            << L{10, 0, 1, 1, 0} << "radioButton_7" << L{10, 1, 1, 0, 0} << "checkBox" << L{10, 1, 0, 0, 0} << "";
        QTest::newRow("sound off, then motion")
            << L{10, 0, 1, 1, 0} << "checkBox" << L{10, 0, 0, 1, 0} << "radioButton_9" << L{10, 0, 0, 0, 1} << "";
        QTest::newRow("no recording, then sound off")
            << L{10, 1, 1, 0, 0} << "radioButton_10" << L{10, 0, 1, 0, 0} << "checkBox" << L{10, 0, 0, 0, 0} << "";
        QTest::newRow("sound on, then schedule")
            << L{10, 1, 0, 0, 0} << "checkBox" << L{10, 1, 1, 0, 0} << "radioButton_8" << L{10, 0, 1, 1, 0} << "";
        // The failure prompt says so, the box shows the camera's sound
        // again, and the next change keeps it.
        QTest::newRow("sound off refused, then motion") << L{10, 0, 1, 1, 0} << "checkBox" << L{10, 0, 1, 1, 0}
                                                        << "radioButton_9" << L{10, 0, 1, 0, 1} << "refused";
        QTest::newRow("sound on unanswered, then 24 hours") << L{10, 0, 0, 1, 0} << "checkBox" << L{10, 0, 0, 1, 0}
                                                            << "radioButton_7" << L{10, 1, 0, 0, 0} << "unanswered";
    }
    void changesKeepTheRest()
    {
        QFETCH(QList<int>, preset);
        QFETCH(QString, first);
        QFETCH(QList<int>, afterFirst);
        QFETCH(QString, second);
        QFETCH(QList<int>, afterSecond);
        QFETCH(QString, fault);
        QVERIFY(LoadRecordState(preset));
        const QString schedule = "set_recordsch.cgi";
        const char* prompt = "settingFailedPrompt";
        for (const auto& [name, want] : {std::pair{first, afterFirst}, std::pair{second, afterSecond}}) {
            const QString failing = name == first ? fault : QString();
            auto* control = m_page->findChild<QAbstractButton*>(name);
            QVERIFY(control);
            const bool checked = control->isChecked();
            // A plan mode reads its plan afterwards, with the group off meanwhile.
            QVERIFY(WaitFor([&] { return m_page->Form().widget_2->isEnabled(); }));
            Sim(0).SetFailingText(schedule, failing == "refused" ? 1 : 0);
            Sim(0).SetUnansweredText(schedule, failing == "unanswered");
            ShownPrompts prompts;
            bool clicked = false;
            if (failing.isEmpty()) {
                clicked = ClickSeen(control);
            } else {
                // The prompt is modal: answered from within the script.
                Script script;
                script.ClickUntil([control] { return control; }, [prompt] { return Shown(prompt) != nullptr; }, name);
                script.WhenSettled([prompt] { return Shown(prompt); }, "the failure prompt");
                script.ClickButton([prompt] { return Shown(prompt)->findChild<QPushButton*>("OK"); }, "OK");
                clicked = PlayScript(script, "failing change") && WaitFor([prompt] { return !Shown(prompt); });
            }
            QVERIFY(clicked);
            QVERIFY(Settled(0));
            Sim(0).SetFailingText(schedule, 0);
            Sim(0).SetUnansweredText(schedule, false);
            QCOMPARE(RecordState(), want);
            QCOMPARE(control->isChecked(), failing.isEmpty() ? !checked : checked);
            if (failing.isEmpty()) {
                QCOMPARE(prompts.Count(prompt), 0);
            } else {
                // The prompt of the camera settings dialog for a setting the camera did not take.
                QCOMPARE(prompts.Count(prompt), 1);
                QCOMPARE(prompts.Last(prompt).message,
                         TranslateKey(failing == "refused" ? "UpdateDeviceArgsFaild" : "SettingNotAnswered"));
                QCOMPARE(prompts.Last(prompt).icon, QString(":/imgs/err.png"));
            }
        }
        // Camera 0 as the other cases know it: the schedule plan with sound.
        QVERIFY(LoadRecordState({10, 0, 1, 1, 0}));
    }

    // The SD card's states as the group shows them, with hostile values.
    void sdCardStates_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("free");
        QTest::addColumn<QString>("key");  // empty: label hidden
        QTest::addColumn<QString>("style");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");  // empty: text hidden
        QTest::addColumn<bool>("sound");    // record_audio 1 checks the box
        const QString used = TranslateKey("Used");
        QTest::newRow("0 no card") << "0"
                                   << "30000"
                                   << "12000"
                                   << "TFNotInserted"
                                   << "color:red" << 1 << 0 << "" << false;
        QTest::newRow("1 mounted") << "1"
                                   << "30000"
                                   << "12000"
                                   << ""
                                   << "" << 30000 << 18000 << used + ":60% (18000 M/30000 M)" << true;
        QTest::newRow("2 recording") << "2"
                                     << "0"
                                     << "0"
                                     << "Recording"
                                     << "color:blue" << 1 << 0 << "" << true;
        const char* red[] = {"TF card file system error", "TFCardFormatting",      "The TF card is not mounted",
                             "The TF card is damaged",    "TF card format failed", "TF card read-only"};
        for (int s = 3; s <= 8; ++s)
            QTest::newRow(qPrintable(QString("%1 %2").arg(s).arg(red[s - 3])))
                << QString::number(s) << "30000"
                << "12000" << red[s - 3] << "color:red" << 1 << 0 << "" << false;
        QTest::newRow("9 unknown") << "9"
                                   << "30000"
                                   << "12000"
                                   << ""
                                   << "" << 1 << 0 << "" << false;
        QTest::newRow("-1 unknown") << "-1"
                                    << "30000"
                                    << "12000"
                                    << ""
                                    << "" << 1 << 0 << "" << false;
        QTest::newRow("junk state") << "x1"
                                    << "30000"
                                    << "12000"
                                    << "TFNotInserted"
                                    << "color:red" << 1 << 0 << "" << false;
        QTest::newRow("junk size") << "1"
                                   << "lots"
                                   << "12"
                                   << ""
                                   << "" << 1 << 0 << "" << true;
    }

    void sdCardStates()
    {
        QFETCH(QString, status);
        QFETCH(QString, total);
        QFETCH(QString, free);
        QFETCH(QString, key);
        QFETCH(QString, style);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(QString, text);
        QFETCH(bool, sound);
        QVERIFY(m_page && m_page->CurrentCamera() == Camera(0));
        Sim(0).SetStatusValue("record_sd_status", status);
        Sim(0).SetRecordValue("sdtotal", total);
        Sim(0).SetRecordValue("sdfree", free);
        Sim(0).SetRecordValue("record_audio", "1");
        QVERIFY(ReadValues(0, status, total));
        m_page->FillRecordConfig(Did(0));
        const Ui::RecordPlanPage& f = m_page->Form();
        QCOMPARE(f.label_7->isHidden(), key.isEmpty());
        if (!key.isEmpty()) {
            QCOMPARE(f.label_7->text(), TranslateKey(key.toUtf8().constData()));
            QCOMPARE(f.label_7->styleSheet(), style);
        }
        QCOMPARE(f.progressBar->minimum(), 0);
        QCOMPARE(f.progressBar->maximum(), maximum);
        QCOMPARE(f.progressBar->value(), value);
        QCOMPARE(f.progressBar->isTextVisible(), !text.isEmpty());
        if (!text.isEmpty())
            QCOMPARE(f.progressBar->text(), text);
        QCOMPARE(f.checkBox->isChecked(), sound);
        if (status == "1" && total == "30000")
            SaveShot("record_plan_page_sd_mounted.png");
        if (status == "5")
            SaveShot("record_plan_page_sd_not_mounted.png");
    }

    // The recording-mode row is off for low-power cameras only.
    void lowPowerCameraKeepsItsMode_data()
    {
        QTest::addColumn<QString>("lowPower");  // "-": the key is missing
        QTest::addColumn<bool>("enabled");
        QTest::newRow("missing") << "-" << true;
        QTest::newRow("0") << "0" << true;
        QTest::newRow("1") << "1" << false;
        QTest::newRow("junk") << "on" << true;
    }

    void lowPowerCameraKeepsItsMode()
    {
        QFETCH(QString, lowPower);
        QFETCH(bool, enabled);
        Sim(0).SetStatusValue("record_sd_status", "1");
        const bool missing = lowPower == "-";
        Sim(0).SetStatusValue("support_low_power", missing ? QString() : lowPower);
        Camera(0)->SendCmd(kCmdGetStatus, QString(), 0);
        QVERIFY(WaitFor([&] {
            bool found = false;
            const QString v = Camera(0)->GetParam("support_low_power", 0, &found);
            return missing ? !found : v == lowPower;
        }));
        m_page->FillRecordConfig(Did(0));
        QCOMPARE(m_page->Form().widget_12->isEnabled(), enabled);
        Sim(0).SetStatusValue("support_low_power", "0");
    }

    // A refused format changes nothing; an accepted one empties the card:
    // the group shows the formatting, and the playback page finds no
    // recordings of that camera.
    void formattingEmptiesTheCard()
    {
        QVERIFY(m_page && m_page->CurrentCamera() == Camera(0));
        Sim(0).SetStatusValue("record_sd_status", "1");
        Sim(0).SetRecordValue("sdtotal", "30000");
        Sim(0).SetRecordValue("sdfree", "12000");
        QVERIFY(ReadValues(0, "1", "30000"));
        m_page->FillRecordConfig(Did(0));
        const QList<devpeers::SimRecord> records = Sim(0).Records();
        QVERIFY(!records.isEmpty());
        const Ui::RecordPlanPage& f = m_page->Form();

        Sim(0).SetFailingText("set_formatsd.cgi", 1);
        Sim(0).ClearRequests();
        QString message;
        ShownPrompts prompts;
        QVERIFY2(AnswerPrompt(f.pushButton_20, "formatPrompt", TranslateKey("PromptFormatting"), "OK", &message),
                 qPrintable(message));
        // Formatting erases the card: the question warns.
        QCOMPARE(prompts.Last("formatPrompt").icon, QString(":/imgs/warning.png"));
        QVERIFY(WaitFor([&] { return Sim(0).CountRequests("set_formatsd.cgi") == 1; }));
        QVERIFY(!WaitFor([&] { return f.progressBar->maximum() == 0; }, 3s));
        QCOMPARE(Sim(0).Records().size(), records.size());
        Sim(0).SetFailingText("set_formatsd.cgi", 0);

        // Cancel sends nothing.
        Sim(0).ClearRequests();
        QVERIFY(AnswerPrompt(f.pushButton_20, "formatPrompt", TranslateKey("PromptFormatting"), "Cancel", &message));
        QVERIFY(!WaitFor([&] { return Sim(0).CountRequests("set_formatsd.cgi") > 0; }, 3s));

        QVERIFY(AnswerPrompt(f.pushButton_20, "formatPrompt", TranslateKey("PromptFormatting"), "OK", &message));
        QVERIFY(WaitFor([&] { return f.progressBar->maximum() == 0 && f.progressBar->minimum() == 0; }));
        QCOMPARE(f.label_7->text(), TranslateKey("TFCardFormatting"));
        QVERIFY(f.label_7->isHidden());  // state 1: the label stays hidden
        QVERIFY(Sim(0).Records().isEmpty());
        QCOMPARE(Sim(0).RecordSettings().value("sdfree"), QString("30000"));
        SaveShot("record_plan_page_formatting.png");

        // The playback page: ticking the camera finds no recording day.
        QVERIFY(ClickSeen(PageButton(2)));
        VideoRecordedReplayPage* replay = m_window->replayPage();
        QVERIFY(WaitFor([&] { return replay->isVisible() && replay->RowOf(Did(0)); }));
        QTreeWidgetItem* row = replay->RowOf(Did(0));
        QTreeWidget* tree = replay->Form().treeWidget;
        const QRect rowRect = tree->visualItemRect(row);
        QStyleOptionViewItem option;
        option.initFrom(tree);
        option.rect = QRect(tree->header()->sectionViewportPosition(1), rowRect.top(), tree->header()->sectionSize(1),
                            rowRect.height());
        option.features = QStyleOptionViewItem::HasCheckIndicator;
        const QPoint box = tree->viewport()->mapToGlobal(
            tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree).center());
        const int datesAsked = Sim(0).CountRequests("get_record_file.cgi");
        QVERIFY(TickAt(box, row, Qt::Checked));
        QVERIFY(WaitFor([&] { return Sim(0).CountRequests("get_record_file.cgi") > datesAsked; }));
        TimeViewContainer* line = replay->TimeLine();
        auto rowOfCamera = [&]() -> ScalableRectItem* {
            for (int i = 0; i < line->rowHeaders.size(); ++i)
                if (line->rowHeaders[i] && line->rowHeaders[i]->data(0).toString() == Did(0))
                    return line->rowBars.value(i);
            return nullptr;
        };
        QVERIFY(WaitFor([&] { return rowOfCamera() != nullptr; }));
        // Nothing of the old recordings comes: no day marked, no segment.
        QVERIFY(!WaitFor(
            [&] {
                for (const devpeers::SimRecord& r : records)
                    if (replay->Calendar()->HasMark(0, r.start.date()))
                        return true;
                return rowOfCamera() && !rowOfCamera()->Segments().isEmpty();
            },
            4s));
        SaveArtefact(ScreenshotOf(m_window), "record_plan_after_format_playback.png");
        QVERIFY(TickAt(box, row, Qt::Unchecked));
    }

    // The plan lives on the camera: a client started afresh (window,
    // account, camera objects and libobs made anew) reads back and shows the
    // plan it saved before.
    void planReadBackAfterARestart()
    {
        QVERIFY(ClickSeen(m_page->Form().radioButton_2));
        QVERIFY(WaitFor([&] { return Periods(0).isEmpty() && Periods(6).isEmpty() && Periods(3).size() == 1; }));
        QString message;
        QVERIFY2(
            AnswerPrompt(m_page->Form().pushButton_3, "planSavePrompt", TranslateKey("SaveSuccessed"), "OK", &message),
            qPrintable(message));

        m_page = nullptr;
        QVERIFY2(m_live.Restart(), m_live.Why());
        m_window = m_live.Window();
        m_page = m_window->findChild<RecordPlanPage*>("recordPlanPage");
        QVERIFY(m_page);
        m_window->raise();
        m_window->activateWindow();
        QVERIFY(WaitFor([&] { return m_page->RowOf(Did(0)) != nullptr; }));
        QVERIFY(ShowPlanPage());
        QVERIFY(Select(0));
        QVERIFY(WaitFor([&] { return m_page->Form().radioButton_8->isChecked(); }));
        QVERIFY(PeriodsAre(0, {}) && PeriodsAre(6, {}));
        for (int day = 1; day <= 5; ++day)
            QVERIFY(PeriodsAre(day, {{0, 1440}}));
    }

    // Saving to a camera that went offline ends in the failure prompt too
    // (last: the camera takes its time to come back).
    void offlineSaveShowsTheFailure()
    {
        Sim(0).SetOnline(false);
        QVERIFY(WaitFor([&] { return !Camera(0)->IsConnected(); }));
        Sim(0).ClearRequests();
        QString message;
        const bool failed = AnswerPrompt(m_page->Form().pushButton_3, "planSavePrompt", TranslateKey("SaveFailed"),
                                         "OK", &message);
        Sim(0).SetOnline(true);
        QVERIFY2(failed, qPrintable(message));
        QVERIFY(m_page->Form().pushButton_3->isEnabled());
        QVERIFY(WaitFor([&] { return Camera(0)->IsConnected(); }));
        QVERIFY2(SetCommands(0).isEmpty(), qPrintable(SetCommands(0).join('\n')));
    }
};

QTEST_MAIN(RecordPlanPageTest)
#include "test_record_plan_page.moc"
