/*
 * Builds an SQLite file by running the present table statements, altered by the index of the
 * wanted version: below 5 the later tables are left out, below 4 file_paths has two columns, and
 * from 3 two settings tables are added. One flag carries the outcome through the steps, so the
 * first failure skips the remaining statements and make() returns false. The named connection
 * exists just for the duration of the call.
 */
#pragma once

// Local databases as older program versions wrote them, for the upgrade tests: the
// present schema without what the later upgrade steps add, and the old version rows.

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include "database/database.h"
#include "database/versionladder.h"

namespace ladderfixture {

// The versions that the ladder upgrades from, as tovik_version (and scheme_version) hold them.
inline QStringList olderVersions()
{
    return {QStringLiteral("0.5.3"), QStringLiteral("2.0.3"), QStringLiteral("2.0.6"), QStringLiteral("2.0.7")};
}

// Makes the database file; the external file "/data/pictures/a.jpg" is recorded in it.
inline bool make(const QString& path, const QString& version)
{
    const int index = DataBaseUpdater::indexFromVersionString(version);
    const QString name = QStringLiteral("ladderfixture-") + QFileInfo(path).fileName();
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        for (QString statement : Database::createTableStatements()) {
            if (!ok)
                break;
            // "tb_nodes_autolinks" does not contain the text "tb_autolinks", so each name needs
            // its own test. Matching on the name also drops the INSERT into scheme_version along
            // with its table.
            const bool laterTable = statement.contains(QLatin1String("tb_autolinks"))
                                    || statement.contains(QLatin1String("tb_nodes_autolinks"))
                                    || statement.contains(QLatin1String("scheme_version"));
            if (laterTable && index < 5)
                continue;
            if (statement.contains(QLatin1String("INSERT INTO tovik_version")))
                statement = QStringLiteral("INSERT INTO tovik_version VALUES ('%1');").arg(version);
            // Reached from index 5 on, since the skip above has already taken this statement away
            // for lower ones.
            if (statement.contains(QLatin1String("INSERT INTO scheme_version")))
                statement = QStringLiteral("INSERT INTO scheme_version (version) VALUES ('2.0.8');");
            // The column count must agree with the INSERT into file_paths below, which gives two
            // values under index 4 and three from there.
            if (index < 4 && statement.contains(QLatin1String("CREATE TABLE file_paths")))
                statement = QStringLiteral("CREATE TABLE file_paths (path_id INTEGER PRIMARY KEY, path TEXT NOT NULL);");
            ok = q.exec(statement);
            if (!ok)
                qWarning() << "fixture statement failed:" << statement << q.lastError().text();
        }
        if (ok && index >= 3) {
            ok = q.exec(QStringLiteral("CREATE TABLE tb_settings ( id TEXT PRIMARY KEY, tag_tb_selection TEXT, "
                                       "tag_relations_tb_selection TEXT, tag_requirments_selection TEXT, "
                                       "file_and_link_selection TEXT, browsing_tree_selection TEXT );"))
                 && q.exec(QStringLiteral("INSERT INTO tb_settings VALUES('', '', '', '', '', '')"))
                 && q.exec(QStringLiteral("CREATE TABLE tb_settings_tag_rlat_expansion( relationship_path TEXT "
                                          "PRIMARY KEY, expanded BOOLEAN, CHECK( length(relationship_path>0) ));"));
        }
        // The third value is the picture's path relative to the database's folder: for
        // /tmp/x/old.tov it is ../../data/pictures/a.jpg.
        if (ok)
            ok = q.exec(index < 4 ? QStringLiteral("INSERT INTO file_paths VALUES (1, '/data/pictures/a.jpg');")
                                  : QStringLiteral("INSERT INTO file_paths VALUES (1, '/data/pictures/a.jpg', '%1');")
                                        .arg(QFileInfo(path).absoluteDir().relativeFilePath("/data/pictures/a.jpg")));
        db.close();
    }
    // The handle and the query must be gone before the name is removed, hence the inner block.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace ladderfixture
