#pragma once

#include <QObject>

#include "files/exportoptions.h"

class MiscOperationThread;

// Joins the export commands of the views to the export side: it is the views' options dialogs
// ("Export Options", "Export Tags") and hands each completed request to the background
// operation thread, which runs it and owns it from then on.
class ExportStarter : public QObject, public ExportOptions
{
    Q_OBJECT
public:
    ExportStarter(MiscOperationThread* thread, QObject* parent = nullptr);

    bool fileOptions(QWidget* parent, FileExportRequest* request) override;
    bool tagOptions(QWidget* parent, FileExportRequest* request) override;

public slots:
    // Starts the export, unless another operation is running (then nothing is exported).
    void startExport(const FileExportRequest& request);

private:
    MiscOperationThread* thread;
};
