#pragma once

#include <QDialog>
#include <QHash>
#include <QString>
#include <QVariant>

#include "platform/settingskeys.h"

class QCheckBox;
class QPushButton;
class QRadioButton;
class QSpinBox;
class UpdateHandler;

// The one place where the user changes the program's options. Every option is read from
// the settings store when the dialog is built and written back on Ok.
class PreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    // One preference key with its default and, for numbers, its range.
    struct Key {
        QString key;
        QVariant defaultValue;
        int minimum = 0;
        int maximum = 0;
    };
    // The preference keys of the program, in the order in which Ok writes them.
    static const QList<Key>& keys();

    explicit PreferencesDialog(QWidget* parent);
    ~PreferencesDialog() override;

    // The control of a key (a check box, a radio button or a spin box).
    QWidget* control(const QString& key) const { return controls.value(key); }
    QRadioButton* alphabeticalOrder = nullptr;
    QRadioButton* manualOrder = nullptr;
    // "Test" on the Misc page: asks the maker's server for its version and tells the result.
    QPushButton* testButton = nullptr;

signals:
    void autoLinkContinuously(bool continuously);
    void nodesSortTypeChanged(SettingsKeys::NodeSortingType type);

public slots:
    void accept() override;

private slots:
    void checkConnection();
    void checkingSucceeded(bool ok);
    void duplicateManagementToggled(bool on);
    void listDuplicatesToggled(bool on);
    void autoLinkContinuouslyChanged();

private:
    QCheckBox* check(const QString& key, const QString& text);
    QRadioButton* radio(const QString& key, const QString& text);
    QSpinBox* spin(const QString& key, const QString& suffix = QString());
    static Key keyInfo(const QString& key);

    QHash<QString, QWidget*> controls;
    bool autoLinkModeChanged = false;
    // Used by the "Test" button only.
    UpdateHandler* updateHandler = nullptr;
};
