#pragma once

#include "files/exportoptions.h"

// Options dialogs of the exports for tests: installed while the object lives, each answers
// `accept`, counts how often it was asked and, when accepted, sets an option as a dialog would.
struct RecordingExportOptions : ExportOptions {
    bool accept = true;
    int fileAsked = 0;
    int tagAsked = 0;

    RecordingExportOptions() { ExportOptions::install(this); }
    ~RecordingExportOptions() override { ExportOptions::install(nullptr); }
    bool fileOptions(QWidget*, FileExportRequest* request) override
    {
        ++fileAsked;
        if (accept)
            request->fileTags = true;
        return accept;
    }
    bool tagOptions(QWidget*, FileExportRequest* request) override
    {
        ++tagAsked;
        if (accept)
            request->tagGroups = true;
        return accept;
    }
};
