#pragma once

#include <QObject>
#include <QPointer>

class QMessageBox;
class QTimer;

// Shows warnings that other objects send as signals: short notices in a box without
// buttons that hides itself after two seconds, and modal warning boxes.
class PopupMessager : public QObject
{
    Q_OBJECT
public:
    static constexpr int noticeMs = 2000;

    explicit PopupMessager(QObject* parent = nullptr);
    ~PopupMessager() override;

    // The box of the short notices (for the window and tests).
    QMessageBox* noticeBox() const { return box; }

public slots:
    // Shows title and text for two seconds; dropped while a notice is shown.
    void showTempWarning(QString title, QString text);
    // A modal warning box with the button Ok.
    void showWarning(QString title, QString text);
    void showBrowsingTreeDuplicated();

protected:
    // The notice box has no buttons, and a message box without an escape button refuses
    // to close: its close button hides it here.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMessageBox* box;
    // The timer of the notice on show; each notice has its own, so an earlier notice's
    // timer never hides a later one.
    QPointer<QTimer> noticeTimer;
};
