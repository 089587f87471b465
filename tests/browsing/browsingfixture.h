#pragma once

// A local database for browsing tests: a new file made with the program's own schema,
// opened as the shared database, with a few helpers to fill it.

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "browsing/browsingmetatypes.h"
#include "browsing/browsingtreeadministrator.h"
#include "database/database.h"

class LocalBrowsingDatabase
{
public:
    LocalBrowsingDatabase()
    {
        registerBrowsingMetaTypes();
        path = dir.filePath(QStringLiteral("browsing.tov"));
        created = Database::createNewSQLiteDB(path) == Database::OpenSuccess;
        db = new Database();
        opened = created && db->open(path) == Database::OpenSuccess;
        previous = sharedDatabase;
        sharedDatabase = db;
        BrowsingTreeAdministrator::instance()->createQueriesManager();
    }
    ~LocalBrowsingDatabase()
    {
        if (sharedDatabase == db)
            sharedDatabase = previous;
        db->close();
        delete db;
    }
    bool isReady() const { return opened; }

    bool exec(const QString& statement)
    {
        const QSqlQuery q = db->query(statement, false);
        if (q.lastError().isValid())
            qWarning().noquote() << statement << q.lastError().text();
        return !q.lastError().isValid();
    }
    bool addTag(id tag, const QString& name)
    {
        return db->query(QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) "
                                        "VALUES (%1, ?, '', 0);")
                             .arg(tag),
                         false, {name})
                   .lastError()
                   .type()
            == QSqlError::NoError;
    }
    bool addFile(id file)
    {
        return exec(QStringLiteral("INSERT INTO files (file_id, file_name, file_size, addition_date, "
                                   "modification_date, id_code, load_id, storage_id, data_checksum, internal) "
                                   "VALUES (%1, 'f%1', 1, 0, 0, 'c%1', 0, %1, 0, 0);")
                        .arg(file));
    }
    bool addNodeRow(id node, id tag, bool inverted = false, int trOptions = 1)
    {
        return exec(QStringLiteral("INSERT INTO tb_nodes VALUES (%1, %2, %3, %4);")
                        .arg(node)
                        .arg(tag)
                        .arg(trOptions)
                        .arg(inverted ? 1 : 0));
    }
    bool addLink(id parent, id child)
    {
        return exec(QStringLiteral("INSERT INTO tb_node_links VALUES (%1, %2);").arg(parent).arg(child));
    }
    int count(const QString& statement)
    {
        const QSqlQuery q = db->query(statement, false);
        return q.isValid() ? q.value(0).toInt() : -1;
    }

    QTemporaryDir dir;
    QString path;
    Database* db = nullptr;
    Database* previous = nullptr;
    bool created = false;
    bool opened = false;
};
