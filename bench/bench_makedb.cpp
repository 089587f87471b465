// Makes the large local databases that the speed benchmarks run on.
//
//   bench_makedb --files N [--links L] OUT.tov
//       N linked files with about L tag links each (default 10). The files are real and small
//       (each holds its own line of text, so no two are equal) in OUT.linked/part-000,
//       part-001 ... of 100,000 files each; every record carries the size and the modification
//       time of its file on disk, so an unchanged folder checks as unchanged. Tags 1, 2 and 3
//       are each on about 26.45% of the files, independently (the browsing node 1 > 2 > 3 holds
//       about 1.85% of the files), tag 10 + k is on every file of part k, and the other links go
//       to tags 21..2000, the low ones far more often. Node 4 (tag 10) is linked to the folder
//       part-000. A thousand stored thumbnails are shared by the pictures.
//
//   bench_makedb --internal MB OUT.tov
//       About MB megabytes of internal files, 1 MiB each with distinct contents, and a few
//       tags: the source of an import.
//
// The database is written as OUT.tov.making and renamed when complete; it is opened once by the
// program's database class (which adds what an open adds) and left checkpointed. An existing OUT
// is refused. Everything is deterministic: the same arguments make the same records and files.

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "adding/filewriter.h"
#include "benchsupport.h"
#include "database/database.h"

namespace {

const int filesPerPart = 100000;
const int tagCount = 2000;
const qint64 dayOne = 1400000000;

// A small deterministic generator (splitmix64), seeded per file.
struct Mix {
    quint64 state;
    explicit Mix(quint64 seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    quint64 next()
    {
        quint64 z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unit() { return double(next() >> 11) / double(1ull << 53); }
};

bool exec(QSqlQuery& q)
{
    if (!q.exec()) {
        std::fprintf(stderr, "statement failed: %s\n", qPrintable(q.lastError().text()));
        return false;
    }
    return true;
}

QString partFolder(const QString& linkedRoot, int part)
{
    return QStringLiteral("%1/part-%2").arg(linkedRoot).arg(part, 3, 10, QLatin1Char('0'));
}

QByteArray noise(qint64 n, quint64 seed)
{
    QByteArray bytes(int(n), Qt::Uninitialized);
    Mix mix(seed);
    for (qint64 i = 0; i + 8 <= n; i += 8) {
        const quint64 v = mix.next();
        memcpy(bytes.data() + i, &v, 8);
    }
    for (qint64 i = n - n % 8; i < n; ++i)
        bytes[int(i)] = char(mix.next());
    return bytes;
}

bool insertTags(QSqlDatabase& db, const std::function<QString(int)>& name, int count)
{
    QSqlQuery tags(db);
    tags.prepare(QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date, created_by) "
                                "VALUES (?, ?, '', ?, 'bench');"));
    bool ok = true;
    for (int t = 1; t <= count && ok; ++t) {
        tags.addBindValue(t);
        tags.addBindValue(name(t));
        tags.addBindValue(dayOne);
        ok = exec(tags);
    }
    return ok;
}

bool insertNode(QSqlDatabase& db, int node, int tag, int parent)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("INSERT INTO tb_nodes (node_id, tag_id, tr_options, inverted) VALUES (%1, %2, 1, 0);")
                      .arg(node)
                      .arg(tag))
        && q.exec(QStringLiteral("INSERT INTO tb_node_links (parent_id, child_id) VALUES (%1, %2);").arg(parent).arg(node));
}

QString tagName(int t)
{
    if (t <= 3)
        return QStringLiteral("common %1").arg(t);
    if (t > 10 && t <= 20)
        return QStringLiteral("folder part %1").arg(t - 11);
    return QStringLiteral("tag %1").arg(t);
}

bool makeLinked(QSqlDatabase& db, const QString& outPath, const QString& linkedRoot, int fileCount, int linksPerFile)
{
    bool ok = insertTags(db, tagName, tagCount);
    // The browsing nodes: 1 > 2 > 3 require the three common tags; 4 shows the first folder part.
    ok = ok && insertNode(db, 1, 1, 0) && insertNode(db, 2, 2, 1) && insertNode(db, 3, 3, 2) && insertNode(db, 4, 11, 0);
    {
        const QString folder = partFolder(linkedRoot, 0);
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO tb_autolinks (link_id, link_abs_path, link_rel_path) VALUES (?, ?, ?);"));
        q.addBindValue(QStringLiteral("{00000000-0000-4000-8000-000000000001}"));
        q.addBindValue(folder);
        q.addBindValue(QFileInfo(outPath).absoluteDir().relativeFilePath(folder));
        ok = ok && exec(q);
        ok = ok && q.exec(QStringLiteral("INSERT INTO tb_nodes_autolinks (link_id, node_id) VALUES "
                                         "('{00000000-0000-4000-8000-000000000001}', 4);"));
    }
    QSqlQuery thumbs(db);
    thumbs.prepare(QStringLiteral("INSERT INTO thumbnails (thumbnail_id, thumbnail) VALUES (?, ?);"));
    for (int t = 1; t <= 1000 && ok; ++t) {
        QImage image(128, 96, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((t * 37) % 360, 160, 220));
        for (int y = 40; y < 56; ++y)
            for (int x = 0; x < (t % 128); ++x)
                image.setPixel(x, y, qRgb(20, 20, 20));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        thumbs.addBindValue(t);
        thumbs.addBindValue(png);
        ok = exec(thumbs);
    }

    QSqlQuery files(db), paths(db), links(db);
    files.prepare(QStringLiteral(
        "INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, modification_date, "
        "id_code, load_id, storage_id, thumbnail_id, data_checksum, internal) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0);"));
    paths.prepare(QStringLiteral("INSERT INTO file_paths (path_id, path, rel_path) VALUES (?, ?, ?);"));
    links.prepare(QStringLiteral("INSERT INTO file_tag (file_id, tag_id) VALUES (?, ?);"));
    const QDir base = QFileInfo(outPath).absoluteDir();
    static const char* const kinds[] = {"jpg", "jpg", "jpg", "png", "pdf", "txt", "docx", "odt", "mp3", "zip"};
    QElapsedTimer progress;
    progress.start();
    for (int f = 1; f <= fileCount && ok; ++f) {
        const int part = (f - 1) / filesPerPart;
        if ((f - 1) % filesPerPart == 0)
            ok = QDir().mkpath(partFolder(linkedRoot, part));
        Mix mix{quint64(f)};
        const char* kind = kinds[mix.next() % 10];
        const bool picture = kind[0] == 'j' || (kind[0] == 'p' && kind[1] == 'n');
        const QString name = QStringLiteral("doc %1.%2").arg(f, 7, 10, QLatin1Char('0')).arg(QLatin1String(kind));
        const QString path = partFolder(linkedRoot, part) + QLatin1Char('/') + name;
        const QByteArray contents = QStringLiteral("Tovik bench file %1, %2\n").arg(f).arg(mix.next()).toUtf8();
        const qint64 modified = dayOne + qint64(mix.next() % 300000000);
        QFile file(path);
        // The contents are flushed first: a later write would set the time to now.
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.flush()
            || !file.setFileTime(QDateTime::fromSecsSinceEpoch(modified), QFileDevice::FileModificationTime)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return false;
        }
        file.close();
        paths.addBindValue(f);
        paths.addBindValue(path);
        paths.addBindValue(base.relativeFilePath(path));
        ok = exec(paths);
        files.addBindValue(f);
        files.addBindValue(name);
        files.addBindValue(f % 7 == 0 ? QStringLiteral("scanned on day %1").arg(f % 365) : QString(QLatin1String("")));
        files.addBindValue(qint64(contents.size()));
        files.addBindValue(dayOne + 300000000 + f);
        files.addBindValue(modified);
        files.addBindValue(QStringLiteral("%1").arg(f, 7, 36, QLatin1Char('0')));
        files.addBindValue(1 + (f - 1) / 1000);
        files.addBindValue(f);
        files.addBindValue(picture ? 1 + f % 1000 : 0);
        files.addBindValue(qint64(FileWriter::checksumOf(contents)));
        ok = ok && exec(files);
        // The tags of the file, each once, in increasing order.
        QVector<int> tags;
        for (int t = 1; t <= 3; ++t)
            if (mix.unit() < 0.2645)
                tags << t;
        tags << 11 + part % 10;
        while (tags.size() < linksPerFile) {
            // Low tags far more often than high ones.
            const double u = mix.unit();
            const int t = 21 + int(u * u * u * (tagCount - 20));
            if (!tags.contains(t))
                tags << t;
        }
        std::sort(tags.begin(), tags.end());
        for (int t : qAsConst(tags)) {
            links.addBindValue(f);
            links.addBindValue(t);
            ok = ok && exec(links);
        }
        if (f % 100000 == 0) {
            std::printf("  %d files, %lld s\n", f, progress.elapsed() / 1000);
            std::fflush(stdout);
        }
    }
    return ok;
}

bool makeInternal(QSqlDatabase& db, qint64 megabytes)
{
    const qint64 fileBytes = 1 << 20;
    const int fileCount = int(megabytes);
    bool ok = insertTags(db, [](int t) { return QStringLiteral("archive %1").arg(t); }, 20);
    ok = ok && insertNode(db, 1, 1, 0) && insertNode(db, 2, 2, 1);
    QSqlQuery file(db), block(db), info(db), tag(db);
    file.prepare(QStringLiteral(
        "INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, modification_date, "
        "id_code, load_id, storage_id, thumbnail_id, data_checksum, internal) VALUES (?, ?, '', ?, ?, ?, ?, 1, ?, 0, ?, 1);"));
    block.prepare(QStringLiteral("INSERT INTO storage (storage_id, data) VALUES (?, ?);"));
    info.prepare(QStringLiteral("INSERT INTO storage_info (storage_id, continue_id) VALUES (?, 0);"));
    tag.prepare(QStringLiteral("INSERT INTO file_tag (file_id, tag_id) VALUES (?, ?);"));
    for (int f = 1; f <= fileCount && ok; ++f) {
        const QByteArray bytes = noise(fileBytes, quint64(f));
        file.addBindValue(f);
        file.addBindValue(QStringLiteral("archive %1.bin").arg(f, 5, 10, QLatin1Char('0')));
        file.addBindValue(fileBytes);
        file.addBindValue(dayOne + f);
        file.addBindValue(dayOne - f);
        file.addBindValue(QStringLiteral("I%1").arg(f, 6, 10, QLatin1Char('0')));
        file.addBindValue(f);
        file.addBindValue(qint64(FileWriter::checksumOf(bytes)));
        block.addBindValue(f);
        block.addBindValue(bytes);
        info.addBindValue(f);
        ok = exec(file) && exec(block) && exec(info);
        const int first = 1 + f % 20;
        const int second = 1 + (f * 7 + 3) % 20;
        for (int t : {first, second}) {
            if (t == second && second == first)
                break;
            tag.addBindValue(f);
            tag.addBindValue(t);
            ok = ok && exec(tag);
        }
    }
    return ok;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_makedb --files N [--links L] OUT.tov\n"
                         "       bench_makedb --internal MB OUT.tov\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nqt.*=false"));
    const QStringList args = app.arguments();
    int files = 0;
    int links = 10;
    qint64 megabytes = 0;
    QString out;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--files") && i + 1 < args.size())
            files = args[++i].toInt();
        else if (args[i] == QLatin1String("--links") && i + 1 < args.size())
            links = args[++i].toInt();
        else if (args[i] == QLatin1String("--internal") && i + 1 < args.size())
            megabytes = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--help") || args[i] == QLatin1String("-h") || !out.isEmpty())
            return usage();
        else
            out = args[i];
    }
    if (out.isEmpty() || (files <= 0) == (megabytes <= 0) || links < 5 || links > 100)
        return usage();
    out = QFileInfo(out).absoluteFilePath();
    const QString making = out + QStringLiteral(".making");
    QString linkedRoot = out;
    if (linkedRoot.endsWith(QLatin1String(".tov")))
        linkedRoot.chop(4);
    linkedRoot += QStringLiteral(".linked");
    if (QFileInfo::exists(out) || (files > 0 && QFileInfo::exists(linkedRoot))) {
        std::fprintf(stderr, "%s or its linked folder exists already\n", qPrintable(out));
        return 1;
    }
    for (const QString& leftover : {making, making + QStringLiteral("-wal"), making + QStringLiteral("-shm")})
        QFile::remove(leftover);
    if (Database::createNewSQLiteDB(making) != Database::OpenSuccess) {
        std::fprintf(stderr, "could not create %s\n", qPrintable(making));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("makedb"));
        db.setDatabaseName(making);
        ok = db.open();
        QSqlQuery(db).exec(QStringLiteral("PRAGMA cache_size=-1000000;"));
        QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=OFF;"));
        QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=OFF;"));
        ok = ok && db.transaction();
        // The linked files are named after the finished database, which sits beside them.
        ok = ok && (files > 0 ? makeLinked(db, out, linkedRoot, files, links) : makeInternal(db, megabytes));
        ok = ok && db.commit();
        QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL;"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("makedb"));
    if (!ok) {
        std::fprintf(stderr, "could not fill %s\n", qPrintable(making));
        return 1;
    }
    std::printf("filled in %lld s\n", clock.elapsed() / 1000);
    {
        // One open by the program's own class, as a user's first open would do it.
        Database db;
        if (db.open(making) != Database::OpenSuccess || !checkpointed(db)) {
            std::fprintf(stderr, "the program could not open %s\n", qPrintable(making));
            return 1;
        }
        db.close();
    }
    for (const QString& side : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(making + side);
    if (!QFile::rename(making, out)) {
        std::fprintf(stderr, "could not rename %s\n", qPrintable(making));
        return 1;
    }
    std::printf("%s: done in %lld s\n", qPrintable(out), clock.elapsed() / 1000);
    return 0;
}
