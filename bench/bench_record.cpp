// Measures what one file's record costs in memory while the cache holds it: records made as
// the loading thread makes them (each text a fresh string, as read from a row) and stored in
// the file cache, the heap in use after less before, per record. The records are linked files
// of a large database: "part-NNN/doc NNNNNNN.ext" below the linked folder, a seven-letter id
// code, no description.
//
// Usage:
//   bench_record [RECORDS] [FILES_PER_FOLDER]   (default 1000000 records, 100000 a folder)

#include <QCoreApplication>
#include <QSharedPointer>
#include <QString>
#include <cstdio>
#include <malloc.h>

#include "files/file.h"
#include "files/filecache.h"

namespace {

long heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return long(info.uordblks + info.hblkhd);
}

// A fresh copy of a text, as a statement's column gives it.
QString fresh(const QString& text)
{
    return QString(text.constData(), text.size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int records = args.size() > 1 ? args.at(1).toInt() : 1000000;
    const int perFolder = args.size() > 2 ? qMax(1, args.at(2).toInt()) : 100000;
    if (records <= 0) {
        std::fprintf(stderr, "usage: bench_record [RECORDS] [FILES_PER_FOLDER]\n");
        return 2;
    }
    static const char* const extensions[] = {"pdf", "jpg", "docx", "txt", "zip", "png", "xls", "mp3"};
    const QString base = QStringLiteral("/work/benchdb/");
    const QString empty = QString(QLatin1String(""));

    const long before = heapBytes();
    for (int i = 1; i <= records; ++i) {
        const QString name = QStringLiteral("doc %1.%2")
                                 .arg(i, 7, 10, QLatin1Char('0'))
                                 .arg(QLatin1String(extensions[i % 8]));
        const QString relative =
            QStringLiteral("files-1m.linked/part-%1/").arg(i / perFolder, 3, 10, QLatin1Char('0')) + name;
        const QString idCode = QString::number(i, 36).rightJustified(7, QLatin1Char('0'));
        const QSharedPointer<File> record = QSharedPointer<File>::create(
            id(i), quint64(1000 + i), quint32(1700000000 + i), quint32(1600000000 + i), quint64(i % 7 + 1),
            i % 10 == 0, fresh(name), fresh(empty), fresh(idCode), fresh(base + relative), fresh(relative));
        FileCache::insertIfAbsent(id(i), record);
    }
    const long kept = heapBytes() - before;

    std::printf("sizeof(File) %d bytes\n", int(sizeof(File)));
    std::printf("%d records (%d a folder): %.1f MB kept, %.1f bytes a record\n", records, perFolder,
                double(kept) / (1024.0 * 1024.0), double(kept) / records);
    const File* sample = FileCache::fileAt(5001);
    if (sample)
        std::printf("record 5001: %s | %s | %s\n", qPrintable(sample->data(File::NameKind).toString()),
                    qPrintable(sample->data(File::AbsolutePathKind).toString()),
                    qPrintable(sample->data(File::IdCodeKind).toString()));
    FileCache::clear();
    return 0;
}
