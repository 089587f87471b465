#pragma once

#include <QDialog>

class Database;
class QCheckBox;
struct ExportInfo;

// "Export Tags": what an export of tags carries along.
class TagExportDialog : public QDialog
{
    Q_OBJECT
public:
    TagExportDialog(QWidget* parent, ExportInfo* request);

    // Runs the dialog modally; true when accepted (the request completed).
    static bool getOptions(QWidget* parent, ExportInfo* request, Database* database = nullptr);

    QCheckBox* groupsBox() const { return groups; }
    QCheckBox* nodesBox() const { return nodes; }
    QCheckBox* relationshipsBox() const { return relationships; }

public slots:
    void accept() override;

private:
    ExportInfo* request;
    QCheckBox* groups;
    QCheckBox* nodes;
    QCheckBox* relationships;
};
