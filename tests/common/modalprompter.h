#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "recordingprompter.h"

// A recording prompter whose boxes behave as the real ones do while they are open: a modal
// window takes the activation and the keyboard focus, and its own event loop runs (posted
// events, deferred deletions) until the box is answered; then the window that was active
// before gets the activation back. Code that shows a box at a moment when that is not safe
// (an item view's editor in the middle of its commit) fails under it as it does for a user.
class ModalPrompter : public RecordingPrompter
{
public:
    // Runs while a box is open: the rest of the program working meanwhile (a reload, a
    // change of rows), as queued work does under a real box.
    std::function<void()> whileShown;

    QMessageBox::StandardButton message(QMessageBox::Icon icon, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton, QWidget* parent) override
    {
        const QMessageBox::StandardButton answer =
            RecordingPrompter::message(icon, title, text, buttons, defaultButton, parent);
        runLikeABox();
        return answer;
    }

    int choice(QMessageBox::Icon icon, const QString& title, const QString& text, const QStringList& buttonTexts,
               int defaultIndex, QWidget* parent) override
    {
        const int answer = RecordingPrompter::choice(icon, title, text, buttonTexts, defaultIndex, parent);
        runLikeABox();
        return answer;
    }

private:
    void runLikeABox()
    {
        const QPointer<QWidget> before = QApplication::activeWindow();
        QWidget box;
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowTitle(QStringLiteral("box"));
        box.resize(160, 60);
        box.show();
        box.activateWindow();
        // The box's own event loop: the loss of focus is told, queued calls run and objects
        // deleted later go now.
        (void)QTest::qWaitForWindowActive(&box);
        spinOnce();
        if (whileShown)
            whileShown();
        spinOnce();
        box.close();
        if (before) {
            before->activateWindow();
            (void)QTest::qWaitForWindowActive(before);
        }
    }

    static void spinOnce()
    {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
