/*
 * Checks a queue that runs prompts one after another from the event loop, never inside the call
 * that posts them. Each test puts a PromptQueue in front of ModalPrompts, which records what is
 * shown and spins a nested event loop as a modal box would, so the queue is tried while a prompt
 * is still open. An entry counts in waiting() until it starts and in showing() while it runs, so a
 * test that wants the queue idle waits for both.
 */
#include "base/appshell.h"
#include "base/promptqueue.h"
#include "base/userprompts.h"
#include "support/testenv.h"

#include <QEventLoop>
#include <QtTest>

#include <functional>

using namespace kelvora;

namespace {
// Prompts that, like a modal box, run an event loop until answered.
class ModalPrompts : public UserPrompts
{
public:
    QStringList shown;
    bool dialogVisible = false;
    // Runs after the text is recorded and before the nested loop, so whatever it posts is
    // delivered while the box still counts as open.
    std::function<void(const QString &)> whileOpen;

    void information(const QString &text) override
    {
        shown << text;
        if (whileOpen)
            whileOpen(text);
        spin();
    }
    bool question(const QString &, const QString &) override { return true; }
    bool deviceDialogVisible() const override { return dialogVisible; }
    void showConfigDialog(qint64 preselect) override { shown << QString::number(preselect); }

    // One pass of a nested event loop: everything posted so far is delivered.
    static void spin()
    {
        QEventLoop loop;
        // Queued behind the events already posted, so those are handled first. A direct quit()
        // before exec() would have no effect, and the loop would not end.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        loop.exec();
    }
};
} // namespace

class TestPromptQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void promptsRunAfterTheCallerOneAtATimeInOrder()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        ModalPrompts prompts;
        PromptQueue queue(shell, prompts);
        QStringList order;
        // A posts C while it runs, but B is already waiting, so C comes last. The two spins would
        // let B start inside A if the queue did not hold it back; "A ends" must come before "B".
        queue.post([&](UserPrompts &) {
            order << "A begins";
            // A prompt queued while another is open waits for it.
            queue.post([&](UserPrompts &) { order << "C"; });
            ModalPrompts::spin();
            ModalPrompts::spin();
            order << "A ends";
        });
        queue.information("B");
        prompts.whileOpen = [&](const QString &t) { order << t; };
        QVERIFY(order.isEmpty());
        QCOMPARE(queue.waiting(), 2);

        // An empty queue is not enough: the last prompt has left it but may still be open, hence
        // the second wait.
        QTRY_COMPARE(queue.waiting(), 0);
        QTRY_VERIFY(!queue.showing());
        QCOMPARE(order, (QStringList{"A begins", "A ends", "B", "C"}));
    }

    void repeatedInformationIsShownOnce()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        ModalPrompts prompts;
        PromptQueue queue(shell, prompts);
        // Four calls leave two entries, "full" and "other". While "full" is open its repeat is
        // dropped and "third" is added, which gives the three texts expected below.
        queue.information("full");
        queue.information("full");
        queue.information("other");
        queue.information("full");
        // The same text while its box is open is not queued again; another is.
        prompts.whileOpen = [&](const QString &t) {
            if (t == "full") {
                queue.information("full");
                queue.information("third");
            }
        };
        QTRY_VERIFY(queue.waiting() == 0 && !queue.showing());
        QCOMPARE(prompts.shown, (QStringList{"full", "other", "third"}));
    }

    void waitingBoxesAreBounded()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        ModalPrompts prompts;
        PromptQueue queue(shell, prompts);
        for (int i = 0; i < PromptQueue::kMaxWaiting + 5; ++i)
            queue.information(QString::number(i));
        // Dialogs are never dropped.
        queue.post([](UserPrompts &p) { p.showConfigDialog(7); }, true);
        QCOMPARE(queue.waiting(), PromptQueue::kMaxWaiting + 1);
        // The texts run from 0 to kMaxWaiting + 4, so this is the last one posted and it must be
        // named in the log.
        QVERIFY(te.readFile("KVRLog.txt").contains("not shown: " + QByteArray::number(PromptQueue::kMaxWaiting + 4)));
        QTRY_VERIFY(queue.waiting() == 0 && !queue.showing());
        QCOMPARE(prompts.shown.size(), PromptQueue::kMaxWaiting + 1);
        QCOMPARE(prompts.shown.last(), QString("7"));
    }

    void aQueuedDeviceDialogCountsAsVisible()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        ModalPrompts prompts;
        PromptQueue queue(shell, prompts);
        QVERIFY(!queue.deviceDialogVisible());
        prompts.dialogVisible = true; // opened by the user
        QVERIFY(queue.deviceDialogVisible());
        prompts.dialogVisible = false;

        bool visibleWhileShown = false;
        // The dialog must count as visible while it waits, while it runs and not afterwards; the
        // job itself records the middle case.
        queue.post([&](UserPrompts &) { visibleWhileShown = queue.deviceDialogVisible(); }, true);
        queue.information("box");
        QVERIFY(queue.deviceDialogVisible());
        QTRY_VERIFY(queue.waiting() == 0 && !queue.showing());
        QVERIFY(visibleWhileShown);
        QVERIFY(!queue.deviceDialogVisible());

        // Through the prompts interface: the dialog is queued as well.
        UserPrompts &asPrompts = queue;
        asPrompts.showConfigDialog(0x42);
        QVERIFY(asPrompts.deviceDialogVisible());
        QCOMPARE(prompts.shown, QStringList{"box"});
        QTRY_VERIFY(!asPrompts.deviceDialogVisible());
        // The dialog's argument 0x42 is recorded in decimal, as 66.
        QCOMPARE(prompts.shown, (QStringList{"box", "66"}));
    }

    void closedAtShutdown()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        ModalPrompts prompts;
        PromptQueue queue(shell, prompts);
        queue.information("late");
        queue.post([](UserPrompts &p) { p.showConfigDialog(1); }, true);
        // Discards the two waiting entries, which the log counts. The two posted afterwards are
        // refused, so the count stays at 2.
        queue.close();
        QVERIFY(!queue.deviceDialogVisible());
        queue.information("later");
        queue.showConfigDialog(2);
        QCOMPARE(queue.waiting(), 0);
        // Gives any call the queue had already scheduled the chance to run, so the empty list
        // below means something.
        QCoreApplication::processEvents();
        QVERIFY(prompts.shown.isEmpty());
        QVERIFY(te.readFile("KVRLog.txt").contains("2 messages or dialogs not shown at shutdown"));
    }

    void nothingRunsAfterTheQueueIsGone()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        ModalPrompts prompts;
        bool ran = false;
        {
            PromptQueue queue(shell, prompts);
            queue.post([&](UserPrompts &) { ran = true; });
        }
        QCoreApplication::processEvents();
        QVERIFY(!ran);

        // Torn down while a dialog was open: the queue must not touch itself
        // when the dialog returns.
        auto *queue = new PromptQueue(shell, prompts);
        // The job deletes the queue that is running it. The null pointer then tells the test that
        // the job has run, and "never", still waiting at that moment, must disappear with the
        // queue.
        queue->post([&](UserPrompts &) {
            delete queue;
            queue = nullptr;
        });
        queue->information("never");
        QTRY_VERIFY(queue == nullptr);
        QCoreApplication::processEvents();
        QVERIFY(prompts.shown.isEmpty());
    }
};

// No widget is created here, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestPromptQueue)
#include "tst_promptqueue.moc"
