#include "testmain.h"

#include <QLineEdit>
#include <algorithm>
#include <QMenu>
#include <QMimeData>
#include <QPaintEngine>
#include <QSignalSpy>
#include <QSqlQuery>

#include "platform/desktopservices.h"
#include "contentslinksdouble.h"
#include "files/contentsmodel.h"
#include "files/file.h"
#include "files/filecache.h"
#include "files/interactionstate.h"
#include "files/fileviewsupport.h"
#include "files/iconview.h"
#include "files/listview.h"
#include "files/metadatabox.h"
#include "files/missingfiles.h"
#include "files/sorter.h"
#include "filesfixture.h"
#include "recordingexportoptions.h"
#include "modalprompter.h"
#include "recordingprompter.h"

Q_DECLARE_METATYPE(idList)

// Stands in for the adding worker: records the files it is asked to transfer.
class RecordingWorker : public QObject
{
    Q_OBJECT
public:
    QList<idList> transfers;
    Q_INVOKABLE void internaliseFiles(const idList& files) { transfers << files; }
};

// A paint device that records the texts drawn on it, one entry per drawn run of text.
class TextRecorder : public QPaintDevice
{
public:
    explicit TextRecorder(const QSize& size) : size(size), engine(&texts) {}
    QStringList texts;
    QPaintEngine* paintEngine() const override { return &engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return size.width();
        case PdmHeight:
            return size.height();
        case PdmWidthMM:
            return size.width() * 254 / 960;
        case PdmHeightMM:
            return size.height() * 254 / 960;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        explicit Engine(QStringList* texts) : QPaintEngine(QPaintEngine::AllFeatures), texts(texts) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { *texts << item.text(); }
        Type type() const override { return QPaintEngine::User; }

    private:
        QStringList* texts;
    };
    QSize size;
    mutable Engine engine;
};

// The list view and the thumbnail view over one sort proxy and one selection.
class TestFileViews : public QObject
{
    Q_OBJECT

    std::unique_ptr<FilesFixture> fx;
    std::unique_ptr<RecordingWorker> worker;
    std::unique_ptr<ContentsLinksDouble> links;
    std::unique_ptr<ContentsModel> model;
    std::unique_ptr<Sorter> sorter;
    std::unique_ptr<ListView> list;
    std::unique_ptr<IconView> icons;
    RecordingDesktopServices desktop;
    DesktopServices* previousDesktop = nullptr;
    static constexpr int manyFiles = 12000;

    QString externalFile(id file, const QString& name, bool onDisk = true)
    {
        const QString path = fx->dir.filePath(name);
        if (onDisk) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write("bytes");
        }
        FilesFixture::Row row;
        row.name = name;
        row.internal = false;
        row.absolutePath = path;
        row.relativePath = name;
        fx->addFile(file, row);
        return path;
    }
    QModelIndex proxyIndex(id file, int column = 0) const
    {
        return sorter->mapFromSource(model->index(model->rowOf(file), column));
    }
    void select(const idList& files, bool inIconView)
    {
        QItemSelectionModel* selection = list->selectionModel();
        selection->clearSelection();
        for (id file : files) {
            if (inIconView)
                selection->select(proxyIndex(file, 1), QItemSelectionModel::Select);
            else
                selection->select(proxyIndex(file), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    static QStringList entries(const QMenu* menu)
    {
        QStringList texts;
        if (!menu)
            return texts;
        for (QAction* action : menu->actions()) {
            QString text = action->text();
            if (action->menu())
                text += "[" + entries(action->menu()).join(",") + "]";
            if (!action->isEnabled())
                text += "(disabled)";
            texts << text;
        }
        return texts;
    }

    static QAction* entryNamed(const QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                return action;
            if (action->menu())
                if (QAction* inner = entryNamed(action->menu(), text))
                    return inner;
        }
        return nullptr;
    }
    // Shows the files of another query, as a reload after an add does.
    bool showRange(id first, id last)
    {
        QSignalSpy shown(model.get(), &ContentsModel::enableViews);
        model->query(FilesFixture::rangeQuery(first, last));
        return shown.wait(10000) && FilesFixture::waitForAllLoaded(*model);
    }
    // Drops a "tovik/tagIDs" payload (with the origin when not null) on a file of a view (the
    // thumbnail view when none is named).
    void dropTags(id file, const idList& tagIds, const QByteArray& origin, QAbstractItemView* onto = nullptr)
    {
        QAbstractItemView* view = onto ? onto : icons.get();
        const int column = view == icons.get() ? 1 : 0;
        view->resize(600, 400);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QTRY_COMPARE(view->indexAt(view->visualRect(proxyIndex(file, column)).center()), proxyIndex(file, column));
        const QPoint target = view->visualRect(proxyIndex(file, column)).center();
        QByteArray tagBytes;
        QDataStream out(&tagBytes, QIODevice::WriteOnly);
        out << qint32(tagIds.size());
        for (id tag : tagIds)
            out << quint64(tag);
        QMimeData tags;
        tags.setData("tovik/tagIDs", tagBytes);
        if (!origin.isNull())
            tags.setData(FileViewSupport::tagOriginType, origin);
        QDragEnterEvent enter(target, Qt::CopyAction, &tags, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(target, Qt::CopyAction, &tags, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &drop);
    }
    QAbstractItemView* view(bool iconView) const
    {
        return iconView ? static_cast<QAbstractItemView*>(icons.get()) : list.get();
    }
    static idList linkedTags(id file)
    {
        return sharedDatabase->listResults(
            QStringLiteral("SELECT tag_id FROM file_tag WHERE file_id=%1 ORDER BY tag_id;").arg(file));
    }

    // The caption that the thumbnail view draws under the file's thumbnail, its lines joined
    // and without spaces.
    QString caption(id file)
    {
        icons->resize(600, 400);
        icons->show();
        if (!QTest::qWaitForWindowExposed(icons.get()))
            return QString();
        const QModelIndex index = proxyIndex(file, 1);
        if (!QTest::qWaitFor([&] { return icons->visualRect(index).isValid() && model->fileAt(model->rowOf(file)); }))
            return QString();
        TextRecorder recorder(icons->viewport()->size());
        icons->viewport()->render(&recorder, QPoint(), QRegion(icons->visualRect(index)));
        QString text = recorder.texts.join(QString());
        text.remove(QChar::LineSeparator);
        text.remove(' ');
        return text;
    }

private slots:
    void initTestCase()
    {
        previousDesktop = DesktopServices::setInstance(&desktop);
        FileCache::loadIcons();
    }
    void cleanupTestCase() { DesktopServices::setInstance(previousDesktop); }

    void init()
    {
        fx.reset(new FilesFixture);
        QVERIFY(fx->open());
        fx->addTag(1, "a");
        FilesFixture::Row picture;
        picture.name = "picture.png";
        picture.thumbnail = QImage(16, 16, QImage::Format_ARGB32);
        picture.thumbnail.fill(Qt::red);
        fx->addFile(1, picture);
        fx->addFile(2, "notes.txt");
        fx->link(1, 1);
        externalFile(11, "linked.txt");
        externalFile(12, "other.txt");
        externalFile(13, "gone.txt", false);
        MissingFiles::instance()->addFiles({13});

        worker.reset(new RecordingWorker);
        links.reset(new ContentsLinksDouble);
        model.reset(new ContentsModel(nullptr, worker.get()));
        model->setQuerySource(links.get());
        model->setTagActions(links.get());
        sorter.reset(new Sorter);
        sorter->setSourceModel(model.get());
        list.reset(new ListView);
        list->setModel(sorter.get());
        icons.reset(new IconView);
        icons->setModel(sorter.get());
        icons->setModelColumn(1);
        icons->setSelectionModel(list->selectionModel());
        QSignalSpy shown(model.get(), &ContentsModel::enableViews);
        model->query(FilesFixture::rangeQuery(1, 13));
        QVERIFY(shown.wait(10000));
        QVERIFY(FilesFixture::waitForAllLoaded(*model));
    }
    void cleanup()
    {
        icons.reset();
        list.reset();
        sorter.reset();
        model.reset();
        links.reset();
        MissingFiles::instance()->clear();
        desktop.openedFiles.clear();
        desktop.shownFiles.clear();
        FileCache::clear();
        fx.reset();
    }

    void contextMenu_data()
    {
        QTest::addColumn<bool>("iconView");
        QTest::addColumn<idList>("files");
        QTest::addColumn<QStringList>("expected");
        const QString exports = "Export[Database,Shell,CSV File]";
        const QString tags = "Tags[File Tags,Browsing Tree Tags]";
        for (bool icon : {false, true}) {
            const QString view = icon ? "icon: " : "list: ";
            QTest::newRow(qPrintable(view + "one internal image"))
                << icon << idList{1}
                << QStringList{"Open Externally", tags,      "Delete File", "Extract File",
                               exports,           "Show related files", "Properties"};
            QTest::newRow(qPrintable(view + "two internal"))
                << icon << idList{1, 2} << QStringList{tags, "Delete Files", "Extract Files", exports};
            QTest::newRow(qPrintable(view + "one external"))
                << icon << idList{11}
                << QStringList{"Open for Viewing", "Show in Explorer", "Transfer to Internal", "Delete Link",
                               "Extract File",     exports,            "Show related files",   "Properties"};
            QTest::newRow(qPrintable(view + "mixed"))
                << icon << idList{2, 11} << QStringList{"Delete", "Extract Files", exports};
            QTest::newRow(qPrintable(view + "missing"))
                << icon << idList{13}
                << QStringList{icon ? "Locate missing file" : "Locate missing Link", "Delete Link", exports,
                               "Show related files", "Properties"};
            QTest::newRow(qPrintable(view + "some missing"))
                << icon << idList{12, 13}
                << QStringList{"Transfer to Internal", "Delete Links", "Extract Files", exports};
            QTest::newRow(qPrintable(view + "nothing")) << icon << idList{} << QStringList{};
        }
    }
    void contextMenu()
    {
        QFETCH(bool, iconView);
        QFETCH(idList, files);
        QFETCH(QStringList, expected);
        select(files, iconView);
        std::unique_ptr<QMenu> menu(iconView ? icons->buildContextMenu() : list->buildContextMenu());
        QCOMPARE(entries(menu.get()), expected);
        if (menu)
            QCOMPARE(menu->title(), QString("File Operations"));
    }

    void menuOnReadOnlyAndServerDatabase()
    {
        select({1}, false);
        sharedDatabase->readOnly = true;
        std::unique_ptr<QMenu> menu(list->buildContextMenu());
        sharedDatabase->readOnly = false;
        QCOMPARE(entries(menu.get()), (QStringList{"Open Externally", "Extract File",
                                                   "Export[Database,Shell,CSV File]", "Show related files",
                                                   "Properties"}));
    }

    void menuEntriesAct()
    {
        select({2}, true);
        RecordingPrompter prompter;
        prompter.standardAnswers << QMessageBox::Cancel;
        QSignalSpy related(icons.get(), &IconView::propertiesOpened);
        std::unique_ptr<QMenu> menu(icons->buildContextMenu());
        for (QAction* action : menu->actions()) {
            if (action->text() == "Delete File" || action->text() == "Properties")
                action->trigger();
        }
        QCOMPARE(prompter.all().value(0).text, QString("Do you really want to delete the selected file \"notes.txt\"?"));
        QCOMPARE(related.count(), 1);
        std::unique_ptr<QWidget> dialog(related.first().value(0).value<QWidget*>());
        QCOMPARE(dialog->windowTitle(), QString("File Properties"));
        QVERIFY(!dialog->parent());
    }

    void statusText()
    {
        list->show();
        QCOMPARE(list->statusText(), QString("5 files"));
        select({1, 2, 11}, false);
        QCOMPARE(list->statusText(), QString("3 selected"));
        list->selectionModel()->setCurrentIndex(proxyIndex(2), QItemSelectionModel::ClearAndSelect
                                                                   | QItemSelectionModel::Rows);
        QCOMPARE(list->statusText(), QString("%1 of 5").arg(proxyIndex(2).row() + 1));
    }

    void dragPayloadAndRefusedSelfDrop()
    {
        QCOMPARE(FileViewSupport::fileIdPayload({1, 258}),
                 QByteArray::fromHex("00000000000000010000000000000102"));
        list->resize(600, 400);
        list->show();
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
        QMimeData files;
        files.setData(ContentsModel::fileIdsMimeType, FileViewSupport::fileIdPayload({1}));
        QDragEnterEvent enterFiles(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &enterFiles);
        QVERIFY(!enterFiles.isAccepted());
        QMimeData paths;
        paths.setData("text/uri-list", "file:///tmp/a\r\n");
        QDragEnterEvent enterPaths(QPoint(5, 5), Qt::CopyAction, &paths, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &enterPaths);
        QVERIFY(enterPaths.isAccepted());
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(list->viewport(), &leave);
        sharedDatabase->readOnly = true;
        QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &paths, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &refused);
        sharedDatabase->readOnly = false;
        QVERIFY(!refused.isAccepted());
    }

    void tagDropLinksFileUnderCursor()
    {
        fx->addTag(2, "b");
        icons->resize(600, 400);
        icons->show();
        QVERIFY(QTest::qWaitForWindowExposed(icons.get()));
        QTRY_COMPARE(icons->indexAt(icons->visualRect(proxyIndex(2, 1)).center()), proxyIndex(2, 1));
        const QRect target = icons->visualRect(proxyIndex(2, 1));
        QByteArray tagBytes;
        QDataStream out(&tagBytes, QIODevice::WriteOnly);
        out << qint32(1) << quint64(2);
        QMimeData tags;
        tags.setData("tovik/tagIDs", tagBytes);
        tags.setData(FileViewSupport::tagOriginType, FileViewSupport::tagDragOrigin());
        // Drops reach the view that accepted the drag's enter.
        auto enter = [&] {
            QDragEnterEvent event(target.center(), Qt::CopyAction, &tags, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(icons->viewport(), &event);
            return event.isAccepted();
        };
        QVERIFY(enter());
        QDropEvent drop(target.center(), Qt::CopyAction, &tags, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(icons->viewport(), &drop);
        QVERIFY(drop.isAccepted());
        QSqlQuery q = sharedDatabase->query("SELECT tag_id FROM file_tag WHERE file_id=2;", true);
        QVERIFY(q.isValid());
        QCOMPARE(q.value(0).toInt(), 2);
        // The row shows its new tag.
        QTRY_COMPARE(model->data(model->index(model->rowOf(2), model->columnOf(File::TagsKind))).toString(),
                     QString("b"));
        // Off a file the thumbnail view refuses tags.
        QVERIFY(enter());
        QDropEvent offFile(QPoint(590, 390), Qt::CopyAction, &tags, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(icons->viewport(), &offFile);
        QVERIFY(!offFile.isAccepted());
    }

    // The menu keeps the files that were selected when it opened: rows that move or go
    // while it is open never turn a command onto another file.
    void menuActsOnTheFilesItOpenedFor_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("change");
        QTest::addColumn<idList>("expected");
        for (const QString entry : {"Delete Link", "Transfer to Internal", "File Tags"}) {
            QTest::newRow(qPrintable(entry + ", a row above removed")) << entry << "row above removed" << idList{12};
            QTest::newRow(qPrintable(entry + ", contents reloaded")) << entry << "reloaded" << idList{12};
            QTest::newRow(qPrintable(entry + ", the file deleted")) << entry << "file deleted" << idList{};
        }
    }
    void menuActsOnTheFilesItOpenedFor()
    {
        QFETCH(QString, entry);
        QFETCH(QString, change);
        QFETCH(idList, expected);
        fx->link(12, 1);
        select({12}, false);
        std::unique_ptr<QMenu> menu(list->buildContextMenu());
        QAction* action = entryNamed(menu.get(), entry);
        QVERIFY(action);
        if (change == "row above removed") {
            fx->run("DELETE FROM files WHERE file_id=11;");
            model->removeDeletedFiles({11});
        } else if (change == "reloaded") {
            QVERIFY(showRange(2, 13));
        } else {
            fx->run("DELETE FROM files WHERE file_id=12;");
            model->removeDeletedFiles({12});
        }
        QCOMPARE(model->rowCount(), 4);
        RecordingPrompter prompter;
        prompter.standardAnswers << QMessageBox::Ok;
        QSignalSpy deletions(model.get(), &ContentsModel::deleteFilesRequested);
        idList edited;
        links->editTags = [&](const idList& files, const idList&) {
            edited = files;
            return false;
        };
        action->trigger();
        links->editTags = nullptr;
        QCoreApplication::processEvents(); // the transfer is handed over queued
        idList acted;
        if (entry == "Delete Link")
            acted = deletions.isEmpty() ? idList() : deletions.first().value(0).value<idList>();
        else if (entry == "Transfer to Internal")
            acted = worker->transfers.value(0);
        else
            acted = edited;
        QCOMPARE(acted, expected);
        if (entry == "Delete Link" && !expected.isEmpty())
            QCOMPARE(prompter.all().value(0).text,
                     QString("Do you really want to delete the selected link \"other.txt\"?"));
    }

    // A deletion of several files names their count and the first of them.
    void deletionQuestionNamesTheFiles()
    {
        select({1, 2, 11, 12}, false);
        RecordingPrompter prompter;
        prompter.standardAnswers << QMessageBox::Cancel;
        list->deleteSelectedFiles();
        QCOMPARE(prompter.all().value(0).text,
                 QString("Do you really want to delete the 4 selected files "
                         "(\"picture.png\", \"notes.txt\", \"linked.txt\", ...)?"));
    }

    // "Open" and "Show in Explorer" keep the file, not a view index that a reset of the
    // contents would leave dangling.
    void openAndExplorerEntriesFollowTheFile_data()
    {
        QTest::addColumn<bool>("iconView");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<id>("first"); // the shown range after the reset starts here
        QTest::addColumn<bool>("acted");
        for (bool icon : {false, true}) {
            const QString view = icon ? "icon: " : "list: ";
            QTest::newRow(qPrintable(view + "open, file moved")) << icon << "Open for Viewing" << id(11) << true;
            QTest::newRow(qPrintable(view + "open, file no longer shown")) << icon << "Open for Viewing" << id(12)
                                                                            << false;
            QTest::newRow(qPrintable(view + "explorer, file moved")) << icon << "Show in Explorer" << id(11) << true;
        }
    }
    void openAndExplorerEntriesFollowTheFile()
    {
        QFETCH(bool, iconView);
        QFETCH(QString, entry);
        QFETCH(id, first);
        QFETCH(bool, acted);
        select({11}, iconView);
        std::unique_ptr<QMenu> menu(iconView ? icons->buildContextMenu() : list->buildContextMenu());
        QAction* action = entryNamed(menu.get(), entry);
        QVERIFY(action);
        QVERIFY(showRange(first, 13));
        RecordingPrompter prompter;
        QSignalSpy relayed(list.get(), &ListView::openExternally);
        action->trigger();
        const QString path = fx->dir.filePath("linked.txt");
        if (entry == "Show in Explorer") {
            QCOMPARE(desktop.shownFiles, acted ? QStringList{path} : QStringList{});
        } else if (iconView) {
            QCOMPARE(desktop.openedFiles, acted ? QStringList{path} : QStringList{});
        } else {
            QCOMPARE(relayed.size(), acted ? 1 : 0);
            if (acted)
                QCOMPARE(FileViewSupport::fileAt(list.get(), relayed.first().value(0).toModelIndex()), id(11));
        }
        QCOMPARE(prompter.count(), 0);
    }

    // Dropped tag ids are linked only when they are tags of the open database.
    void droppedTagIdsAreChecked_data()
    {
        QTest::addColumn<idList>("dropped");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<idList>("linked");
        QTest::newRow("a tag of this database") << idList{2} << "this" << idList{2};
        QTest::newRow("an id that is no tag") << idList{99} << "this" << idList{};
        QTest::newRow("a tag and an id that is none") << idList{99, 2} << "this" << idList{2};
        QTest::newRow("from another database") << idList{2} << "file:/elsewhere/other.tov" << idList{};
        QTest::newRow("without origin") << idList{2} << "" << idList{};
    }
    void droppedTagIdsAreChecked()
    {
        QFETCH(idList, dropped);
        QFETCH(QString, origin);
        QFETCH(idList, linked);
        fx->addTag(2, "b");
        dropTags(2, dropped, origin == "this" ? FileViewSupport::tagDragOrigin()
                                              : origin.isEmpty() ? QByteArray() : origin.toUtf8());
        QCOMPARE(linkedTags(2), linked);
        QSqlQuery orphans = sharedDatabase->query(
            "SELECT COUNT(*) FROM file_tag WHERE tag_id NOT IN (SELECT tag_id FROM tags);", true);
        QCOMPARE(orphans.value(0).toInt(), 0);
    }
    // A linked file that no program opens gets the same warning as a file of the database.
    void aLinkedFileThatNoProgramOpensIsReported()
    {
        RecordingPrompter prompter;
        desktop.openResult = false;
        icons->openFile(proxyIndex(11, 1));
        icons->openExternally(proxyIndex(12, 1));
        desktop.openResult = true;
        QCOMPARE(desktop.openedFiles.size(), 2);
        QCOMPARE(prompter.count(), 2);
        for (const auto& shown : prompter.all()) {
            QCOMPARE(shown.title, QString("Error opening file"));
            QCOMPARE(shown.text, QString("Tovik is unable to open this file. There may not be any application "
                                         "associated with the file type."));
        }
    }

    void openingFiles()
    {
        // A linked picture that the preview can show.
        const QString photoPath = fx->dir.filePath("photo.png");
        QImage photo(64, 48, QImage::Format_RGB32);
        photo.fill(Qt::blue);
        QVERIFY(photo.save(photoPath));
        FilesFixture::Row row;
        row.name = "photo.png";
        row.internal = false;
        row.absolutePath = photoPath;
        row.relativePath = "photo.png";
        row.thumbnail = photo;
        fx->addFile(9, row);
        model->refreshVisibility({9});
        QVERIFY(model->rowOf(9) >= 0);
        QVERIFY(FileLoadingThread::loadFile(9, sharedDatabase));

        RecordingPrompter prompter;
        QSignalSpy preview(icons.get(), &IconView::previewOpened);
        QSignalSpy previewing(icons.get(), &IconView::previewingFile);
        QSignalSpy internal(icons.get(), &IconView::openDatabaseFileRequested);
        // A picture opens in the preview.
        icons->openFile(proxyIndex(9, 1));
        QCOMPARE(preview.count(), 1);
        std::unique_ptr<QWidget> box(preview.first().value(0).value<QWidget*>());
        QVERIFY(box->isVisible());
        QCOMPARE(box->parent(), icons.get());
        // Other files open with their application: a linked one from its path...
        icons->openFile(proxyIndex(11, 1));
        QCOMPARE(desktop.openedFiles, QStringList{fx->dir.filePath("linked.txt")});
        icons->openExternally(proxyIndex(9, 1));
        QCOMPARE(desktop.openedFiles.value(1), photoPath);
        // ... an internal one through the background operation thread, also a picture
        // whose contents cannot be shown.
        icons->openFile(proxyIndex(2, 1));
        icons->openFile(proxyIndex(1, 1));
        QCOMPARE(internal.count(), 2);
        QCOMPARE(internal.value(0).value(0).value<id>(), id(2));
        QCOMPARE(internal.value(1).value(0).value<id>(), id(1));
        QCOMPARE(preview.count(), 1);
        // The preview told why it could not show the internal picture.
        QCOMPARE(prompter.count(), 1);
        QCOMPARE(prompter.all().first().title, QString("Error previewing image"));
        prompter.clear();
        // A missing file gives the warning and opens nothing.
        icons->openFile(proxyIndex(13, 1));
        QCOMPARE(prompter.all().value(0).title, QString("File No Longer Present"));
        QCOMPARE(prompter.all().value(0).text, QString("This file is no longer present in its original path. It may "
                                                       "have been moved, deleted or renamed."));
        QCOMPARE(desktop.openedFiles.size(), 2);
        QCOMPARE(internal.count() + preview.count(), 3);
    }

    void exportTargets_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected"); // empty: nothing exported
        QTest::newRow("database") << 0 << "out" << "out.tov";
        QTest::newRow("shell typed .tov") << 1 << "out.tov" << "out.tsh";
        QTest::newRow("shell in a folder named .tov") << 1 << "a.tov/out" << "a.tov/out.tsh";
        QTest::newRow("csv") << 2 << "list.csv" << "list.csv";
        QTest::newRow("csv cancelled") << 2 << "" << "";
        QTest::newRow("database onto the open one") << 0 << "<open>" << "";
    }
    void exportTargets()
    {
        QFETCH(int, kind);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        RecordingExportOptions options;
        RecordingPrompter prompter;
        prompter.saveAnswer = [&](const QString&, const QString&, const QString&) {
            if (typed == "<open>")
                return fx->path;
            return typed.isEmpty() ? QString() : fx->dir.filePath(typed);
        };
        select({1, 2}, true);
        QSignalSpy requested(icons.get(), &IconView::exportRequested);
        if (kind == 0)
            icons->exportSelected();
        else if (kind == 1)
            icons->exportShellDB();
        else
            icons->exportCSV();
        if (expected.isEmpty()) {
            QCOMPARE(requested.count(), 0);
            if (typed == "<open>")
                QCOMPARE(prompter.all().value(0).text, QString("Cannot export to currently open database!"));
            return;
        }
        QCOMPARE(requested.count(), 1);
        const auto request = requested.first().value(0).value<FileExportRequest>();
        QCOMPARE(options.fileAsked, kind == 2 ? 0 : 1); // no options for a CSV file
        QCOMPARE(request.fileTags, kind != 2);
        QCOMPARE(request.targetPath, fx->dir.filePath(expected));
        QCOMPARE(int(request.type), kind);
        idList ids = request.fileIds;
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, (idList{1, 2}));
    }

    // A name or a description typed in place (F2, text, Enter) in either view. A box about the
    // new name (a refused name, a name taken on disk) shows once the editor is closed, while
    // the view holds no editor: the box runs its own event loop, in which the rows may be
    // rebuilt. The view goes on working.
    void editingInPlace_data()
    {
        QTest::addColumn<bool>("iconView");
        QTest::addColumn<id>("file");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("box"); // the box's title, empty when none
        QTest::addColumn<QString>("stored");

        const int name = File::NameKind;
        const int description = File::DescriptionKind;
        QTest::newRow("list: a name with a slash") << false << id(2) << name << "a/b" << 0 << "Renaming File"
                                                   << "notes.txt";
        QTest::newRow("thumbnails: a name with a slash") << true << id(2) << name << "a/b" << 0 << "Renaming File"
                                                         << "notes.txt";
        QTest::newRow("list: a linked file onto a name taken on disk, cancelled")
            << false << id(11) << name << "other.txt" << 2 << "File Extraction" << "linked.txt";
        QTest::newRow("thumbnails: a linked file onto a name taken on disk, cancelled")
            << true << id(11) << name << "other.txt" << 2 << "File Extraction" << "linked.txt";
        QTest::newRow("list: a plain rename") << false << id(2) << name << "plain.txt" << 0 << "" << "plain.txt";
        QTest::newRow("thumbnails: a plain rename") << true << id(11) << name << "plain.txt" << 0 << ""
                                                    << "plain.txt";
        QTest::newRow("list: a description") << false << id(2) << description << "said" << 0 << "" << "said";
    }
    void editingInPlace()
    {
        QFETCH(bool, iconView);
        QFETCH(id, file);
        QFETCH(int, kind);
        QFETCH(QString, typed);
        QFETCH(int, answer);
        QFETCH(QString, box);
        QFETCH(QString, stored);
        ModalPrompter prompter;
        prompter.choiceAnswers.enqueue(answer);
        InteractionState interaction;
        interaction.setEditModeActive(true);
        model->setInteractionState(&interaction);
        QAbstractItemView* shown = view(iconView);
        shown->resize(600, 400);
        shown->show();
        QVERIFY(QTest::qWaitForWindowActive(shown));
        const int column = model->columnOf(kind);
        const QString field = kind == File::NameKind ? "file_name" : "file_description";
        const auto storedText = [&] {
            QSqlQuery q =
                sharedDatabase->query(QStringLiteral("SELECT %1 FROM files WHERE file_id=%2;").arg(field).arg(file));
            return q.isValid() ? QStringList{q.value(0).toString()} : QStringList();
        };
        bool editorHeldUnderBox = false;
        prompter.whileShown = [&] {
            editorHeldUnderBox = shown->indexWidget(proxyIndex(file, column)) != nullptr;
            // The rows are rebuilt while the box is open, as a finished load does.
            QVERIFY(showRange(1, 13));
        };
        const auto type = [&](const QString& text) {
            shown->setFocus();
            const QPersistentModelIndex edited = proxyIndex(file, column);
            shown->setCurrentIndex(edited);
            QTest::keyClick(shown, Qt::Key_F2);
            QLineEdit* editor = nullptr;
            QTRY_VERIFY((editor = qobject_cast<QLineEdit*>(QApplication::focusWidget())));
            editor->selectAll();
            QTest::keyClicks(editor, text);
            QTest::keyClick(editor, Qt::Key_Return);
            QTRY_VERIFY(!shown->indexWidget(edited));
        };
        type(typed);
        QTRY_COMPARE(prompter.count(), box.isEmpty() ? 0 : 1);
        QTRY_COMPARE(storedText(), QStringList{stored});
        QCoreApplication::processEvents();
        QCOMPARE(prompter.count(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty())
            QCOMPARE(prompter.all().first().title, box);
        QVERIFY(!editorHeldUnderBox);
        QCOMPARE(model->rowCount(), 5);

        // The view goes on working.
        type(QStringLiteral("again"));
        QTRY_COMPARE(storedText(), QStringList{"again"});
        QCOMPARE(prompter.count(), box.isEmpty() ? 0 : 1);
        model->setInteractionState(nullptr);
    }

    void deleteKeys()
    {
        list->show();
        select({1, 2}, false);
        RecordingPrompter prompter;
        prompter.standardAnswers << QMessageBox::Cancel;
        QTest::keyClick(list.get(), Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(prompter.count(), 1);
        // Delete alone removes the files from the open node, without a question.
        links->nodeTag = [] { return id(1); };
        QTest::keyClick(list.get(), Qt::Key_Delete);
        QCOMPARE(prompter.count(), 1);
        QSqlQuery q = sharedDatabase->query("SELECT COUNT(*) FROM file_tag;", true);
        QCOMPARE(q.value(0).toInt(), 0);
    }

    // The keys, the focus and dropped tags work alike in both views.
    void viewInput_data()
    {
        QTest::addColumn<bool>("iconView");
        QTest::newRow("list") << false;
        QTest::newRow("icons") << true;
    }
    void viewInput()
    {
        QFETCH(bool, iconView);
        QAbstractItemView* shown = view(iconView);
        InteractionState interaction;
        list->setInteractionState(&interaction);
        icons->setInteractionState(&interaction);
        QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(shown, &focus);
        QCOMPARE(interaction.lastFocusedView(), shown);

        // Shift+Delete asks before deleting the selected files.
        select({1, 2}, iconView);
        RecordingPrompter prompter;
        prompter.standardAnswers << QMessageBox::Cancel;
        QTest::keyClick(shown, Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(prompter.count(), 1);
        QCOMPARE(prompter.all().value(0).text,
                 QString("Do you really want to delete the 2 selected files (\"picture.png\", \"notes.txt\")?"));

        // A tag dropped on a file is linked to it.
        fx->addTag(2, "b");
        dropTags(11, {2}, FileViewSupport::tagDragOrigin(), shown);
        QCOMPARE(linkedTags(11), idList{2});
    }

    // The metadata box shows the file under a dragged tag (the drag makes it the current
    // file) and, once the tag is dropped, lists the new tag at once, in either view.
    void droppedTagShowsInTheMetadataBox_data()
    {
        QTest::addColumn<bool>("iconView");
        QTest::addColumn<id>("currentBefore");
        QTest::newRow("list, the file was current") << false << id(11);
        QTest::newRow("icons, the file was current") << true << id(11);
        QTest::newRow("list, another file was current") << false << id(12);
        QTest::newRow("icons, another file was current") << true << id(12);
    }
    void droppedTagShowsInTheMetadataBox()
    {
        QFETCH(bool, iconView);
        QFETCH(id, currentBefore);
        // Wired as the window wires it: the current row of the views is shown.
        MetaDataBox box(nullptr, sharedDatabase);
        connect(list->selectionModel(), &QItemSelectionModel::currentChanged, model.get(),
                [this](const QModelIndex& index) { model->newFileSelected(sorter->mapToSource(index)); });
        connect(model.get(), &ContentsModel::showDifferentMetadata, &box, &MetaDataBox::setFile);
        const int column = iconView ? 1 : 0;
        list->selectionModel()->setCurrentIndex(proxyIndex(currentBefore, column),
                                                QItemSelectionModel::ClearAndSelect);
        QCOMPARE(box.file(), currentBefore);
        fx->addTag(2, "b");
        QVERIFY(!box.text().contains("b<br>"));
        dropTags(11, {2}, FileViewSupport::tagDragOrigin(), view(iconView));
        QCOMPARE(linkedTags(11), idList{2});
        QCOMPARE(box.file(), id(11));
        QVERIFY2(box.text().contains("b<br>"), qPrintable(box.text()));
        // Selecting the file again shows the same.
        list->selectionModel()->setCurrentIndex(proxyIndex(11, column), QItemSelectionModel::ClearAndSelect);
        QCOMPARE(box.file(), id(11));
        QVERIFY(box.text().contains("b<br>"));
    }

    // The metadata box shows a file of the selection: when the shown file is no longer
    // selected or no longer shown, another selected file takes its place, or none is shown.
    void metadataBoxFollowsTheSelection_data()
    {
        QTest::addColumn<bool>("iconView");
        QTest::addColumn<QString>("change");
        QTest::addColumn<id>("expected"); // 0: "No file selected."
        for (bool iconView : {false, true}) {
            const QString name = iconView ? "icons, " : "list, ";
            QTest::newRow(qPrintable(name + "selection cleared")) << iconView << "clear" << id(0);
            QTest::newRow(qPrintable(name + "shown file deselected")) << iconView << "deselect" << id(12);
            QTest::newRow(qPrintable(name + "another query")) << iconView << "query" << id(0);
            QTest::newRow(qPrintable(name + "shown file deleted")) << iconView << "delete" << id(12);
            QTest::newRow(qPrintable(name + "previewed file deleted")) << iconView << "preview deleted" << id(11);
            QTest::newRow(qPrintable(name + "previewed file, selection unchanged"))
                << iconView << "preview" << id(2);
        }
    }
    void metadataBoxFollowsTheSelection()
    {
        QFETCH(bool, iconView);
        QFETCH(QString, change);
        QFETCH(id, expected);
        // Wired as the window wires it.
        MetaDataBox box(nullptr, sharedDatabase);
        connect(list->selectionModel(), &QItemSelectionModel::currentChanged, model.get(),
                [this](const QModelIndex& index) { model->newFileSelected(sorter->mapToSource(index)); });
        connect(model.get(), &ContentsModel::showDifferentMetadata, &box, &MetaDataBox::setFile);
        box.followSelection(list->selectionModel());
        QItemSelectionModel* selection = list->selectionModel();
        const int column = iconView ? 1 : 0;
        const QItemSelectionModel::SelectionFlags rows =
            iconView ? QItemSelectionModel::NoUpdate : QItemSelectionModel::Rows;
        // Files 12 and 11 selected, 11 the current file and shown.
        selection->select(proxyIndex(12, column), QItemSelectionModel::ClearAndSelect | rows);
        selection->setCurrentIndex(proxyIndex(11, column), QItemSelectionModel::Select | rows);
        QCOMPARE(box.file(), id(11));
        QVERIFY(box.text().contains("linked.txt"));

        auto deleteFile = [this](id file) {
            fx->run(QString("DELETE FROM files WHERE file_id=%1;").arg(file));
            model->removeDeletedFiles({file});
        };
        if (change == "clear") {
            selection->clearSelection();
        } else if (change == "deselect") {
            selection->select(proxyIndex(11, column), QItemSelectionModel::Deselect | rows);
        } else if (change == "query") {
            QVERIFY(showRange(1, 2));
        } else if (change == "delete") {
            deleteFile(11);
            QTRY_VERIFY(model->rowOf(11) < 0);
        } else if (change.startsWith("preview")) {
            // The preview window shows file 2, which is not selected.
            box.setFile(2);
            QCOMPARE(box.file(), id(2));
            if (change == "preview deleted") {
                deleteFile(2);
                QTRY_VERIFY(model->rowOf(2) < 0);
            }
        }
        QCOMPARE(box.file(), expected);
        if (expected == 0) {
            QCOMPARE(box.text(), QString("No file selected."));
        } else {
            const QString name = sharedDatabase->getFileName(expected);
            QVERIFY2(box.text().contains(name), qPrintable(box.text()));
        }
        // A later refresh of every box shows the same.
        MetaDataBox::staticUpdate();
        QCOMPARE(box.file(), expected);
        if (expected == 0)
            QCOMPARE(box.text(), QString("No file selected."));
    }

    // After a key that moves the current file, the file is in sight, in both views, also
    // while the thumbnail view lays its grid out a slice at a time.
    void keysBringTheCurrentFileIntoView_data()
    {
        QTest::addColumn<bool>("iconView");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("from"); // "first", "last", "bottom" or "top" (of the rows in sight)
        const QList<std::tuple<int, QString, QString>> keys = {
            {Qt::Key_End, "End", "first"},         {Qt::Key_Home, "Home", "last"},
            {Qt::Key_PageDown, "Page Down", "bottom"}, {Qt::Key_PageUp, "Page Up", "top"},
            {Qt::Key_Down, "Down", "bottom"},      {Qt::Key_Up, "Up", "top"},
            {Qt::Key_Right, "Right", "bottom"},    {Qt::Key_Left, "Left", "top"}};
        for (bool iconView : {true, false})
            for (const auto& [key, name, from] : keys)
                // In the list, Left and Right move between the columns of a file.
                if (iconView || (key != Qt::Key_Left && key != Qt::Key_Right))
                    QTest::newRow(qPrintable(QString("%1, %2").arg(iconView ? "icons" : "list", name)))
                    << iconView << key << from;
    }
    void keysBringTheCurrentFileIntoView()
    {
        QFETCH(bool, iconView);
        QFETCH(int, key);
        QFETCH(QString, from);
        QVERIFY(sharedDatabase->beginTransaction());
        for (id file = 101; file <= 2100; ++file)
            fx->addFile(file, QString("file %1.txt").arg(file, 4, 10, QChar('0')));
        QVERIFY(sharedDatabase->commit());
        QVERIFY(showRange(1, 3000));
        const int rows = sorter->rowCount();
        QCOMPARE(rows, 2005);
        QAbstractItemView* shown = view(iconView);
        const int column = iconView ? 1 : 0;
        icons->setBatchSize(50);
        shown->resize(600, 800);
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        shown->setFocus();
        auto inSight = [shown](const QModelIndex& index) {
            return index.isValid() && shown->visualRect(index).intersects(shown->viewport()->rect());
        };
        // The starting file, in sight, once the grid is laid out.
        int start = from == "first" || from == "bottom" ? 0 : rows - 1;
        shown->setCurrentIndex(sorter->index(start, column));
        QTRY_VERIFY((shown->scrollTo(sorter->index(start, column)), inSight(sorter->index(start, column))));
        if (from == "bottom" || from == "top") {
            // The last (first) file in sight: the key moves to one out of sight.
            const int step = from == "bottom" ? 1 : -1;
            while (inSight(sorter->index(start + step, column)))
                start += step;
            shown->setCurrentIndex(sorter->index(start, column));
            QVERIFY(inSight(shown->currentIndex()));
        }
        // Files on one line of the grid (one in the list).
        int perLine = 1;
        while (iconView && shown->visualRect(sorter->index(perLine, column)).top()
                               == shown->visualRect(sorter->index(0, column)).top())
            ++perLine;
        QVERIFY(!iconView || perLine > 1);
        // The grid is laid out anew (as when records arrive), a slice at a time.
        shown->doItemsLayout();
        QTest::keyClick(shown, Qt::Key(key));
        const QModelIndex current = shown->currentIndex();
        QVERIFY(current.isValid());
        QVERIFY2(current.row() != start, "the key did not move the current file");
        const bool forward = key == Qt::Key_End || key == Qt::Key_PageDown || key == Qt::Key_Down || key == Qt::Key_Right;
        QCOMPARE(current.row() > start, forward);
        if (key == Qt::Key_End)
            QCOMPARE(current.row(), rows - 1);
        if (key == Qt::Key_Home)
            QCOMPARE(current.row(), 0);
        if (key == Qt::Key_Up || key == Qt::Key_Down)
            QCOMPARE(qAbs(current.row() - start), perLine);
        if (key == Qt::Key_Left || key == Qt::Key_Right)
            QCOMPARE(qAbs(current.row() - start), 1);
        if (key == Qt::Key_PageUp || key == Qt::Key_PageDown)
            QVERIFY(qAbs(current.row() - start) > perLine);
        QTRY_VERIFY2(inSight(shown->currentIndex()),
                     qPrintable(QString("row %1 at %2,%3, viewport %4x%5")
                                    .arg(current.row())
                                    .arg(shown->visualRect(current).x())
                                    .arg(shown->visualRect(current).y())
                                    .arg(shown->viewport()->width())
                                    .arg(shown->viewport()->height())));
    }

    // A caption under a thumbnail ends in "…" only when the name does not fit on its lines.
    void captionsAreElidedOnlyWhenTheyDoNotFit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("whole");
        QTest::newRow("short") << "a.txt" << true;
        QTest::newRow("two lines") << "my notes with spaces.txt" << true;
        QTest::newRow("too long for two lines")
            << "a very long name of a file that cannot be shown on the two lines under its thumbnail.txt" << false;
        QTest::newRow("one word too wide") << QString(60, QChar('w')) + ".txt" << false;
    }
    void captionsAreElidedOnlyWhenTheyDoNotFit()
    {
        QFETCH(QString, name);
        QFETCH(bool, whole);
        model->iconMode = true;
        fx->addFile(50, name);
        QVERIFY(showRange(50, 50));
        // The lines broken at spaces are drawn without them.
        const QString shown = caption(50);
        QString letters = name;
        letters.remove(' ');
        if (whole) {
            QCOMPARE(shown, letters);
        } else {
            QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
            QVERIFY2(shown.size() > 5 && letters.startsWith(shown.chopped(1)), qPrintable(shown));
        }
    }

    // A single word that just fits the caption's width is shown whole; one more letter and
    // it is elided.
    void captionOfExactFit()
    {
        model->iconMode = true;
        QString word = "w";
        QString fits;
        id file = 60;
        for (; word.size() < 80; word += "w", ++file) {
            fx->addFile(file, word);
            QVERIFY(showRange(file, file));
            const QString shown = caption(file);
            if (shown != word) {
                QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown + " for " + word));
                break;
            }
            fits = word;
        }
        QVERIFY2(fits.size() > 5 && fits.size() + 1 == word.size(), qPrintable(fits));
    }

    void fileActionFlags_data()
    {
        QTest::addColumn<idList>("files");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<int>("flags");
        QTest::newRow("external") << idList{11, 12} << false << 1;
        QTest::newRow("internal") << idList{1, 2} << false << 2;
        QTest::newRow("mixed") << idList{1, 11} << false << 0;
        QTest::newRow("none") << idList{} << false << 0;
        // Nothing can be transferred into a database that may not be changed.
        QTest::newRow("external, read-only") << idList{11, 12} << true << 0;
        QTest::newRow("internal, read-only") << idList{1, 2} << true << 2;
    }
    void fileActionFlags()
    {
        QFETCH(idList, files);
        QFETCH(bool, readOnly);
        QFETCH(int, flags);
        select(files, false);
        QSignalSpy spy(icons.get(), &IconView::fileActionsToBeShown);
        sharedDatabase->readOnly = readOnly;
        icons->evaluateFileMenuActions();
        // Worked out at the next turn of the event loop.
        QCOMPARE(spy.count(), 0);
        QTRY_COMPARE(spy.count(), 1);
        sharedDatabase->readOnly = false;
        QCOMPARE(spy.value(0).value(0).toInt(), flags);
    }

    void selectedIdsFollowTheSelection_data()
    {
        QTest::addColumn<idList>("files");
        QTest::addColumn<bool>("inIconView");
        QTest::newRow("none") << idList{} << false;
        QTest::newRow("one row") << idList{12} << false;
        QTest::newRow("rows in the order chosen") << idList{13, 1, 11} << false;
        QTest::newRow("thumbnails") << idList{2, 12} << true;
        QTest::newRow("every row") << idList{1, 2, 11, 12, 13} << false;
    }
    // The selected files by id, read from the selection's ranges through the sort proxy (its
    // rows sorted otherwise than the model's): each once, in the order of the selection's
    // ranges, as the rows' indexes give them.
    void selectedIdsFollowTheSelection()
    {
        QFETCH(idList, files);
        QFETCH(bool, inIconView);
        sorter->sort(1, Qt::AscendingOrder); // by name: "gone.txt" (the last row) first
        QTRY_VERIFY(!sorter->isSorting());
        QVERIFY(sorter->mapToSource(sorter->index(0, 0)).row() != 0);
        select(files, inIconView);
        // A file chosen again, as a cell beside its row, stays one file.
        if (!files.isEmpty())
            list->selectionModel()->select(proxyIndex(files.first(), 1), QItemSelectionModel::Select);
        const idList ids = FileViewSupport::selectedIds(list.get());
        idList sortedIds = ids;
        std::sort(sortedIds.begin(), sortedIds.end());
        idList expected = files;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(sortedIds, expected);
        QCOMPARE(FileViewSupport::selectedIds(icons.get()), ids);
        QCOMPARE(model->fileIDsFromIndexes(FileViewSupport::sourceRows(list.get())), ids);
    }

    // A change of many selected rows, announced to the views and followed by the File menu as
    // the window wires it, works the menu's state out once, at the next turn of the event loop,
    // from the files' records, without a statement; a file transferred into the database meanwhile
    // (its record dropped and read again, as the transfer does) ends it with the state of the
    // files after the change.
    void fileMenuStateIsWorkedOutOncePerTurn()
    {
        const int many = 300;
        QVERIFY(sharedDatabase->beginTransaction());
        idList added;
        for (int i = 0; i < many; ++i) {
            const id file = id(100 + i);
            externalFile(file, QString("many-%1.txt").arg(file), false);
            added << file;
        }
        QVERIFY(sharedDatabase->commit());
        QVERIFY(showRange(100, 100 + many - 1));
        connect(model.get(), &QAbstractItemModel::dataChanged, icons.get(), &IconView::evaluateFileMenuActions);
        connect(model.get(), &ContentsModel::rowsArrived, icons.get(), &IconView::evaluateFileMenuActions);
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, icons.get(),
                &IconView::evaluateFileMenuActions);
        QSignalSpy spy(icons.get(), &IconView::fileActionsToBeShown);
        const quint64 statementsBefore = Database::statementsRunInThisThread();
        list->selectAll();
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.last().value(0).toInt(), 1); // every selected file is linked
        QCOMPARE(Database::statementsRunInThisThread() - statementsBefore, quint64(0));

        // Every row is announced anew, twice over.
        spy.clear();
        model->updateFiles(added);
        model->refreshVisibility(added);
        for (id file : added)
            model->updateFile(file);
        // None is worked out within the calls that changed the rows: all at the next turn.
        QCOMPARE(spy.count(), 0);
        const int now = spy.count();
        const quint64 statementsNow = Database::statementsRunInThisThread();
        QTRY_COMPARE(spy.count(), now + 1);
        QCOMPARE(spy.last().value(0).toInt(), 1);
        QCOMPARE(Database::statementsRunInThisThread() - statementsNow, quint64(0));
        // Nothing more follows once the requests are served.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), now + 1);

        // One of them is transferred into the database.
        fx->run("UPDATE files SET internal = 1 WHERE file_id = 150;");
        FileCache::notifyFilesModified({150});
        QTRY_COMPARE_WITH_TIMEOUT(spy.last().value(0).toInt(), 0, 30000); // linked and internal files
        QCOMPARE(model->rowCount(), many);
    }

    // The File menu's state of a selection of thousands of files, internal, linked or both:
    // told from the records the views hold, with no statement on the window's thread; a few
    // records not loaded are counted by one statement; for many, the state offers nothing
    // that depends on what the files are until their count, made on a thread of its own,
    // has come.
    void fileMenuStateOfManyFiles_data()
    {
        QTest::addColumn<int>("internalEvery"); // 0: none internal, 1: every file, n: every n-th
        QTest::addColumn<int>("dropped");       // records the cache gives up before the selection
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("statements");    // on the window's thread
        QTest::addColumn<bool>("awaits");       // the state first waits for a count
        const int all = manyFiles;
        QTest::newRow("linked, loaded") << 0 << 0 << 1 << 0 << false;
        QTest::newRow("internal, loaded") << 1 << 0 << 2 << 0 << false;
        QTest::newRow("mixed, loaded") << 4000 << 0 << 0 << 0 << false;
        QTest::newRow("mixed, a few not loaded") << 4000 << 500 << 0 << 1 << false;
        QTest::newRow("linked, a few not loaded") << 0 << 500 << 1 << 1 << false;
        QTest::newRow("linked, none loaded") << 0 << all << 1 << 0 << true;
        QTest::newRow("internal, none loaded") << 1 << all << 2 << 0 << true;
        QTest::newRow("mixed, none loaded") << 4000 << all << 0 << 0 << true;
    }
    void fileMenuStateOfManyFiles()
    {
        QFETCH(int, internalEvery);
        QFETCH(int, dropped);
        QFETCH(int, flags);
        QFETCH(int, statements);
        QFETCH(bool, awaits);
        const id first = 100000;
        QVERIFY(fx->addManyFiles(first, manyFiles, [internalEvery](int i) {
            return internalEvery > 0 && (i + 1) % internalEvery == 0;
        }));
        QVERIFY(showRange(first, first + manyFiles - 1));
        QCOMPARE(model->rowCount(), manyFiles);
        connect(model.get(), &QAbstractItemModel::dataChanged, icons.get(), &IconView::evaluateFileMenuActions);
        connect(model.get(), &ContentsModel::rowsArrived, icons.get(), &IconView::evaluateFileMenuActions);
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, icons.get(),
                &IconView::evaluateFileMenuActions);
        // The records given up are those of the last rows; the internal files are among them.
        idList gone;
        for (int i = manyFiles - dropped; i < manyFiles; ++i)
            gone << first + id(i);
        FileCache::remove(gone);
        QSignalSpy spy(icons.get(), &IconView::fileActionsToBeShown);
        const quint64 statementsBefore = Database::statementsRunInThisThread();
        list->selectAll();
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(Database::statementsRunInThisThread() - statementsBefore, quint64(statements));
        QCOMPARE(icons->fileMenuAwaitsCount(), awaits);
        if (awaits)
            QCOMPARE(spy.last().value(0).toInt(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!icons->fileMenuAwaitsCount() && !model->hasPendingAnnouncements(), 30000);
        QCOMPARE(spy.last().value(0).toInt(), flags);
        QCOMPARE(Database::statementsRunInThisThread() - statementsBefore, quint64(statements));
    }

    // A count of many files that comes after the selection changed tells nothing for the
    // files it was made for: the state is worked out for the files selected now.
    void aCountOfFilesNoLongerSelectedIsNotTold()
    {
        const id first = 100000;
        QVERIFY(fx->addManyFiles(first, manyFiles, [](int) { return false; }));
        QVERIFY(showRange(1, first + manyFiles - 1));
        connect(model.get(), &QAbstractItemModel::dataChanged, icons.get(), &IconView::evaluateFileMenuActions);
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, icons.get(),
                &IconView::evaluateFileMenuActions);
        // The linked files, none of them loaded: they are counted on a thread of their own.
        idList many;
        for (int i = 0; i < manyFiles; ++i)
            many << first + id(i);
        FileCache::remove(many);
        QModelIndexList rows;
        for (id file : many)
            rows << proxyIndex(file);
        QSignalSpy spy(icons.get(), &IconView::fileActionsToBeShown);
        list->selectRows(rows);
        QTRY_COMPARE(spy.count(), 1);
        QVERIFY(icons->fileMenuAwaitsCount());
        QCOMPARE(spy.last().value(0).toInt(), 0);
        // Now the internal file 1 alone.
        select({1}, false);
        QTRY_VERIFY_WITH_TIMEOUT(!icons->fileMenuAwaitsCount(), 30000);
        QTRY_COMPARE(spy.last().value(0).toInt(), 2);
        for (const QList<QVariant>& told : spy)
            QVERIFY2(told.value(0).toInt() != 1, "the count of the linked files was told");
    }

    // The context menu of a selection of thousands of files, in one run of rows or in two,
    // in the list or in the thumbnail grid: its entries are those of a few files, and it runs
    // no statement per file (the one statement asks for the files' tags).
    void contextMenuOfManyFiles_data()
    {
        QTest::addColumn<bool>("iconView");
        QTest::addColumn<int>("internalEvery");
        QTest::addColumn<bool>("twoRuns");
        QTest::addColumn<QStringList>("expected");
        const QString exports = "Export[Database,Shell,CSV File]";
        for (bool icon : {false, true}) {
            const QString view = icon ? "icon: " : "list: ";
            QTest::newRow(qPrintable(view + "linked"))
                << icon << 0 << false << QStringList{"Transfer to Internal", "Delete Links", "Extract Files", exports};
            QTest::newRow(qPrintable(view + "internal, two runs"))
                << icon << 1 << true << QStringList{"Delete Files", "Extract Files", exports};
            QTest::newRow(qPrintable(view + "mixed, two runs"))
                << icon << 4000 << true << QStringList{"Delete", "Extract Files", exports};
        }
    }
    void contextMenuOfManyFiles()
    {
        QFETCH(bool, iconView);
        QFETCH(int, internalEvery);
        QFETCH(bool, twoRuns);
        QFETCH(QStringList, expected);
        const id first = 100000;
        QVERIFY(fx->addManyFiles(first, manyFiles, [internalEvery](int i) {
            return internalEvery > 0 && (i + 1) % internalEvery == 0;
        }));
        QVERIFY(showRange(first, first + manyFiles - 1));
        QItemSelectionModel* selection = list->selectionModel();
        const int column = iconView ? 1 : 0;
        const int lastColumn = iconView ? 1 : sorter->columnCount() - 1;
        const auto rows = [&](int top, int bottom) {
            return QItemSelection(sorter->index(top, column), sorter->index(bottom, lastColumn));
        };
        // Two runs leave out one row in the middle.
        const int middle = manyFiles / 2;
        QItemSelection chosen = twoRuns ? rows(0, middle - 1) : rows(0, manyFiles - 1);
        if (twoRuns)
            chosen.merge(rows(middle + 1, manyFiles - 1), QItemSelectionModel::Select);
        selection->select(chosen, QItemSelectionModel::ClearAndSelect);
        const quint64 statementsBefore = Database::statementsRunInThisThread();
        std::unique_ptr<QMenu> menu(iconView ? icons->buildContextMenu() : list->buildContextMenu());
        QCOMPARE(entries(menu.get()), expected);
        QCOMPARE(Database::statementsRunInThisThread() - statementsBefore, quint64(1));
        // The files are those of the rows chosen.
        idList files = FileViewSupport::countSelection(view(iconView)).files;
        QCOMPARE(files.size(), twoRuns ? manyFiles - 1 : manyFiles);
        std::sort(files.begin(), files.end());
        QCOMPARE(files.first(), first);
        QVERIFY(!twoRuns || !files.contains(FileViewSupport::fileAt(list.get(), sorter->index(middle, 0))));
    }

    // What the context menu counts of a few selected cells, from the selection's ranges, is
    // what the views list as their selected indexes.
    void selectionCountOfAFewCells_data()
    {
        QTest::addColumn<bool>("iconView");
        QTest::addColumn<QList<QPoint>>("cells"); // (column, file) chosen one by one
        QTest::addColumn<bool>("wholeRows");
        QTest::addColumn<int>("cellRows");
        QTest::newRow("list: one row") << false << QList<QPoint>{{0, 11}} << true << 1;
        QTest::newRow("list: two rows") << false << QList<QPoint>{{0, 11}, {0, 2}} << true << 2;
        QTest::newRow("list: two cells of a row") << false << QList<QPoint>{{0, 12}, {3, 12}} << false << 1;
        QTest::newRow("list: cells of two rows") << false << QList<QPoint>{{2, 12}, {2, 1}} << false << 2;
        QTest::newRow("icon: one item") << true << QList<QPoint>{{1, 12}} << false << 1;
        QTest::newRow("icon: two items") << true << QList<QPoint>{{1, 12}, {1, 1}} << false << 2;
        QTest::newRow("icon: off its column") << true << QList<QPoint>{{0, 12}} << false << 0;
        QTest::newRow("nothing") << false << QList<QPoint>{} << false << 0;
    }
    void selectionCountOfAFewCells()
    {
        QFETCH(bool, iconView);
        QFETCH(QList<QPoint>, cells);
        QFETCH(bool, wholeRows);
        QFETCH(int, cellRows);
        QItemSelectionModel* selection = list->selectionModel();
        selection->clearSelection();
        QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::Select;
        if (wholeRows)
            flags |= QItemSelectionModel::Rows;
        for (const QPoint& cell : cells)
            selection->select(proxyIndex(id(cell.y()), cell.x()), flags);
        QAbstractItemView* shown = view(iconView);
        const FileViewSupport::SelectionCount count = FileViewSupport::countSelection(shown);
        // As the views list their selected indexes: the grid those of its column, the list all
        // (it hides no column).
        QModelIndexList selected;
        for (const QModelIndex& index : selection->selectedIndexes())
            if (!iconView || index.column() == icons->modelColumn())
                selected << index;
        QCOMPARE(count.cells, selected.size());
        QCOMPARE(count.firstCell, selected.isEmpty() ? QModelIndex() : selected.first());
        const QModelIndexList source = FileViewSupport::sourceIndexes(shown);
        QCOMPARE(count.indexes, source.size());
        QCOMPARE(count.firstIndex, source.isEmpty() ? QModelIndex() : source.first());
        QCOMPARE(count.cellRows, cellRows);
        QCOMPARE(count.files, model->fileIDsFromIndexes(FileViewSupport::sourceOfSelected(shown, selected)));
    }

    // The File menu's command and the menu entry hand the selected files to the worker; a
    // worker that does not take them is reported. A read-only database offers no entry.
    void transferToInternalReachesTheWorker()
    {
        select({11, 12}, false);
        list->internaliseSelectedFiles();
        QTRY_COMPARE(worker->transfers, QList<idList>{(idList{11, 12})});

        select({12}, true);
        std::unique_ptr<QMenu> menu(icons->buildContextMenu());
        QAction* entry = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == "Transfer to Internal")
                entry = action;
        QVERIFY(entry);
        entry->trigger();
        QTRY_COMPARE(worker->transfers.size(), 2);
        QCOMPARE(worker->transfers.last(), idList{12});

        sharedDatabase->readOnly = true;
        std::unique_ptr<QMenu> readOnlyMenu(icons->buildContextMenu());
        sharedDatabase->readOnly = false;
        QVERIFY(!entries(readOnlyMenu.get()).contains("Transfer to Internal"));

        worker.reset();
        QSignalSpy errors(model.get(), &ContentsModel::error);
        QVERIFY(!model->internaliseFiles({model->index(model->rowOf(11), 0)}));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().value(0).toString(), QString("Transfer to Internal"));
    }
};

TOVIK_TEST_MAIN(TestFileViews)
#include "tst_fileviews.moc"
