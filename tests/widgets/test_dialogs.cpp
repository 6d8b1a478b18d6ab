// The dialog frame, the general dialogs over their backdrop, the picture
// button and the sliding page container, in real windows.
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"
#include "widgets/DialogResult.h"
#include "widgets/SliderPage.h"
#include "widgets/TxtPicBtn.h"

#include "app/Locale.h"
#include "support/PointerWatch.h"
#include "support/ShownToolTips.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QParallelAnimationGroup>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <util/config-file.h>
#include <QThreadPool>
#include <QVBoxLayout>

#include <atomic>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Runs the dialog over the owner's backdrop; `act` runs inside the modal loop
// and ends the dialog. A check that fails inside `act` only returns from
// `act`: the dialog is then ended here, so that the test fails at once
// instead of waiting in the modal loop for CTest's time-out.
int RunOver(QWidget* owner, BaseDialog& dialog, std::function<void()> act)
{
    // The constructor already positions the dialog against the owner. The overlay is a local, so
    // it lasts exactly as long as the modal run and is gone when RunOver returns.
    DarkOverlay overlay(owner, &dialog);
    // A zero timer cannot fire before an event loop runs, so this body executes inside ExecDialog
    // below. The dialog is the timer's context object, and `act` is copied into the lambda.
    QTimer::singleShot(0, &dialog, [&dialog, act] {
        // The timer may come due before the dialog is on screen. `act` sends clicks and keys and
        // reads geometry, so it has to wait until the dialog is visible.
        if (WaitFor([&] { return dialog.isVisible(); }))
            act();
        else
            QTest::qFail("the dialog never showed", __FILE__, __LINE__);
        // The usual way out: `act` has clicked a button or called a closing method, and the dialog
        // is already hidden.
        if (!dialog.isVisible())
            return;
        // With no failure so far, the last step may still be taking effect, so the dialog gets
        // time to close. After a failure there is nothing to wait for, since `act` returned before
        // its closing step.
        if (!QTest::currentTestFailed() && WaitFor([&] { return !dialog.isVisible(); }))
            return;
        // Reported only when nothing failed earlier, so the first failure stays the one the test
        // shows.
        if (!QTest::currentTestFailed())
            QTest::qFail("the dialog was still open after its last step", __FILE__, __LINE__);
        // Ends the modal loop whatever state the dialog is in. The code -1 is neither
        // QDialog::Accepted (1) nor QDialog::Rejected (0).
        dialog.done(-1);
    });
    // Blocks until the dialog has finished, which keeps the caller's locals alive while `act` uses
    // them by reference.
    return overlay.ExecDialog();
}

// Looks a button up by its object name, not its caption, so translated texts don't matter. The
// result is null when the dialog has no such button; promptOutcomes uses that to tell that Cancel
// is absent.
QPushButton* Button(BaseDialog& dialog, const char* name)
{
    return dialog.findChild<QPushButton*>(name);
}

// A null button fails the test, but QVERIFY returns only from this function and the caller carries
// on. Inside RunOver the failure is noticed after `act` and the dialog is ended there.
void Click(QPushButton* button)
{
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Number of mostly transparent pixels in the top-left 12x12 corner.
int TransparentCorner(const QImage& image)
{
    // The image must be at least 12 pixels in each direction. Each comparison adds 0 or 1, so the
    // result lies between 0 and 144, and a larger corner radius gives a larger count.
    int count = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            count += qAlpha(image.pixel(x, y)) < 128;
    return count;
}

}  // namespace

// Stands in for the system browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Addresses in the order they were opened, so a test can compare both their number and their
    // text.
    QList<QUrl> urls;
public slots:
    // Has to be a slot: QDesktopServices calls its handler by method name through the meta-object
    // system.
    void open(const QUrl& url) { urls.append(url); }
};

// Qt Test runs the private slots in the order they are declared and pairs each one with its
// `_data` slot, which supplies the rows. The tests share one owner window, so a test that adds
// something to it must take it away again.
class DialogsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> m_owner;

private slots:
    // Runs once before the tests. If a check fails here, Qt Test runs none of them, so they can
    // rely on the locale and on m_owner being ready.
    void initTestCase()
    {
        // The program's own locale texts, so dialogs show real words.
        QVERIFY(CopyProgramData(BinDir()));
        config_t* config = nullptr;
        config_open_string(&config, "[General]\nLanguage=en-US\n");
        QVERIFY(InitLocale(config, {}));
        config_close(config);

        m_owner = std::make_unique<QWidget>();
        m_owner->setWindowTitle("owner");
        // The light background matters to the backdrop test: its lightness is (240 + 230) / 2 =
        // 235, far above the limit of 150 that counts as darkened there.
        m_owner->setStyleSheet("background-color: rgb(230, 236, 240);");
        m_owner->setGeometry(100, 100, 900, 600);
        m_owner->show();
        // Qt expects plain milliseconds as an int, hence the conversion of the chrono constant.
        QVERIFY(QTest::qWaitForWindowExposed(m_owner.get(), int(testsupport::kPatience.count())));
    }

    // Makes 3000 calls from pool threads in three batches of 1000: one while the dialog runs, one
    // just before it is destroyed and one just after. Only the first batch may be applied, and
    // only on the GUI thread.
    void resultCallbackReachesLiveDialogOnly()
    {
        // A notice over the owner's backdrop, whose text follows results that
        // arrive from pool threads.
        auto dialog = std::make_unique<BaseDialog>(3.0, 3.0);
        bool accepted = false;
        dialog->DesignedPromptUI("Waiting for the camera", &accepted, true, 0);
        auto* message = dialog->findChild<QLabel*>("message");
        QVERIFY(message);
        // Atomic because a result delivered on the wrong thread would be counted from a pool
        // thread, possibly several at once.
        std::atomic<int> appliedOffThread{0};
        std::atomic<int> applied{0};
        // The handler keeps a raw pointer to a label that the dialog owns. That pointer dangles
        // once the dialog is destroyed, so the test depends on the wrapper dropping calls made
        // after that point.
        DialogResultCallback callback = MakeDialogResultCallback<BaseDialog>(
            dialog.get(), [&, message](BaseDialog*, int code, const QString& text) {
                if (QThread::currentThread() != qApp->thread())
                    ++appliedOffThread;
                message->setText(QString("%1 %2").arg(code).arg(text));
                ++applied;
            });

        constexpr int kCalls = 1000;
        RunOver(m_owner.get(), *dialog, [&] {
            // The dialog is over its backdrop: the screen shows the dark
            // backdrop around it and the dialog itself on top.
            DarkOverlay* overlay = nullptr;
            // The overlay is a local of RunOver and cannot be reached from here, so it is searched
            // for among the application's top-level windows.
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* candidate = dynamic_cast<DarkOverlay*>(window); candidate && candidate->isVisible())
                    overlay = candidate;
            QVERIFY(overlay);
            QCOMPARE(overlay->geometry().center(), dialog->geometry().center());
            // Grabs the real screen again on each try, because painting may lag behind the widgets
            // being reported visible. The first point is near the backdrop's corner and outside
            // the centred dialog; the second falls on the dialog's white panel.
            QVERIFY(WaitFor([&] {
                const QImage screen = dialog->screen()->grabWindow(0).toImage();
                const QColor around = screen.pixelColor(overlay->geometry().topLeft() + QPoint(20, 20));
                const QColor inside = screen.pixelColor(dialog->geometry().topLeft() + QPoint(60, 60));
                return around.lightness() < 150 && inside == QColor(Qt::white);
            }));

            for (int i = 0; i < kCalls; ++i)
                QThreadPool::globalInstance()->start([callback, i] { callback(i % 11, QString("result %1").arg(i)); });
            // Must come before the click on OK, which ends the dialog. Waiting also lets the GUI
            // thread handle the results posted to it.
            QVERIFY(WaitFor([&] { return applied == kCalls; }));
            Click(Button(*dialog, "OK"));
        });
        QVERIFY(accepted);
        // Not one of the 1000 results was applied outside the GUI thread.
        QCOMPARE(appliedOffThread.load(), 0);
        QVERIFY(message->text().contains("result"));

        // The dialog goes; results still in flight and later ones are dropped.
        for (int i = 0; i < kCalls; ++i)
            QThreadPool::globalInstance()->start([callback, i] { callback(1, QString::number(i)); });
        // The GUI thread has not returned to its event loop since the batch above was started, so
        // those results can be waiting but not yet delivered when the dialog goes.
        dialog.reset();
        for (int i = 0; i < kCalls; ++i)
            QThreadPool::globalInstance()->start([callback, i] { callback(2, QString::number(i)); });
        // Once the pool is idle, each callback has been called and whatever it posted is in the
        // queue. Without this, a late result could arrive after the final count, or after the
        // locals it refers to are gone.
        QThreadPool::globalInstance()->waitForDone();
        // Every one of them was posted before its turn on the GUI thread, where
        // the dialog was already gone: none is applied.
        QCoreApplication::processEvents();
        // A second pass picks up events that were posted while the first was being handled.
        QCoreApplication::processEvents();
        // Still 1000 of 3000: the two later batches left no trace.
        QCOMPARE(applied.load(), kCalls);
    }

    // Return or Enter in a chained edit moves the focus to the edit appended after it. The last
    // edit keeps the focus instead of wrapping round, an edit outside the chain keeps it too, and
    // no key press closes the dialog.
    void returnWalksTheLineEditChain()
    {
        BaseDialog dialog(3.0, 3.0);
        dialog.setFixedSize(373, 200);
        auto* layout = new QVBoxLayout(dialog.ContentFrame());
        QList<QLineEdit*> edits;
        for (int i = 0; i < 3; ++i) {
            edits << new QLineEdit(dialog.ContentFrame());
            layout->addWidget(edits.last());
            // The order of these calls is the order in which Return walks through the edits.
            dialog.AppendToLineEditChain(edits.last());
        }
        auto* outside = new QLineEdit(dialog.ContentFrame());
        layout->addWidget(outside);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, int(testsupport::kPatience.count())));

        // (Without a window manager the window is never activated, so the
        // dialog's focus widget is what tells where the focus went.)
        edits[0]->setFocus();
        QTest::keyClick(edits[0], Qt::Key_Return);
        QCOMPARE(dialog.focusWidget(), edits[1]);
        // Key_Enter is the keypad key, a different code from Key_Return; both have to advance the
        // focus.
        QTest::keyClick(edits[1], Qt::Key_Enter);
        QCOMPARE(dialog.focusWidget(), edits[2]);
        QTest::keyClick(edits[2], Qt::Key_Return);
        QCOMPARE(dialog.focusWidget(), edits[2]);
        outside->setFocus();
        QTest::keyClick(outside, Qt::Key_Return);
        QCOMPARE(dialog.focusWidget(), outside);
        QVERIFY(dialog.isVisible());
    }

    // Crosses two settings with three ways out, giving six rows.
    void closableGuardsEveryWayOut_data()
    {
        QTest::addColumn<bool>("closable");
        QTest::addColumn<QString>("way");
        // The column was declared as QString and Qt Test requires the exact type, so the C string
        // is converted before it is streamed into the row.
        for (bool closable : {false, true})
            for (const char* way : {"escape", "close", "close button"})
                QTest::addRow("%s, %s", closable ? "closable" : "not closable", way) << closable << QString(way);
    }
    void closableGuardsEveryWayOut()
    {
        QFETCH(bool, closable);
        QFETCH(QString, way);
        BaseDialog dialog(3.0, 3.0);
        // A null result pointer is allowed for a caller that does not need the answer.
        dialog.DesignedPromptUI("?", nullptr, false, 0);
        dialog.SetClosable(closable);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, int(testsupport::kPatience.count())));
        if (way == "escape")
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else if (way == "close")
            dialog.close();
        else
            Click(Button(dialog, "closeButton"));
        // One comparison covers both settings: a closable dialog must be gone, and one that is not
        // closable must still be up after the same action.
        QCOMPARE(dialog.isVisible(), !closable);
    }

    // Compares a dialog built with 10.0 against one built with 3.0. grab() renders a widget
    // without showing it, so neither appears on screen.
    void roundedTranslucentCorners()
    {
        BaseDialog round(10.0, 10.0);
        round.setFixedSize(373, 200);
        BaseDialog square(3.0, 3.0);
        square.setFixedSize(373, 200);
        const QImage a = round.grab().toImage();
        const QImage b = square.grab().toImage();
        QCOMPARE(qAlpha(a.pixel(0, 0)), 0);
        // The middle of a 373x200 dialog (373 / 2 = 186 rounded down, 200 / 2 = 100), well away
        // from the corners, must be opaque white in both.
        QCOMPARE(a.pixelColor(186, 100), QColor(Qt::white));
        QCOMPARE(b.pixelColor(186, 100), QColor(Qt::white));
        // The larger value clears more of the corner, and the smaller one must still clear some of
        // it.
        QVERIFY(TransparentCorner(a) > TransparentCorner(b));
        QVERIFY(TransparentCorner(b) > 0);
    }

    void promptOutcomes_data()
    {
        // Holds the object name of the button to click, or "escape" for the key, which has no
        // button.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("okOnly");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("OK") << "OK" << false << true;
        QTest::newRow("Cancel") << "Cancel" << false << false;
        QTest::newRow("close button") << "closeButton" << false << false;
        QTest::newRow("Escape") << "escape" << false << false;
        QTest::newRow("notice OK") << "OK" << true << true;
    }
    void promptOutcomes()
    {
        QFETCH(QString, action);
        QFETCH(bool, okOnly);
        QFETCH(bool, accepted);
        BaseDialog dialog(3.0, 3.0);
        bool result = !accepted;  // the prompt must set it either way
        dialog.DesignedPromptUI("Remove the camera?", &result, okOnly, 1);
        // Rows that expect false start with true, so this shows that building the prompt already
        // clears the flag. Rows that expect true start with false, and only the click can raise
        // it.
        QCOMPARE(result, false);
        // In the notice form the Cancel button does not exist at all; a merely hidden one would
        // still be found.
        QCOMPARE(Button(dialog, "Cancel") == nullptr, okOnly);
        RunOver(m_owner.get(), dialog, [&] {
            if (action == "escape")
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                Click(Button(dialog, action.toUtf8().constData()));
        });
        QCOMPARE(result, accepted);
        QVERIFY(!dialog.isVisible());
    }

    // No window manager runs here: when a prompt goes, nothing but the
    // program can give the keyboard back to the window it darkened. Typing
    // after a prompt was clicked away reaches that window's field, wherever
    // the pointer is (with the focus on the root window, keys would go to the
    // window under the pointer).
    void typingReachesTheWindowAfterAPrompt()
    {
        auto* field = new QLineEdit(m_owner.get());
        // Deletes the field at the end of the test even after a failed check. A deleted widget
        // removes itself from its parent, so the shared owner neither keeps it nor deletes it
        // twice.
        const std::unique_ptr<QLineEdit> cleanup(field);
        field->setGeometry(20, 20, 240, 30);
        field->show();
        QVERIFY(ClickAt(field->mapToGlobal(field->rect().center()), field));
        // The starting point has to be certain: the field holds the focus and its window is active
        // before the prompt takes both away.
        QVERIFY(WaitFor([&] { return field->hasFocus() && QApplication::activeWindow() == m_owner.get(); }));

        BaseDialog dialog(3.0, 3.0);
        bool accepted = true;
        dialog.DesignedPromptUI("Remove the camera?", &accepted, false, 1);
        RunOver(m_owner.get(), dialog, [&] {
            QPushButton* cancel = Button(dialog, "Cancel");
            QVERIFY(cancel);
            // Uses xdotool instead of QTest::mouseClick, because QTest hands events straight to a
            // widget inside the process. The keyboard focus under test belongs to the X server, so
            // the input has to come through it.
            QVERIFY(XdotoolDelivered(ClickArgs(cancel)));
        });
        QVERIFY(!accepted);
        // The owner starts at (100, 100), so (5, 5) lies outside it. If keys merely followed the
        // pointer, the field would stay empty.
        QVERIFY(XdotoolDelivered({"mousemove", "5", "5"}));
        QVERIFY(XdotoolDelivered({"type", "--delay", "30", "cam"}));
        QVERIFY2(WaitFor([&] { return field->text() == "cam"; }), qPrintable("typed: " + field->text()));
    }

    void noticeAndEmptyIcon()
    {
        BaseDialog dialog(3.0, 3.0);
        // With 3 as the last argument the icon label gets no style sheet, yet it must keep its
        // 35x35 size.
        dialog.DesignedPromptUI("Saved.", nullptr, true, 3);
        auto* icon = dialog.findChild<QLabel*>("icon");
        QVERIFY(icon);
        QCOMPARE(icon->size(), QSize(35, 35));
        QVERIFY(icon->styleSheet().isEmpty());
        QCOMPARE(dialog.findChild<QLabel*>("title")->text(), QString("Prompt"));
        RunOver(m_owner.get(), dialog, [&] { Click(Button(dialog, "OK")); });
        QVERIFY(!dialog.isVisible());
    }

    // The expected value packs the three flags into bits: 0b101 means remember and tray set, exit
    // clear. The value 8 lies outside those bits, so it cannot be mistaken for a combination of
    // them.
    void quitPromptWritesOnlyItsFlags_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<int>("expected");  // bits: remember, exit, tray; 8 = untouched
        QTest::newRow("exit, remembered") << "ExitDirectly" << true << 0b011;
        QTest::newRow("exit") << "ExitDirectly" << false << 0b010;
        QTest::newRow("tray, remembered") << "MinimumTray" << true << 0b101;
        QTest::newRow("cancel") << "Cancel" << true << 8;
        QTest::newRow("close button") << "closeButton" << true << 8;
    }
    void quitPromptWritesOnlyItsFlags()
    {
        QFETCH(QString, button);
        QFETCH(bool, tick);
        QFETCH(int, expected);
        BaseDialog dialog(3.0, 3.0);
        // Sentinels: what the caller set must survive unless a button writes it.
        bool remember = true, exitDirectly = false, tray = false;
        // In the untouched rows the flags start as false, true, true, and in the others as true,
        // false, false. For "exit" (0b010), remember must go from true to false, exitDirectly from
        // false to true, and tray must stay false.
        if (expected == 8) {
            remember = false;
            exitDirectly = true;
            tray = true;
        }
        dialog.DesignedQuitPromptUI(&remember, &exitDirectly, &tray);
        RunOver(m_owner.get(), dialog, [&] {
            // Set before the click, because the click ends the dialog. Cancel and the close button
            // run with the box ticked, which shows that the tick alone does not reach the caller's
            // flag.
            dialog.findChild<QCheckBox*>("remember")->setChecked(tick);
            // The temporary byte array lives until the end of this full expression, so the pointer
            // stays valid throughout the lookup.
            Click(Button(dialog, button.toUtf8().constData()));
        });
        if (expected == 8) {
            QCOMPARE(remember, false);
            QCOMPARE(exitDirectly, true);
            QCOMPARE(tray, true);
        } else {
            QCOMPARE(remember, bool(expected & 1));
            QCOMPARE(exitDirectly, bool(expected & 2));
            QCOMPARE(tray, bool(expected & 4));
        }
    }

    // The inputs have the layout of the compiler's __DATE__ and __TIME__, which pads a one-digit
    // day with a space; hence the two spaces in "Nov  9 2025". Text that cannot be parsed gives
    // "Parse Error", not an empty string.
    void buildTime_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two-digit day") << "Nov 19 2025"
                                       << "18:22:59"
                                       << "2025-11-19 18:22:59";
        QTest::newRow("one-digit day") << "Nov  9 2025"
                                       << "08:02:03"
                                       << "2025-11-09 08:02:03";
        QTest::newRow("garbage") << "Smarch 99 20x5"
                                 << "25:61:00"
                                 << "Parse Error";
        QTest::newRow("empty") << ""
                               << ""
                               << "Parse Error";
    }
    void buildTime()
    {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QString, expected);
        QCOMPARE(FormatBuildTime(date, time), expected);
    }

    void aboutBox()
    {
        UrlCatcher catcher;
        // From here on, https addresses opened through QDesktopServices go to the catcher, so the
        // click below starts no browser.
        QDesktopServices::setUrlHandler("https", &catcher, "open");

        // The program's own product address, as the box shows it by default.
        QVERIFY(qEnvironmentVariableIsEmpty("ORVALIS_PRODUCT_URL"));
        QCOMPARE(ProductSiteUrl(), QString("https://www.orvalis.example/"));

        BaseDialog dialog(3.0, 3.0);
        dialog.DesignedAboutUI();
        QCOMPARE(dialog.size(), QSize(400, 200));
        QCOMPARE(dialog.findChild<QLabel*>("version")->text(), QString("Version: v1.1.5"));
        // The time differs from build to build, so only its shape is checked. The pattern also
        // rules out the "Parse Error" text that FormatBuildTime can return.
        QVERIFY(QRegularExpression(R"(^Built: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)")
                    .match(dialog.findChild<QLabel*>("time")->text())
                    .hasMatch());
        QLabel* link = dialog.findChild<QLabel*>("officials_url");
        QVERIFY(link->text().contains(ProductSiteUrl()));
        RunOver(m_owner.get(), dialog, [&] {
            SaveSettledScreenshot(&dialog, "about.png", -1);
            // Every text shows whole: inside the dialog's white panel, not cut
            // by its label (the link's address, the longest, included).
            const QRect panel = dialog.rect().adjusted(9, 9, -9, -9);
            for (const char* name : {"logo_descrpt", "version", "time", "officials_url"}) {
                auto* label = dialog.findChild<QLabel*>(name);
                QVERIFY2(label, name);
                // A label's own position is relative to its parent, which need not be the dialog,
                // so it is mapped to dialog coordinates before the comparison.
                const QRect onDialog(label->mapTo(&dialog, QPoint(0, 0)), label->size());
                QVERIFY2(panel.contains(onDialog), name);
                // The visible region equals the whole rectangle only when no parent clips part of
                // the label.
                QVERIFY2(label->visibleRegion() == QRegion(label->rect()), name);
                // A wrapping label has its width fixed and may run out of height; one that does
                // not wrap may run out of width. Each kind is measured in the direction in which
                // it can be cut.
                if (label->wordWrap())
                    QVERIFY2(label->heightForWidth(label->width()) <= label->height(), name);
                else
                    QVERIFY2(label->sizeHint().width() <= label->width(), name);
            }
            // A click on the address (on its own line when the label wraps).
            const QPoint onAddress = link->wordWrap() ? QPoint(12, link->height() * 3 / 4)
                                                      : QPoint(link->fontMetrics().horizontalAdvance("Website: ") + 12,
                                                               link->height() / 2);
            // On a label wrapped to two lines, three quarters of the height is the middle of the
            // second line. On a single line the point lies 12 pixels past the end of "Website: ",
            // inside the address.
            QTest::mouseClick(link, Qt::LeftButton, {}, onAddress);
            Click(Button(dialog, "closeButton"));
        });
        // The registration is global and refers to the catcher, a local of this test, so it has to
        // be removed before the catcher goes out of scope.
        QDesktopServices::unsetUrlHandler("https");
        // Exactly one address arrived: the click opened the site once and closing the box opened
        // nothing.
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(ProductSiteUrl())});
    }

    // The checker passed to the dialog decides the outcome: 0 accepts the password and closes the
    // dialog, while the 1 returned here keeps it open for another try.
    void screenLock()
    {
        QStringList seen;
        BaseDialog dialog(3.0, 3.0);
        dialog.DesignedScreenPwdUI([&](const QString& text) {
            seen << text;
            return text == "2468" ? 0 : 1;
        });
        RunOver(m_owner.get(), dialog, [&] {
            auto* edit = dialog.findChild<QLineEdit*>("password");
            QCOMPARE(edit->echoMode(), QLineEdit::PasswordEchoOnEdit);
            // Empty input is not filtered out beforehand. It reaches the checker like other text,
            // which is why the list of seen passwords begins with "".
            Click(Button(dialog, "OK"));  // empty
            QVERIFY(dialog.isVisible());
            edit->setText("1111");
            // The tip is up for a while: caught as it shows.
            const ShownToolTips tips;
            Click(Button(dialog, "OK"));
            QVERIFY(dialog.isVisible());
            QVERIFY2(WaitFor([&] { return !tips.Texts().isEmpty(); }), "no tool tip came up");
            QCOMPARE(tips.Texts(), QStringList{"Wrong password"});
            edit->setText("2468");
            Click(Button(dialog, "OK"));
        });
        // Each click on OK asked the checker once, in order, with the text as it stood at that
        // moment.
        QCOMPARE(seen, (QStringList{"", "1111", "2468"}));
        QVERIFY(!dialog.isVisible());
    }

    void overlayPlacement()
    {
        // An owner without a native window: the overlay is exactly its size.
        QWidget hidden;
        hidden.setGeometry(50, 60, 300, 200);
        QDialog small;
        small.setFixedSize(100, 50);
        {
            DarkOverlay overlay(&hidden, &small);
            QCOMPARE(overlay.size(), QSize(300, 200));
            // The child is centred over the owner by the constructor alone: (300 - 100) / 2 = 100
            // across and (200 - 50) / 2 = 75 down, which puts it at (150, 135).
            QCOMPARE(small.geometry(), QRect(50 + 100, 60 + 75, 100, 50));
        }
        // A child larger than the owner goes left of and above its corner.
        QDialog large;
        large.setFixedSize(500, 300);
        DarkOverlay overlay(&hidden, &large);
        // The same formula goes negative for a larger child: (300 - 500) / 2 = -100 and (200 -
        // 300) / 2 = -50, giving (-50, 10). The position is not clamped to the owner or to the
        // screen.
        QCOMPARE(large.pos(), QPoint(50 - 100, 60 - 50));

        // The backdrop goes in the same turn in which the child finishes.
        BaseDialog dialog(3.0, 3.0);
        dialog.DesignedPromptUI("The camera was added to your account.", nullptr, true, 0);
        // RunOver is not used here because the test has to ask the overlay itself whether it is
        // visible.
        DarkOverlay shown(m_owner.get(), &dialog);
        bool overlayHiddenAtFinish = false;
        // A direct connection runs the lambda while `finished` is being emitted, before control
        // returns to the event loop. A backdrop hidden only in a later turn would still count as
        // visible here.
        connect(
            &dialog, &QDialog::finished, this, [&] { overlayHiddenAtFinish = !shown.isVisible(); },
            Qt::DirectConnection);
        bool overlayShownWhileRunning = false;
        QTimer::singleShot(0, &dialog, [&] {
            overlayShownWhileRunning = shown.isVisible();
            SaveSettledScreenshot(&dialog, "prompt-over-backdrop.png", -1);
            dialog.done(7);
        });
        // The 7 stands for an arbitrary code, neither Accepted nor Rejected, and must come back
        // from ExecDialog unchanged.
        QCOMPARE(shown.ExecDialog(), 7);
        QVERIFY(overlayShownWhileRunning);
        QVERIFY(overlayHiddenAtFinish);
    }

    void backdropTakesARoundedOwnersShape()
    {
        // A rounded, translucent owner: its transparent corners stay clear.
        BaseDialog owner(10.0, 10.0);
        owner.setFixedSize(373, 200);
        owner.move(300, 300);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner, int(testsupport::kPatience.count())));
        QDialog child;
        child.setFixedSize(100, 50);
        // The shape is ready as soon as the overlay is constructed; neither the overlay nor the
        // child needs to be shown.
        const DarkOverlay rounded(&owner, &child);
        const QRegion shape = rounded.mask();
        for (QPoint corner : {QPoint(0, 0), QPoint(372, 0), QPoint(0, 199), QPoint(372, 199)})
            QVERIFY2(!shape.contains(corner), qPrintable(QString("%1,%2").arg(corner.x()).arg(corner.y())));
        // Ten pixels along an edge the rounding has ended, so these points must be covered. On the
        // bottom row, counting back from the right corner, that is 372 - 10 = 362.
        for (QPoint inside : {QPoint(10, 0), QPoint(0, 10), QPoint(186, 100), QPoint(362, 199)})
            QVERIFY2(shape.contains(inside), qPrintable(QString("%1,%2").arg(inside.x()).arg(inside.y())));

        // An opaque owner (the main window) is covered whole.
        const DarkOverlay square(m_owner.get(), &child);
        // For Qt an empty mask means that none is set, so the whole window is drawn.
        QVERIFY(square.mask().isEmpty());
    }

    void overlayWithoutOwnerCentresOnTheScreen()
    {
        // Before the main window exists (or after it has gone) there is no
        // owner: the dialog still runs, centred on the screen, without a backdrop.
        BaseDialog dialog(3.0, 3.0);
        bool accepted = false;
        dialog.DesignedPromptUI("No owner", &accepted, true, 2);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Passes a null owner, which the overlay has to accept.
        RunOver(nullptr, dialog, [&] {
            QCOMPARE(dialog.geometry().center(), screen.center());
            // RunOver creates an overlay in this case too, so the check is that no overlay is
            // visible, not that none exists.
            for (QWidget* window : QApplication::topLevelWidgets())
                QVERIFY(!dynamic_cast<DarkOverlay*>(window) || !window->isVisible());
            Click(Button(dialog, "OK"));
        });
        QVERIFY(accepted);
    }

    // Each TxtPicBtn wraps a push button, a label and a line. The group manages the inner push
    // buttons, and a change of their state must show in the style sheets of the parts around them.
    void pictureButtonsInAGroup()
    {
        QWidget column;
        auto* layout = new QVBoxLayout(&column);
        QButtonGroup group;
        group.setExclusive(true);
        QList<TxtPicBtn*> buttons;
        for (const char* caption : {"VideoPreview", "DeviceManage"}) {
            auto* button = new TxtPicBtn(&column);
            button->label->setText(caption);
            // Plain file names: the style sheets checked below show that the button itself adds
            // the ":/imgs/" prefix.
            button->uncheckedPicture = "video_pre_grey.png";
            button->checkedPicture = "video_pre.png";
            group.addButton(button->pushButton);
            layout->addWidget(button);
            buttons << button;
        }
        buttons[0]->pushButton->setChecked(true);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column, int(testsupport::kPatience.count())));
        QVERIFY(buttons[0]->pushButton->styleSheet().contains("image:url(:/imgs/video_pre.png)"));
        QCOMPARE(buttons[0]->label->styleSheet(), QString("color:rgba(70,188,213,255);"));

        // The clicks go to the label, not to the push button, because a left click on the caption
        // has to select the entry as well. A right click must change nothing.
        QTest::mouseClick(buttons[1]->label, Qt::RightButton);
        QVERIFY(!buttons[1]->pushButton->isChecked());
        QTest::mouseClick(buttons[1]->label, Qt::LeftButton);
        QVERIFY(buttons[1]->pushButton->isChecked());
        QVERIFY(!buttons[0]->pushButton->isChecked());
        QVERIFY(buttons[0]->pushButton->styleSheet().contains("image:url(:/imgs/video_pre_grey.png)"));
        QCOMPARE(buttons[0]->line->styleSheet(), QString("color:rgba(255,255,255,255);"));
        // In an exclusive group, clicking the checked entry again must not uncheck it, or no entry
        // would be selected.
        QTest::mouseClick(buttons[1]->label, Qt::LeftButton);
        QVERIFY(buttons[1]->pushButton->isChecked());
    }

    void sliderPageToleratesNoPagesAndBadIndices()
    {
        // Shown and resized before any page exists: nothing to divide by.
        SliderPage empty;
        empty.SetupPanelUi();
        empty.show();
        QVERIFY(QTest::qWaitForWindowExposed(&empty, int(testsupport::kPatience.count())));
        empty.resize(500, 400);
        // With no pages even index 0 is out of range. The call must do nothing, and the current
        // index still reads 0.
        empty.SlideTo(0);
        QCOMPARE(empty.CurrentIndex(), 0);

        // The main window's side panel: three tabs, two pages.
        SliderPage panel;
        panel.SetupPanelUi();
        panel.AddPage(new QLabel("devices"), new QPushButton("a"));
        panel.AddPage(new QLabel("groups"), new QPushButton("b"));
        // A tab without a page adds a button but leaves the page count at 2, so the number of tabs
        // says nothing about which indices are valid.
        panel.AddPage(nullptr, new QPushButton("switch"));
        QCOMPARE(panel.PageCount(), 2);
        panel.resize(280, 410);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel, int(testsupport::kPatience.count())));
        const QPoint strip = panel.ContentStrip()->pos();
        // One index below the range, one just past the last page, which is also the position of
        // the tab without a page, and one far beyond. None may move the strip or start the
        // animation.
        for (int index : {-1, 2, 99}) {
            panel.SlideTo(index);
            QCOMPARE(panel.CurrentIndex(), 0);
            QCOMPARE(panel.Animation()->state(), QAbstractAnimation::Stopped);
        }
        QCOMPARE(panel.ContentStrip()->pos(), strip);
        // Attached after the refused calls and before the real slide, so the signal it waits for
        // can only come from that slide.
        QSignalSpy finished(panel.Animation(), &QAbstractAnimation::finished);
        panel.SlideTo(1);
        QVERIFY(finished.wait(int(kPatience.count())));
        // The strip moves left by one viewport width per page, so page 1 is in view at minus one
        // width.
        QCOMPARE(panel.ContentStrip()->x(), -panel.Viewport()->width());
    }

    void sliderPageSlides_data()
    {
        QTest::addColumn<bool>("panel");
        QTest::addColumn<bool>("tabs");
        QTest::newRow("login form with tabs") << false << true;
        QTest::newRow("panel form with tabs") << true << true;
        QTest::newRow("login form without tabs") << false << false;
    }
    void sliderPageSlides()
    {
        QFETCH(bool, panel);
        QFETCH(bool, tabs);
        SliderPage slider;
        panel ? slider.SetupPanelUi() : slider.SetupLoginUi();
        QList<QPushButton*> tabButtons;
        for (int i = 0; i < 3; ++i) {
            auto* page = new QLabel(QString("page %1").arg(i));
            // A null tab is the counterpart of a null page: the page counts, but no button stands
            // for it.
            QPushButton* tab = tabs ? new QPushButton(QString("tab %1").arg(i)) : nullptr;
            tabButtons << tab;
            slider.AddPage(page, tab);
        }
        QCOMPARE(slider.PageCount(), 3);
        slider.resize(600, 548);
        slider.show();
        QVERIFY(QTest::qWaitForWindowExposed(&slider, int(testsupport::kPatience.count())));
        const QSize shown = slider.size();
        // Only the page in view is shown: the others would take the focus.
        auto shownPages = [&] {
            QList<int> pages;
            for (int i = 0; i < 3; ++i)
                if (slider.ContentStrip()->layout()->itemAt(i)->widget()->isVisible())
                    pages << i;
            return pages;
        };
        QCOMPARE(shownPages(), QList<int>{0});

        QSignalSpy finished(slider.Animation(), &QAbstractAnimation::finished);
        // The next check runs before the event loop does, so SlideTo itself must have shown the
        // pages on the way, not a later animation step.
        slider.SlideTo(2);
        // On the way, the strip passes page 1.
        QCOMPARE(shownPages(), (QList<int>{0, 1, 2}));
        QVERIFY(finished.wait(int(kPatience.count())));
        QCOMPARE(shownPages(), QList<int>{2});
        // Kept from before the resize, so that the wait further down can tell when the new layout
        // has taken effect.
        const int viewport = slider.Viewport()->width();
        QCOMPARE(slider.ContentStrip()->x(), -2 * viewport);
        QFrame* indicator = slider.Indicator();
        if (tabs) {
            const int tabCentre = tabButtons[2]->geometry().center().x();
            // One pixel of tolerance, because the centre of a rectangle with integer coordinates
            // is rounded.
            QVERIFY(qAbs(indicator->geometry().center().x() - tabCentre) <= 1);
        } else {
            // Without tabs there is no button to line up with, so the indicator moves by its own
            // width per page: two widths for page 2.
            QCOMPARE(indicator->x(), 2 * indicator->width());
        }

        // A resize keeps the third page in view and the indicator over the last third.
        slider.resize(800, 600);
        QVERIFY(WaitFor([&] { return slider.Viewport()->width() != viewport; }));
        // With a viewport of width w, the strip is 3w wide and sits at -2w. Both must follow the
        // new w, or the view would end up between two pages.
        QCOMPARE(slider.ContentStrip()->x(), -2 * slider.Viewport()->width());
        QCOMPARE(slider.ContentStrip()->width(), 3 * slider.Viewport()->width());
        // Integer division: a track 800 wide gives a third of 266, and the indicator then starts
        // at 532.
        const int third = slider.IndicatorTrack()->width() / 3;
        QCOMPARE(indicator->x(), 2 * third);
        // The contents must not force the slider wider than it was asked to be, either at first or
        // after the resize.
        QVERIFY(slider.size().width() <= 800 && shown.width() <= 600);
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Declared after the application object and so destroyed before it, which also destroys the
    // owner window while QApplication still exists, as Qt requires of widgets.
    DialogsTest test;
    // Returns the number of failed checks, so the process exits with 0 only when the tests pass.
    // The arguments are passed on so that single tests can be picked by name.
    return QTest::qExec(&test, argc, argv);
}
#include "test_dialogs.moc"
