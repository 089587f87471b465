#pragma once

#include <QDialog>
#include <functional>

#include "database/dbdetails.h"

class QLineEdit;

// The small modal form that takes the connection details of a PostgreSQL server database.
class DatabaseConnectDialog : public QDialog
{
    Q_OBJECT
public:
    DatabaseConnectDialog(QString* host, int* port, QString* databaseName, QString* userName, QString* password);

    // Runs one dialog and tells whether it was accepted; empty: modally, as the user answers.
    using Runner = std::function<bool(DatabaseConnectDialog* dialog)>;
    // Runs the dialog until the details are complete or the user cancels (null details).
    static DBDetails promptForDBDetails(const DBDetails& initial, const Runner& runDialog = Runner());

    QLineEdit* hostNameLineEdit;
    QLineEdit* databaseNameLineEdit;
    QLineEdit* portLineEdit;
    QLineEdit* userNameLineEdit;
    QLineEdit* passwordLineEdit;

private slots:
    void takeTextValues();

private:
    QString* host;
    int* port;
    QString* databaseName;
    QString* userName;
    QString* password;
};
