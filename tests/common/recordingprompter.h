#pragma once

#include <QMutex>
#include <QQueue>
#include <QStringList>
#include <functional>

#include "platform/prompter.h"

// A prompter for tests: records every box instead of showing it and answers with queued
// answers (Ok, or the first button, when none is queued). Installs itself while it lives.
class RecordingPrompter : public Prompter
{
public:
    struct Shown {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QStringList buttons;
    };

    RecordingPrompter() { previous = Prompter::setInstance(this); }
    ~RecordingPrompter() override { Prompter::setInstance(previous); }

    QMessageBox::StandardButton message(QMessageBox::Icon icon, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton,
                                        QWidget*) override
    {
        QMutexLocker lock(&mutex);
        shown.append({icon, title, text, {}});
        return standardAnswers.isEmpty() ? QMessageBox::Ok : standardAnswers.dequeue();
    }

    int choice(QMessageBox::Icon icon, const QString& title, const QString& text, const QStringList& buttonTexts,
               int, QWidget*) override
    {
        QMutexLocker lock(&mutex);
        shown.append({icon, title, text, buttonTexts});
        return choiceAnswers.isEmpty() ? 0 : choiceAnswers.dequeue();
    }

    // Save dialogs are answered by saveAnswer (cancelled while it is unset) and are not
    // recorded among the boxes.
    QString saveFileName(QWidget*, const QString& caption, const QString& folder, const QString& filter) override
    {
        return saveAnswer ? saveAnswer(caption, folder, filter) : QString();
    }

    int count() const
    {
        QMutexLocker lock(&mutex);
        return shown.size();
    }
    QList<Shown> all() const
    {
        QMutexLocker lock(&mutex);
        return shown;
    }
    void clear()
    {
        QMutexLocker lock(&mutex);
        shown.clear();
    }

    QQueue<QMessageBox::StandardButton> standardAnswers;
    QQueue<int> choiceAnswers;
    // caption, folder, filter -> the chosen path.
    std::function<QString(const QString&, const QString&, const QString&)> saveAnswer;

private:
    mutable QMutex mutex;
    QList<Shown> shown;
    Prompter* previous = nullptr;
};
