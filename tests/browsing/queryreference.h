/*
 * Seeded random data is built in memory, stored in the database, and queried in two ways whose
 * answers must agree. ReferenceData holds one dataset and answers from its own sets, without
 * touching SQL. runReferenceCases drives each round: generate, store, compare the widening of
 * tags, then run the random cases. Storing must come before the relationship model is built and
 * before any case runs, since both read the database. The first mismatch ends the run with the
 * seed and lists in the message.
 */
#pragma once

// The reference check of the contents-query builder: an evaluator of its own computes which
// files meet random requirement lists over random tag assignments, and the builder's SQL,
// run on a real database, must select the same files, each once.

#include <QRandomGenerator>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include "browsing/contentsquery.h"
#include "browsing/trmodel.h"
#include "database/database.h"
#include "databasefixture.h"

// One random dataset and the answers derived from it. generate must run before the queries below
// mean anything, and it may be called again, because it clears the three containers first.
struct ReferenceData {
    int fileCount = 0;
    int tagCount = 0;
    QHash<id, QSet<id>> tagsOfFile;   // file -> tags
    QStringList relationshipPaths;    // the stored relationship forest
    QHash<id, QSet<id>> descendants;  // tag -> itself and every tag below it, read from the paths

    void generate(QRandomGenerator& rng)
    {
        // bounded(n) gives 0 to n-1, so there are 30 to 69 files and 8 to 23 tags. Both kinds of
        // id start at 1.
        fileCount = 30 + int(rng.bounded(40));
        tagCount = 8 + int(rng.bounded(16));
        tagsOfFile.clear();
        relationshipPaths.clear();
        descendants.clear();
        // Skewed: some tags are on most files, some on few.
        QVector<double> density(tagCount + 1);
        // The product of two uniform draws averages one quarter and leans towards zero. Slot 0
        // stays unused.
        for (int t = 1; t <= tagCount; ++t)
            density[t] = rng.generateDouble() * rng.generateDouble();
        for (id f = 1; f <= id(fileCount); ++f) {
            QSet<id>& tags = tagsOfFile[f];
            for (int t = 1; t <= tagCount; ++t)
                if (rng.generateDouble() < density[t])
                    tags.insert(id(t));
        }
        // One to three trees with distinct top tags; a tag occurs at most once per tree but
        // may occur in several, always below smaller ids (so no cycles).
        QSet<id> tops;
        // A top tag drawn twice is skipped, so the forest may hold fewer trees than drawn, but it
        // has at least one.
        const int trees = 1 + int(rng.bounded(3));
        for (int k = 0; k < trees; ++k) {
            const id top = id(1 + rng.bounded(tagCount));
            if (tops.contains(top))
                continue;
            tops.insert(top);
            QHash<id, QString> pathOf{{top, QString::number(top)}};
            // Going upwards through the ids means every tag already in the tree is smaller than t,
            // whichever becomes its parent. Each larger tag joins with a chance of two in five.
            for (id t = top + 1; t <= id(tagCount); ++t) {
                if (rng.bounded(5) >= 2)
                    continue;
                const QList<id> inTree = pathOf.keys();
                const id parent = inTree.at(int(rng.bounded(inTree.size())));
                pathOf.insert(t, pathOf.value(parent) + QLatin1Char('.') + QString::number(t));
            }
            // Every node contributes its own path, not just the leaves: with 5 under 2 and 9 under
            // 5, the rows are "2", "2.5" and "2.5.9".
            relationshipPaths += pathOf.values();
        }
        // The evaluator reads the raw paths: every component after a tag's is below it.
        for (int t = 1; t <= tagCount + 5; ++t)
            descendants[id(t)].insert(id(t));
        // "2.5.9" puts 5 and 9 below 2, and 9 below 5. Trees are not chained: if 5 is under 2 in
        // one tree and above 7 only in another, 7 is below 5 but not below 2.
        for (const QString& path : relationshipPaths) {
            const QStringList parts = path.split(QLatin1Char('.'));
            for (int i = 0; i < parts.size(); ++i)
                for (int j = i + 1; j < parts.size(); ++j)
                    descendants[parts.at(i).toULongLong()].insert(parts.at(j).toULongLong());
        }
    }

    // The order is that of a hash set, so callers must sort before comparing. An id without an
    // entry yields just itself.
    idList descendantsOf(id tag) const
    {
        const QSet<id> s = descendants.value(tag, QSet<id>{tag});
        return idList(s.begin(), s.end());
    }

    // Whether the file counts as carrying the tag.
    bool carries(id file, id tag, bool relationships) const
    {
        // On a const hash, operator[] returns a value and inserts nothing; the reference keeps
        // that value alive. An unknown file yields an empty set.
        const QSet<id>& tags = tagsOfFile[file];
        if (!relationships)
            return tags.contains(tag);
        // With relationships on, one tag from the widened set is enough: a file tagged only 9
        // carries 2 when "2.5.9" is stored.
        for (id d : descendants.value(tag, QSet<id>{tag}))
            if (tags.contains(d))
                return true;
        return false;
    }

    // A file qualifies when it carries all of p.first, at least one of anyOf and none of p.second.
    // Repeated tags change nothing, and a tag in both p.first and p.second leaves no file.
    QSet<id> expected(const listPair& p, const idList& anyOf, bool r) const
    {
        QSet<id> result;
        for (id f = 1; f <= id(fileCount); ++f) {
            bool ok = true;
            for (id t : p.first)
                ok = ok && carries(f, t, r);
            // An empty list sets no condition. Without this test, any would stay false and reject
            // every file.
            if (!anyOf.isEmpty()) {
                bool any = false;
                for (id t : anyOf)
                    any = any || carries(f, t, r);
                ok = ok && any;
            }
            for (id t : p.second)
                ok = ok && !carries(f, t, r);
            if (ok)
                result.insert(f);
        }
        return result;
    }
};

// Stores the data: file f is a linked file named "f" with the id code "c" and its id.
inline bool storeReferenceData(Database* db, const ReferenceData& data)
{
    if (!db->beginTransaction())
        return false;
    // Datasets share one database and number their files from 1 again, so the previous rows have
    // to go first.
    bool ok = !db->query(QStringLiteral("DELETE FROM file_tag;"), false).lastError().isValid()
        && !db->query(QStringLiteral("DELETE FROM files;"), false).lastError().isValid()
        && !db->query(QStringLiteral("DELETE FROM tag_relationships;"), false).lastError().isValid();
    DatabaseFixture rows(db);
    for (const QString& path : data.relationshipPaths)
        ok = ok && rows.addRelationship(path);
    // Testing ok in the loop condition keeps the plain assignment below from overwriting an
    // earlier failure.
    for (id f = 1; ok && f <= id(data.fileCount); ++f) {
        ok = rows.addFile(DatabaseFixture::File(QStringLiteral("f"), DatabaseFixture::Linked)
                              .withId(f)
                              .withSize(1)
                              .withCode(QStringLiteral("c%1").arg(f))
                              .withStorage(f))
             != 0;
        for (id t : data.tagsOfFile[f])
            ok = ok && rows.link(f, t);
    }
    // A failure at any step undoes the deletions too, so the previous rows come back.
    if (!ok) {
        db->rollback();
        return false;
    }
    return db->commit();
}

inline QString idsText(const QList<id>& ids)
{
    QStringList parts;
    for (id i : ids)
        parts.append(QString::number(i));
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Returns 0 to maxCount drawn ids, plus possibly one repeat, so up to maxCount + 1. With tagCount
// 8 the ids run from 1 to 11, and 9 to 11 name no tag.
inline idList randomTags(QRandomGenerator& rng, int maxCount, int tagCount)
{
    idList ids;
    const int n = int(rng.bounded(maxCount + 1));
    for (int i = 0; i < n; ++i)
        ids.append(id(1 + rng.bounded(tagCount + 3))); // a few ids name no tag
    if (!ids.isEmpty() && rng.bounded(4) == 0)
        ids.append(ids.at(int(rng.bounded(ids.size())))); // a duplicate
    return ids;
}

// Runs cases on db; returns the number of cases run. Fails the current test on a mismatch.
inline int runReferenceCases(Database* db, quint32 seed, int datasets, int casesPerDataset)
{
    // All draws share this generator, so changing casesPerDataset also changes every dataset after
    // the first.
    QRandomGenerator rng(seed);
    ReferenceData data;
    int run = 0;
    for (int d = 0; d < datasets; ++d) {
        data.generate(rng);
        if (!storeReferenceData(db, data)) {
            // qFail only records the failure and does not leave the function, hence the explicit
            // return here and after the later checks.
            QTest::qFail(qPrintable(QStringLiteral("could not store the data, seed %1").arg(seed)), __FILE__, __LINE__);
            return run;
        }
        // The builder widens tags through the relationship tree read from the database.
        TRmodel relationships(nullptr, db);
        // Covers the same id range as randomTags, so a widening error shows up here rather than as
        // a wrong query result.
        for (id t = 1; t <= id(data.tagCount + 3); ++t) {
            idList widened = TRmodel::tagAndDescendants(t);
            std::sort(widened.begin(), widened.end());
            idList expected = data.descendantsOf(t);
            std::sort(expected.begin(), expected.end());
            if (widened != expected || QSet<id>(widened.begin(), widened.end()).size() != widened.size()) {
                QTest::qFail(qPrintable(QStringLiteral("tag %1 widened to %2, expected %3; seed %4")
                                            .arg(t)
                                            .arg(idsText(widened), idsText(expected))
                                            .arg(seed)),
                             __FILE__, __LINE__);
                return run;
            }
        }
        for (int c = 0; c < casesPerDataset; ++c) {
            listPair p(randomTags(rng, 3, data.tagCount), randomTags(rng, 2, data.tagCount));
            // About two cases in three have no any-of list at all; a drawn one can be empty as
            // well.
            idList anyOf = rng.bounded(3) == 0 ? randomTags(rng, 3, data.tagCount) : idList();
            // Overlaps: a tag both required and excluded, or both required and any-of.
            if (!p.first.isEmpty() && rng.bounded(6) == 0)
                p.second.append(p.first.first());
            if (!p.first.isEmpty() && rng.bounded(6) == 0)
                anyOf.append(p.first.last());
            // Guarantees at least one condition, so the builder is not called with three empty
            // lists.
            if (p.first.isEmpty() && p.second.isEmpty() && anyOf.isEmpty())
                p.first.append(id(1 + rng.bounded(data.tagCount)));
            const bool r = rng.bounded(2) == 1;

            QString text = buildContentsQuery(p, r, anyOf);
            // Replaces every asterisk in the text, in each part of a compound query, so that
            // column 0 is the file id. This relies on t0 being the alias there.
            text.replace(QLatin1Char('*'), QStringLiteral("t0.file_id"));
            QSqlQuery q = db->query(text, false);
            // The SQL is inserted last, so no later arg() can mistake a percent sign in it for a
            // placeholder.
            const QString where = QStringLiteral("seed %1, dataset %2, case %3: required %4 excluded %5 any-of %6 "
                                                 "relationships %7\n%8")
                                      .arg(seed)
                                      .arg(d)
                                      .arg(c)
                                      .arg(idsText(p.first), idsText(p.second),
                                           idsText(anyOf))
                                      .arg(r)
                                      .arg(text);
            if (q.lastError().isValid()) {
                QTest::qFail(qPrintable(where + QStringLiteral("\n") + q.lastError().text()), __FILE__, __LINE__);
                return run;
            }
            QList<id> got;
            // The query comes back already standing on its first row; starting with next() would
            // skip it. An empty result is not valid and ends the loop at once.
            for (bool more = q.isValid(); more; more = q.next())
                got.append(id(q.value(0).toLongLong()));
            const QSet<id> gotSet(got.begin(), got.end());
            // Comparing sets alone would hide repeats: rows 3, 5, 3 give three entries but a set
            // of two.
            if (gotSet.size() != got.size()) {
                QTest::qFail(qPrintable(QStringLiteral("an id came twice; ") + where), __FILE__, __LINE__);
                return run;
            }
            const QSet<id> want = data.expected(p, anyOf, r);
            if (gotSet != want) {
                QTest::qFail(qPrintable(QStringLiteral("wrong files: got %1, expected %2; ")
                                            .arg(idsText(QList<id>(gotSet.begin(), gotSet.end())),
                                                 idsText(QList<id>(want.begin(), want.end())))
                                        + where),
                             __FILE__, __LINE__);
                return run;
            }
            // A visibility check wraps the query; compound queries stay valid inside.
            QList<id> probe;
            // Every third id, 1, 4, 7 and so on, so that the outer filter both keeps and drops
            // files. It has at least ten entries, as there are at least 30 files.
            for (id f = 1; f <= id(data.fileCount); f += 3)
                probe.append(f);
            QString wrapped = text;
            // Drops the closing semicolon, which may not stand inside the parentheses; the
            // builder's text must therefore end in exactly that character.
            wrapped.chop(1);
            wrapped = QStringLiteral("SELECT file_id FROM (") + wrapped + QStringLiteral(") AS shown WHERE file_id IN ")
                + Database::toSqlList(probe) + QLatin1Char(';');
            QSqlQuery w = db->query(wrapped, false);
            QSet<id> visible;
            for (bool more = w.isValid(); more; more = w.next())
                visible.insert(id(w.value(0).toLongLong()));
            if (w.lastError().isValid() || visible != (want & QSet<id>(probe.begin(), probe.end()))) {
                QTest::qFail(qPrintable(QStringLiteral("wrapped query: ") + w.lastError().text() + QLatin1Char(' ')
                                        + where),
                             __FILE__, __LINE__);
                return run;
            }
            // Counts only cases that passed both checks, so a total below datasets times
            // casesPerDataset shows an early stop.
            ++run;
        }
    }
    return run;
}

// TOVIK_SEED replaces the fixed seed when it is a whole unsigned 32-bit number, 0 included. Unset,
// empty or non-numeric values leave ok false and give the default.
inline quint32 referenceSeed()
{
    bool ok = false;
    const quint32 fromEnv = qEnvironmentVariable("TOVIK_SEED").toUInt(&ok);
    return ok ? fromEnv : 20261216u;
}
