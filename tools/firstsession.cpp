// Works a first session of the program as a new user would, under a real display (Xvfb), and
// takes a picture of the screen after each step. The quick start guide that the first start
// opens is closed first; then:
//
//   01-new-database.png  a new local database, its name typed into the save dialog
//   02-tags.png          three tags made with "New Tag", their names typed in
//   03-added.png         a folder of pictures dropped onto the file view and added
//   04-node.png          the folder's node clicked in the browsing tree: its thumbnails
//   05-preview.png       a picture clicked and opened in the preview window
//   06-extracted.png     the picture extracted with "Extract Files", shown in the
//                        External Files dock
//
// The program runs with a home folder of its own (settings, database, pictures), removed at
// the end, so the settings of the user who runs it are never touched. The system's file
// dialogs are the window's replaceable choosers: the save dialog for the database is Qt's
// own dialog, worked with the keyboard; the folder for extraction is given by the chooser.
// Message boxes that come up are answered with their default button and logged; a warning or
// an error box fails the session.
//
//   tovik-firstsession <folder for the screenshots>
//
// Exit code 0 when every step did what it should, 1 with a message naming the step that
// failed, 2 on a usage error.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QQueue>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTreeView>
#include <QUrl>
#include <functional>

#include "adding/fileaddworker.h"
#include "app/helpwindow.h"
#include "app/mainwindow.h"
#include "app/platformdialogs.h"
#include "app/prompterdatabasereporter.h"
#include "app/startup.h"
#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "fileops/fileoperationprogress.h"
#include "files/contentsmodel.h"
#include "files/iconview.h"
#include "files/previewbox.h"
#include "files/thumbnailcache.h"
#include "platform/namelistingfiledialog.h"
#include "tags/tagview.h"
#include "screengrab.h"
#include "toolsupport.h"

namespace {

const QString databaseName = QStringLiteral("Holidays");
const QStringList tagNames = {QStringLiteral("Beach"), QStringLiteral("Family"), QStringLiteral("Mountains")};
const QString folderName = QStringLiteral("Holiday pictures");
// The pictures of the folder, by name, with the colours of their sky and land.
struct Picture {
    QString name;
    QColor sky;
    QColor land;
};
const QList<Picture> pictures = {
    {QStringLiteral("Beach.jpg"), QColor(90, 170, 230), QColor(235, 210, 150)},
    {QStringLiteral("Dunes.png"), QColor(250, 200, 120), QColor(200, 140, 60)},
    {QStringLiteral("Harbour.jpg"), QColor(120, 150, 200), QColor(40, 80, 140)},
    {QStringLiteral("Lake.png"), QColor(170, 210, 240), QColor(50, 120, 80)},
    {QStringLiteral("Sunset.jpg"), QColor(240, 120, 80), QColor(60, 40, 70)},
};
// The picture that is previewed and extracted.
const QString chosenPicture = QStringLiteral("Lake.png");

// A step that did not do what it should.
struct StepFailed {
    QString message;
};

[[noreturn]] void fail(const QString& message)
{
    throw StepFailed{message};
}

void require(bool ok, const QString& message)
{
    if (!ok)
        fail(message);
}

// Turns the event loop until the condition holds; fails after the bound with what was awaited.
void waitFor(const std::function<bool()>& done, const QString& what, int seconds = 60)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            fail(QStringLiteral("timed out after %1 s waiting for %2").arg(seconds).arg(what));
        QTest::qWait(20);
    }
}

// Answers the modal dialogs and boxes that come up while a step runs. A dialog that a step
// expects is given to the step's handler; any other message box is answered with its
// default button and noted.
class ModalAnswerer : public QObject
{
public:
    ModalAnswerer() { startTimer(50); }

    // The handler gets each modal widget that comes up until it returns true.
    void expect(const QString& what, std::function<bool(QWidget*)> handler)
    {
        expected.enqueue({what, std::move(handler)});
    }
    // Fails when an expected dialog never came up.
    void requireAllAnswered()
    {
        if (!expected.isEmpty())
            fail(QStringLiteral("%1 did not come up").arg(expected.head().first));
    }
    // Fails when a warning or an error box came up.
    void requireNoTrouble()
    {
        if (!troubles.isEmpty())
            fail(QStringLiteral("the program reported: %1").arg(troubles.join(QStringLiteral("; "))));
    }

protected:
    void timerEvent(QTimerEvent*) override
    {
        if (busy)
            return;
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        busy = true;
        if (!expected.isEmpty() && expected.head().second(modal)) {
            expected.dequeue();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            const QString text = box->windowTitle() + QStringLiteral(": ") + box->text();
            QTextStream(stdout) << "answered the box " << text << "\n";
            if (box->icon() == QMessageBox::Warning || box->icon() == QMessageBox::Critical)
                troubles << text;
            QAbstractButton* answer = box->defaultButton();
            if (!answer && !box->buttons().isEmpty())
                answer = box->buttons().first();
            if (answer)
                QTest::mouseClick(answer, Qt::LeftButton);
            else
                box->reject();
        }
        busy = false;
    }

private:
    QQueue<QPair<QString, std::function<bool(QWidget*)>>> expected;
    QStringList troubles;
    bool busy = false;
};

// The window's dialogs as the session drives them: the file dialog is Qt's own, so that it
// can be filled in and photographed, and the extraction folder is the one the session chose.
class SessionDialogs : public PlatformDialogs
{
public:
    QString chooseFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                       bool forSaving) override
    {
        NameListingFileDialog dialog(parent, caption, folder, QFileDialog::AnyFile,
                                     forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen, filter);
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    }
    QString chooseFolder(QWidget* parent, const QString& caption, const QString& folder) override
    {
        return extractionFolder.isEmpty() ? PlatformDialogs::chooseFolder(parent, caption, folder) : extractionFolder;
    }

    QString extractionFolder;
};

class FirstSession
{
public:
    FirstSession(MainWindow& window, SessionDialogs& dialogs, ModalAnswerer& answerer, const QDir& home,
                 const QDir& shots)
        : window(window), dialogs(dialogs), answerer(answerer), home(home), shots(shots)
    {
    }

    void run()
    {
        closeQuickStart();
        newDatabase();
        screenshot(QStringLiteral("01-new-database.png"));
        createTags();
        screenshot(QStringLiteral("02-tags.png"));
        addFolder();
        screenshot(QStringLiteral("03-added.png"));
        openNode();
        screenshot(QStringLiteral("04-node.png"));
        preview();
        screenshot(QStringLiteral("05-preview.png"));
        closePreview();
        extract();
        screenshot(QStringLiteral("06-extracted.png"));
    }

private:
    // 0) The quick start guide that the first start opens, read and closed.
    void closeQuickStart()
    {
        step(QStringLiteral("quick start guide"));
        auto guide = [] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* help = dynamic_cast<HelpWindow*>(top))
                    if (help->isVisible() && help->mode() == HelpWindow::QuickStartGuide)
                        return help;
            return static_cast<HelpWindow*>(nullptr);
        };
        waitFor([&] { return guide() != nullptr; }, QStringLiteral("the quick start guide of the first start"));
        guide()->close();
        waitFor([&] { return guide() == nullptr; }, QStringLiteral("the quick start guide to close"));
        done();
    }

    // 1) Database > New Local Database; the name typed into the save dialog.
    void newDatabase()
    {
        step(QStringLiteral("new local database"));
        answerer.expect(QStringLiteral("the save dialog of the new database"), [](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (!name)
                return false;
            QTest::keyClicks(name, databaseName);
            QTest::keyClick(name, Qt::Key_Return);
            return true;
        });
        clickMenuEntry(QObject::tr("New Local Database"));
        answerer.requireAllAnswered();
        const QString path = home.absoluteFilePath(databaseName + QStringLiteral(".tov"));
        waitFor([&] { return window.connectionState() == Database::OPEN; }, QStringLiteral("the new database to open"));
        require(sharedDatabase && sharedDatabase->getDBSpecifier().path() == path,
                QStringLiteral("the open database is not %1").arg(path));
        require(QFileInfo::exists(path), QStringLiteral("%1 was not created").arg(path));
        done();
    }

    // 2) Tags made with the "New Tag" button, their names typed into the list.
    void createTags()
    {
        step(QStringLiteral("tags"));
        TagView* tags = window.tagView();
        for (const QString& name : tagNames) {
            clickButton(QObject::tr("New Tag"));
            waitFor([tags] { return tags->openEditor() != nullptr; }, QStringLiteral("the editor of a new tag"));
            QTest::keyClicks(tags->openEditor(), name);
            QTest::keyClick(tags->openEditor(), Qt::Key_Return);
            waitFor([&] { return ToolSupport::findRow(tags->model(), name).isValid(); },
                    QStringLiteral("the tag %1 in the tag list").arg(name));
        }
        // A new row that continuous creation may have opened is left empty.
        if (QWidget* editor = tags->openEditor())
            QTest::keyClick(editor, Qt::Key_Escape);
        for (const QString& name : tagNames)
            require(count(QStringLiteral("SELECT COUNT(*) FROM tags WHERE tag_name = ?;"), {name}) == 1,
                    QStringLiteral("the tag %1 is not stored").arg(name));
        done();
    }

    // 3) The folder of pictures dropped onto the file view; waits until the add ends.
    void addFolder()
    {
        step(QStringLiteral("adding a folder"));
        const QString folder = makePictures();
        IconView* view = window.thumbnailView();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(folder)});
        const QPoint at = view->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        require(enter.isAccepted(), QStringLiteral("the file view refused the folder"));
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &drop);
        require(drop.isAccepted(), QStringLiteral("the file view did not take the drop"));

        FileAddWorker* worker = window.fileAddWorker();
        waitFor([&] { return count(QStringLiteral("SELECT COUNT(*) FROM files;")) == pictures.size(); },
                QStringLiteral("%1 files in the database").arg(pictures.size()));
        waitFor([worker] { return worker->getState() == FileAddWorker::Ready; },
                QStringLiteral("the add to end"));
        waitFor([&] { return ToolSupport::findRow(window.tagView()->model(), folderName).isValid(); },
                QStringLiteral("the tag of the folder in the tag list"));
        waitFor([&] { return ToolSupport::findRow(window.browsingTreeView()->model(), folderName).isValid(); },
                QStringLiteral("the node of the folder in the browsing tree"));
        waitForThumbnails(QStringLiteral("the open node"));
        done();
    }

    // 4) The folder's node clicked in the browsing tree; waits for its thumbnails.
    void openNode()
    {
        step(QStringLiteral("opening a node"));
        TBtreeView* tree = window.browsingTreeView();
        const QModelIndex node = ToolSupport::findRow(tree->model(), folderName);
        require(node.isValid(), QStringLiteral("no node %1").arg(folderName));
        for (QModelIndex up = node.parent(); up.isValid(); up = up.parent())
            tree->expand(up);
        tree->scrollTo(node);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(node).center());
        waitFor([tree] { return tree->currentIndex().data().toString() == folderName; },
                QStringLiteral("the node to be the current one"));
        waitForThumbnails(folderName);
        done();
    }

    // 5) A picture clicked, then opened with a double click into the preview window.
    void preview()
    {
        step(QStringLiteral("preview"));
        IconView* view = window.thumbnailView();
        const QModelIndex picture = pictureIndex();
        view->scrollTo(picture);
        const QPoint at = view->visualRect(picture).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        waitFor([this] { return selectedFile() != 0; }, QStringLiteral("the picture to be selected"));
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        waitFor([this] { return previewBox() && !previewBox()->image().isNull(); },
                QStringLiteral("the preview window with the picture"));
        PreviewBox* box = previewBox();
        require(box->currentFile() == selectedFile(), QStringLiteral("the preview shows another file"));
        // Moved aside as a user would, so that the window with the picture's thumbnail shows too.
        box->setGeometry(QRect(690, 290, 580, 480));
        require(QTest::qWaitForWindowExposed(box), QStringLiteral("the preview window is not shown"));
        done();
    }

    void closePreview()
    {
        PreviewBox* box = previewBox();
        require(box, QStringLiteral("the preview window went away"));
        box->close();
        waitFor([this] { return !previewBox(); }, QStringLiteral("the preview window to close"));
    }

    // 6) File > Extract Files into a folder; the bytes of the copy are the picture's.
    void extract()
    {
        step(QStringLiteral("extraction"));
        const QString target = home.absoluteFilePath(QStringLiteral("Extracted"));
        require(QDir().mkpath(target), QStringLiteral("cannot make %1").arg(target));
        dialogs.extractionFolder = target;
        require(selectedFile() != 0, QStringLiteral("the picture is no longer selected"));
        clickMenuEntry(QObject::tr("Extract Files"));

        const QString source = home.absoluteFilePath(QStringLiteral("Pictures/") + folderName + QLatin1Char('/') + chosenPicture);
        const QString copy = target + QLatin1Char('/') + chosenPicture;
        QFile original(source);
        require(original.open(QIODevice::ReadOnly), QStringLiteral("cannot read %1").arg(source));
        const QByteArray bytes = original.readAll();
        waitFor([&] { return QFileInfo(copy).size() == bytes.size(); }, QStringLiteral("%1 to be written").arg(copy));
        waitFor([&] { return !window.operationProgress()->isVisible(); }, QStringLiteral("the extraction to end"));
        QFile extracted(copy);
        require(extracted.open(QIODevice::ReadOnly), QStringLiteral("cannot read %1").arg(copy));
        require(extracted.readAll() == bytes, QStringLiteral("the bytes of %1 differ from %2").arg(copy, source));
        showInExternalFiles(copy);
        done();
    }

    // The External Files dock shown with View > Show All Docks, opened down to the extracted file.
    void showInExternalFiles(const QString& path)
    {
        auto* dock = window.findChild<QDockWidget*>(QStringLiteral("externalFileDock"));
        require(dock, QStringLiteral("no External Files dock"));
        clickMenuEntry(QObject::tr("Show All Docks"));
        waitFor([dock] { return dock->isVisible(); }, QStringLiteral("the External Files dock"));
        auto* view = dock->findChild<QTreeView*>();
        auto* proxy = view ? qobject_cast<QSortFilterProxyModel*>(view->model()) : nullptr;
        auto* files = proxy ? qobject_cast<QFileSystemModel*>(proxy->sourceModel()) : nullptr;
        require(files, QStringLiteral("the External Files dock has no file browser"));
        // Folders load in the background: each is opened once its row is there.
        const QString folder = QFileInfo(path).absolutePath();
        QStringList chain;
        for (QDir up(folder); up.absolutePath() != home.absolutePath() && !up.isRoot(); up.cdUp())
            chain.prepend(up.absolutePath());
        chain.prepend(home.absolutePath());
        for (const QString& each : chain) {
            waitFor([&] { return proxy->mapFromSource(files->index(each)).isValid(); },
                    QStringLiteral("%1 in the External Files dock").arg(each));
            view->expand(proxy->mapFromSource(files->index(each)));
        }
        waitFor([&] { return proxy->mapFromSource(files->index(path)).isValid(); },
                QStringLiteral("%1 in the External Files dock").arg(path));
        const QModelIndex file = proxy->mapFromSource(files->index(path));
        view->scrollTo(file);
        view->setCurrentIndex(file);
    }

    // ---- helpers

    // Draws the pictures into a folder of the home folder; returns the folder.
    QString makePictures()
    {
        QDir folder(home.absoluteFilePath(QStringLiteral("Pictures/") + folderName));
        require(folder.mkpath(QStringLiteral(".")), QStringLiteral("cannot make %1").arg(folder.path()));
        int n = 0;
        for (const Picture& picture : pictures) {
            QImage image(640, 480, QImage::Format_RGB32);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            QLinearGradient sky(0, 0, 0, 300);
            sky.setColorAt(0, picture.sky.lighter(130));
            sky.setColorAt(1, picture.sky);
            p.fillRect(image.rect(), sky);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 240, 180));
            p.drawEllipse(QPoint(120 + 90 * n, 110), 45, 45);
            p.setBrush(picture.land);
            QPolygon hills;
            hills << QPoint(0, 480) << QPoint(0, 300 - 10 * n);
            for (int x = 0; x <= 640; x += 80)
                hills << QPoint(x, 290 + ((x / 80 + n) % 3) * 30);
            hills << QPoint(640, 480);
            p.drawPolygon(hills);
            p.setBrush(picture.land.darker(140));
            p.drawRect(0, 420, 640, 60);
            p.end();
            const QString path = folder.absoluteFilePath(picture.name);
            require(image.save(path, nullptr, 90), QStringLiteral("cannot write %1").arg(path));
            ++n;
        }
        return folder.absolutePath();
    }

    // Waits until the thumbnail view shows every picture with its thumbnail.
    void waitForThumbnails(const QString& node)
    {
        waitFor([&] { return window.contentsModel()->rowCount() == pictures.size(); },
                QStringLiteral("%1 to show %2 files").arg(node).arg(pictures.size()));
        waitFor([&] { return window.thumbnailView()->isVisible(); }, QStringLiteral("the thumbnail view"));
        waitFor(
            [&] {
                const ContentsModel* contents = window.contentsModel();
                for (int row = 0; row < contents->rowCount(); ++row)
                    if (!ThumbnailCache::contains(contents->idAt(row)))
                        return false;
                return true;
            },
            QStringLiteral("the thumbnails of %1").arg(node));
    }

    QModelIndex pictureIndex() const
    {
        const QModelIndex index = ToolSupport::findRow(window.thumbnailView()->model(), chosenPicture, 1);
        require(index.isValid(), QStringLiteral("%1 is not in the file view").arg(chosenPicture));
        return index;
    }

    id selectedFile() const
    {
        // The one file whose cells are selected; 0 for none or several.
        IconView* view = window.thumbnailView();
        const auto* proxy = qobject_cast<const QAbstractProxyModel*>(view->model());
        QSet<int> rows;
        for (const QModelIndex& cell : view->selectionModel()->selectedIndexes())
            rows << (proxy ? proxy->mapToSource(cell) : cell).row();
        return rows.size() == 1 ? window.contentsModel()->idAt(*rows.begin()) : 0;
    }

    static PreviewBox* previewBox()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<PreviewBox*>(top))
                if (box->isVisible())
                    return box;
        return nullptr;
    }

    static qint64 count(const QString& statement, const QVariantList& values = {})
    {
        QSqlQuery q = sharedDatabase->query(statement, true, values);
        return q.isValid() ? q.value(0).toLongLong() : -1;
    }

    // Opens the menu of the menu bar that holds the entry with a click on its title, then
    // clicks the entry.
    void clickMenuEntry(const QString& text)
    {
        QMenuBar* bar = window.menuBar();
        QMenu* menu = nullptr;
        QAction* entry = nullptr;
        for (QAction* title : bar->actions()) {
            if (!title->menu())
                continue;
            for (QAction* action : title->menu()->actions())
                if (action->text() == text) {
                    menu = title->menu();
                    entry = action;
                }
        }
        require(entry, QStringLiteral("no menu entry \"%1\"").arg(text));
        require(entry->isEnabled(), QStringLiteral("the menu entry \"%1\" is greyed").arg(text));
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        waitFor([menu] { return menu->isVisible(); }, QStringLiteral("the menu of \"%1\" to open").arg(text));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        waitFor([menu] { return !menu->isVisible(); }, QStringLiteral("the menu of \"%1\" to close").arg(text));
    }

    void clickButton(const QString& text)
    {
        QWidget* button = ToolSupport::buttonOf(&window, text);
        require(button && button->isVisible(), QStringLiteral("no tool button \"%1\"").arg(text));
        require(button->isEnabled(), QStringLiteral("the tool button \"%1\" is greyed").arg(text));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void step(const QString& name)
    {
        current = name;
        QTextStream(stdout) << "step: " << name << "\n";
    }

    // The end of a step: nothing went wrong meanwhile, no dialog is left open.
    void done()
    {
        answerer.requireAllAnswered();
        answerer.requireNoTrouble();
        const QMessageBox* errors = window.backgroundErrorMessageBox();
        require(!errors || !errors->isVisible(),
                QStringLiteral("the program reported: %1").arg(errors ? errors->text() : QString()));
        QWidget* modal = QApplication::activeModalWidget();
        require(!modal, QStringLiteral("a dialog was left open: %1").arg(modal ? modal->windowTitle() : QString()));
    }

    void screenshot(const QString& name)
    {
        // Whatever is pending is painted and reaches the X server before the grab.
        QApplication::processEvents();
        window.repaint();
        QGuiApplication::sync();
        const QString path = shots.absoluteFilePath(name);
        require(saveScreen(path), QStringLiteral("cannot save %1").arg(path));
        QTextStream(stdout) << "screenshot: " << path << "\n";
    }

public:
    QString current;

private:
    MainWindow& window;
    SessionDialogs& dialogs;
    ModalAnswerer& answerer;
    QDir home;
    QDir shots;
};

// A home folder of the session's own, with the settings and data folders in it, set before
// the application reads any of them.
void useHome(const QString& path)
{
    qputenv("HOME", QFile::encodeName(path));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(path + QStringLiteral("/.local/share")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(path + QStringLiteral("/.cache")));
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid()) {
        QTextStream(stderr) << "first session: cannot make a home folder\n";
        return 1;
    }
    useHome(home.path());

    Startup::registerEarlyMetaTypes();
    QApplication app(argc, argv);
    ToolSupport::nameApplication();
    if (argc != 2) {
        QTextStream(stderr) << "usage: tovik-firstsession <folder for the screenshots>\n";
        return 2;
    }
    QDir shots(QString::fromLocal8Bit(argv[1]));
    if (!shots.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "first session: cannot make " << shots.path() << "\n";
        return 1;
    }
    PrompterDatabaseReporter::install();
    bool firstRun = false;
    const bool versionChanged = [&firstRun] {
        QSettings settings;
        return Startup::recordVersion(settings, &firstRun);
    }();
    QDir::setCurrent(home.path());

    ToolSupport::openStartDatabase(QString());
    ModalAnswerer answerer;
    int result = 0;
    {
        SessionDialogs dialogs;
        MainWindow window(&dialogs);
        ToolSupport::showMainWindow(window, app.primaryScreen()->size());
        window.move(0, 0);
        // As at the program's first start, the quick start guide opens over the window.
        if (versionChanged)
            window.showQuickStart();
        FirstSession session(window, dialogs, answerer, QDir(home.path()), shots);
        try {
            if (!QTest::qWaitForWindowExposed(&window, 30000))
                fail(QStringLiteral("the main window was never shown"));
            waitFor([&window] { return window.isSetUp(); }, QStringLiteral("the window's set-up"));
            session.run();
        } catch (const StepFailed& failure) {
            QTextStream(stderr) << "first session failed at step \"" << session.current << "\": " << failure.message
                                << "\n";
            result = 1;
        }
        ToolSupport::endSession();
    }
    delete sharedDatabase;
    sharedDatabase = nullptr;
    return result;
}
