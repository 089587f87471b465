/*
 * Shows a small form for server connection details and repeats it until the answer is usable or
 * the user cancels. The dialog works on variables owned by its caller: the constructor fills the
 * fields from them, and accepting writes the fields back. The prompting loop owns those variables,
 * so what was typed in one round fills the form in the next.
 */
#include "app/databaseconnectdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QVBoxLayout>

#include "platform/prompter.h"

DatabaseConnectDialog::DatabaseConnectDialog(QString* host, int* port, QString* databaseName, QString* userName,
                                             QString* password)
    : QDialog(nullptr), host(host), port(port), databaseName(databaseName), userName(userName), password(password)
{
    setObjectName(QStringLiteral("DatabaseConnectDialog"));
    setWindowTitle(tr("Connect to Database"));
    resize(375, 233);
    QVBoxLayout* verticalLayout = new QVBoxLayout(this);
    QGridLayout* grid = new QGridLayout;
    // The edit is taken by reference to the pointer, so each call sets the member passed to it;
    // the members hold no valid pointer before their row is added.
    auto addRow = [&](int row, const QString& label, QLineEdit*& edit, const char* name) {
        edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        grid->addWidget(new QLabel(label, this), row, 0);
        grid->addWidget(edit, row, 1);
    };
    addRow(0, tr("Host Name"), hostNameLineEdit, "hostNameLineEdit");
    addRow(1, tr("Database Name"), databaseNameLineEdit, "databaseNameLineEdit");
    addRow(2, tr("Port"), portLineEdit, "portLineEdit");
    addRow(3, tr("User Name"), userNameLineEdit, "userNameLineEdit");
    addRow(4, tr("Password"), passwordLineEdit, "passwordLineEdit");
    passwordLineEdit->setEchoMode(QLineEdit::Password);
    verticalLayout->addLayout(grid);
    verticalLayout->addWidget(new QLabel(tr("Status:"), this));
    QDialogButtonBox* buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setTabOrder(hostNameLineEdit, databaseNameLineEdit);
    setTabOrder(databaseNameLineEdit, portLineEdit);
    setTabOrder(portLineEdit, userNameLineEdit);
    setTabOrder(userNameLineEdit, passwordLineEdit);

    hostNameLineEdit->setText(*host);
    hostNameLineEdit->setFocus();
    portLineEdit->setText(QString::number(*port));
    databaseNameLineEdit->setText(*databaseName);
    userNameLineEdit->setText(*userName);
    // Values are copied back only on acceptance, before exec() returns; a cancelled dialog leaves
    // the caller's variables untouched. The five pointers must therefore outlive the dialog.
    connect(this, &QDialog::accepted, this, &DatabaseConnectDialog::takeTextValues);
}

// Port text that is not a number becomes 0 ("54x" gives 0), which the prompting loop rejects as
// incomplete.
void DatabaseConnectDialog::takeTextValues()
{
    *host = hostNameLineEdit->text();
    *port = portLineEdit->text().toInt();
    *databaseName = databaseNameLineEdit->text();
    *userName = userNameLineEdit->text();
    *password = passwordLineEdit->text();
}

DBDetails DatabaseConnectDialog::promptForDBDetails(const DBDetails& initial, const Runner& runDialog)
{
    QString host, databaseName, userName, password;
    int port = 0;
    // Null details mean no starting point, so the stored last connection fills the form, with port
    // 5432 if none is stored. A password in the given details is not carried over.
    if (initial.isNull) {
        QSettings settings;
        host = settings.value(QStringLiteral("MainWindow/lastHostname"), QString()).toString();
        port = settings.value(QStringLiteral("MainWindow/lastPort"), 5432).toInt();
        databaseName = settings.value(QStringLiteral("MainWindow/lastDatabaseName"), QString()).toString();
        userName = settings.value(QStringLiteral("MainWindow/lastRoleName"), QString()).toString();
    } else {
        host = initial.host;
        port = initial.port;
        databaseName = initial.databaseName;
        userName = initial.userName;
    }
    for (;;) {
        password.clear();
        bool accepted = false;
        {
            // The inner block destroys the dialog before any warning appears.
            DatabaseConnectDialog dialog(&host, &port, &databaseName, &userName, &password);
            // A runner must accept the dialog itself: returning true alone copies no fields.
            accepted = runDialog ? runDialog(&dialog) : dialog.exec() == QDialog::Accepted;
        }
        if (!accepted)
            return DBDetails();
        // An empty password is let through, since a server may not ask for one.
        if (!host.isEmpty() && !databaseName.isEmpty() && !userName.isEmpty() && port != 0)
            return DBDetails(host, port, databaseName, userName, password);
        Prompter::instance()->warning(tr("Invalid database details"), tr("Provided database details were invalid."));
    }
}
