/*
 * Builds a small fixed-size white box with an animation above a line of text; the constructor does
 * all the work, and the animation advances only while the event loop runs.
 */
#include "fileops/progressdialog.h"

#include <QLabel>
#include <QMovie>
#include <QVBoxLayout>

ProgressDialog::ProgressDialog(QWidget* parent) : QDialog(parent, Qt::CustomizeWindowHint), ui(new Form)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ProgressDialog"));
    ui->verticalLayout = new QVBoxLayout(this);
    ui->verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    ui->verticalLayout->setSpacing(15);
    const QMargins m = ui->verticalLayout->contentsMargins();
    // With the fixed width of 160, side margins of 43 leave 160 - 2 * 43 = 74 pixels for the
    // content.
    ui->verticalLayout->setContentsMargins(43, m.top(), 43, m.bottom());
    ui->progressLabel = new QLabel(this);
    ui->progressLabel->setObjectName(QStringLiteral("progressLabel"));
    ui->label_2 = new QLabel(tr("Locating files..."), this);
    ui->label_2->setObjectName(QStringLiteral("label_2"));
    QFont font = ui->label_2->font();
    font.setPointSize(8);
    ui->label_2->setFont(font);
    ui->label_2->setAlignment(Qt::AlignCenter);
    ui->verticalLayout->addWidget(ui->progressLabel, 2);
    ui->verticalLayout->addWidget(ui->label_2, 1);
    auto* movie = new QMovie(QStringLiteral(":/icons/progress.gif"), QByteArray(), this);
    ui->progressLabel->setMovie(movie);
    movie->start();
    setStyleSheet(QStringLiteral("background-color: rgb(255,255,255);"));
    setFixedSize(160, 130);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QString());
}

ProgressDialog::~ProgressDialog()
{
    // Frees only the struct of pointers; the layout, labels and movie are children of the dialog
    // and go with it.
    delete ui;
}
