#pragma once

#include <QDialog>

class Database;
class QCheckBox;
struct ExportInfo;

// "Export Options": which metadata an export of files carries along.
class FileExportDialog : public QDialog
{
    Q_OBJECT
public:
    FileExportDialog(QWidget* parent, ExportInfo* request);

    // Runs the dialog modally; the request, completed, when accepted, else null (the request
    // unchanged).
    static ExportInfo* getOptions(QWidget* parent, ExportInfo* request, Database* database = nullptr);

    QCheckBox* relationshipsBox() const { return relationships; }
    QCheckBox* groupsBox() const { return groups; }
    QCheckBox* descriptionsBox() const { return descriptions; }

public slots:
    void accept() override;
    void reject() override;

private:
    ExportInfo* request;
    QCheckBox* relationships;
    QCheckBox* groups;
    QCheckBox* descriptions;
};
