/*
 * Shows one picture at a time in its own window, steps through a list of files, edits the
 * description and rotates the picture. loadImage decodes a file and, only on success, replaces the
 * shown picture and calls showFile, which makes the file currentId. rotate changes the picture in
 * memory; applyEdit writes it back through writeEditedImage, into the database or over the file on
 * disk, and storeImageDetails brings the file's row and thumbnail into line. An edited description
 * and a pending automatic save both belong to currentId, so they are settled before it changes.
 */
#include "files/previewbox.h"
#include "files/fileslog.h"

#include <QAbstractProxyModel>
#include <QBuffer>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QToolBar>
#include <QVBoxLayout>

#include "platform/prompter.h"
#include "database/database.h"
#include "database/namedrows.h"
#include "database/opendatabasefiles.h"
#include "database/databasemodificationmanager.h"
#include "database/utilities.h"
#include "files/imagereading.h"
#include "files/imagerewriting.h"
#include "files/filecache.h"
#include "files/filepreview.h"
#include "files/thumbnailcache.h"
#include "files/thumbnailwriter.h"
#include "files/validator.h"

const QString PreviewBox::geometryKey = QStringLiteral("PreviewBox/geometry");
const QString PreviewBox::keepOnTopKey = QStringLiteral("PreferencesDialog/keepPreviewOnTop");
const QString PreviewBox::autoSaveRotatedKey = QStringLiteral("PreferencesDialog/autoSaveRotated");
const QString PreviewBox::slideshowIntervalKey = QStringLiteral("PreferencesDialog/slideshowIncrementTime");

namespace {
// Gives the first column of the first row. Without a row the QVariant is invalid, which the
// callers' conversions turn into 0 or an empty string.
QVariant firstValue(Database* database, const QString& statement)
{
    QSqlQuery q = database->query(statement);
    return q.isValid() ? q.value(0) : QVariant();
}
} // namespace

// Throws when the first picture cannot be shown; the destructor of PreviewBox does not run then,
// so no geometry is stored. The ids are copied and follow the rows of the source model, while
// startRow is a row of itemModel, which may be a proxy.
PreviewBox::PreviewBox(QWidget* parent, QAbstractItemModel* itemModel, const idList* ids, int startRow)
    : QMainWindow(parent), model(itemModel), rowIds(ids ? *ids : idList()), row(startRow), database(sharedDatabase)
{
    // A top-level window even with a parent.
    setWindowFlag(Qt::Window, true);
    currentId = idForRow(row);
    savedPalette = palette();
    qCDebug(lcFiles) << "Creating PreviewBox";
    // Having no database counts as read-only: the description is disabled and the rotation actions
    // are left out.
    const bool readOnly = !database || database->readOnly;

    description = new QLineEdit(this);
    connect(description, &QLineEdit::returnPressed, this, &PreviewBox::commitDescription);
    description->setValidator(new Validator(description));
    description->setEnabled(!readOnly);

    // The preview gets the address of currentId, not a copy, so it can read the id of whichever
    // file is shown at the time.
    label = new FilePreview(&currentId, this);
    label->installEventFilter(this);
    // The picture holds the keyboard focus: the arrow keys step through the pictures until
    // the user clicks into the description.
    label->setFocusPolicy(Qt::StrongFocus);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(label);
    layout->addWidget(description);
    setCentralWidget(central);

    toolBar = addToolBar(tr("Navigation"));
    toolBar->setObjectName(QStringLiteral("Navigation"));
    toolBar->addAction(QIcon(QStringLiteral(":icons/last.png")), tr("Previous image"), this, &PreviewBox::lastImage);
    toolBar->addAction(QIcon(QStringLiteral(":icons/next.png")), tr("Next image"), this, &PreviewBox::nextImage);
    if (!readOnly) {
        toolBar->addAction(QIcon(QStringLiteral(":icons/rotate-anti.png")), tr("Rotate anti-clockwise"), this,
                           &PreviewBox::rotateAnticlockwise);
        toolBar->addAction(QIcon(QStringLiteral(":icons/rotate.png")), tr("Rotate clockwise"), this,
                           &PreviewBox::rotateClockwise);
    }
    toolBar->addAction(QIcon(QStringLiteral(":icons/fullscreen.png")), tr("Fullscreen"), this, &PreviewBox::goFullScreen);
    toolBar->addAction(QIcon(QStringLiteral(":icons/slideshow.png")), tr("Start slideshow"), this,
                       &PreviewBox::startSlideshow);
    saveButtons = new QDialogButtonBox(toolBar);
    saveButtons->addButton(tr("Save changes"), QDialogButtonBox::AcceptRole);
    saveButtons->addButton(QDialogButtonBox::Cancel);
    // The button box emits clicked before accepted, so the buttons are hidden first and applyEdit
    // can show them again when the user declines to save.
    connect(saveButtons, &QDialogButtonBox::accepted, this, &PreviewBox::applyEdit);
    // Cancel only hides the buttons: the rotated picture stays on screen, nothing is saved.
    connect(saveButtons, &QDialogButtonBox::clicked, this, &PreviewBox::hideApplyEditButtons);
    // A widget in a tool bar is shown and hidden through its action, so the action is kept for
    // that.
    saveButtonsAction = toolBar->addWidget(saveButtons);
    saveButtonsAction->setVisible(false);

    if (!loadImage(currentId))
        throw errorGettingImage();

    QSettings settings;
    // restoreGeometry fails on an empty value, as when none has been stored yet; the window then
    // starts at 800 x 600.
    if (!restoreGeometry(settings.value(geometryKey).toByteArray()))
        resize(800, 600);
    if (settings.value(keepOnTopKey, true).toBool())
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Changing the window's flags forgets its focus: the picture takes it again.
    label->setFocus();
}

PreviewBox::~PreviewBox()
{
    // Set before the rest: applyEdit must not call close() on a window being destroyed, and
    // writeEditedImage gives its own dialogs no parent then.
    destroying = true;
    commitDescription();
    QSettings().setValue(geometryKey, saveGeometry());
    if (autoSavePending) {
        autoSavePending = false;
        applyEdit();
    }
}

// Maps a row of the shown model to its file id. If a sorting proxy shows source row 5 at row 0,
// idForRow(0) gives rowIds[5]. A row that the proxy does not have maps to source row -1 and gives
// 0, which loadImage refuses.
id PreviewBox::idForRow(int modelRow) const
{
    int sourceRow = modelRow;
    if (auto* proxy = qobject_cast<QAbstractProxyModel*>(model))
        sourceRow = proxy->mapToSource(proxy->index(modelRow, 0)).row();
    if (sourceRow < 0 || sourceRow >= rowIds.size())
        return 0;
    return rowIds.at(sourceRow);
}

// tooLarge is set only for a picture refused for its size. The callers start with an invalid QSize
// and choose their message by whether it has become valid.
bool PreviewBox::decodeInto(QIODevice* device, QImage* picture, QSize* tooLarge) const
{
    // The format is read from the data, whatever the file's name says; the picture is shown
    // upright, and one too large to decode is refused. It is kept as decoded (16 bits a
    // channel, its colour space and text), so that a rotation written back keeps them.
    QSize full;
    if (ImageReading::readUpright(device, picture, &full) == ImageReading::TooLarge) {
        *tooLarge = full;
        return false;
    }
    return !picture->isNull();
}

// On failure the current picture, title and currentId stay as they are, so step can go on to
// another file. A file whose thumbnail_id is 0 counts as no image and is passed over without a
// message.
bool PreviewBox::loadImage(id file)
{
    qCDebug(lcFiles) << "loadImage()";
    // The pending rotation belongs to currentId and editedImage, which are both replaced further
    // down, so it is saved now, even if the new file then fails to load.
    if (autoSavePending) {
        autoSavePending = false;
        applyEdit();
    }
    if (!database || file == 0)
        return false;
    QSqlQuery record = database->query(
        QStringLiteral("SELECT thumbnail_id, file_name, internal, storage_id, file_size FROM files WHERE file_id=%1;").arg(file));
    if (!record.isValid() || record.value(0).toULongLong() == 0)
        return false; // no image
    const QString name = record.value(1).toString();
    const bool internal = record.value(2).toInt() == 1;
    const id storageId = record.value(3).toULongLong();
    const qint64 size = record.value(4).toLongLong();
    // finish() releases the statement and its row, so the values had to be copied out before it.
    record.finish();

    // The window keeps showing the current picture until the new one is decoded.
    QImage loaded;
    QSize tooLarge;
    const auto refuseTooLarge = [this, &tooLarge] {
        Prompter::instance()->warning(tr("Image Too Large"),
                                      tr("This image is too large to be previewed (%1 x %2 pixels).")
                                          .arg(tooLarge.width())
                                          .arg(tooLarge.height()),
                                      this);
    };
    // storage_id has two meanings: for an internal file it is the start of its block chain, for an
    // external one the path_id of its row in file_paths.
    if (internal) {
        QByteArray data;
        QBuffer buffer(&data);
        if (!database->readBlockChain(storageId, size, &data) || !buffer.open(QIODevice::ReadOnly)
            || !decodeInto(&buffer, &loaded, &tooLarge)) {
            if (tooLarge.isValid())
                refuseTooLarge();
            else
                Prompter::instance()->critical(tr("Error previewing image"),
                                               tr("An error has occurred while retrieving this image."), this);
            return false;
        }
    } else {
        if (!database->relocateFilePaths(file))
            qCDebug(lcFiles) << "\n no file to preview\n";
        // Read after relocateFilePaths, so that a path changed by it is the one opened.
        const QString path =
            firstValue(database, QStringLiteral("SELECT path FROM file_paths WHERE path_id=%1;").arg(storageId)).toString();
        QFile disk(path);
        if (path.isEmpty() || !disk.exists()) {
            Prompter::instance()->warning(tr("File No Longer Present"),
                                          tr("This image could not be opened because the file no longer exists in "
                                             "its original path. It may have been moved, renamed or deleted."),
                                          this);
            return false;
        }
        // A database file open in this program is read by SQLite alone: closing a descriptor
        // of our own would drop its locks. It is no picture either.
        if (OpenDatabaseFiles::contains(path) || !disk.open(QIODevice::ReadOnly)
            || !decodeInto(&disk, &loaded, &tooLarge)) {
            qCDebug(lcFiles) << "not load";
            if (tooLarge.isValid())
                refuseTooLarge();
            else
                Prompter::instance()->critical(
                    tr("Error previewing image"),
                    tr("An error has occurred while retrieving this externally stored image."), this);
            return false;
        }
    }
    // The new picture is accepted from here on. fullImage is the pixmap for the screen;
    // fullPicture is the decoded image that rotate turns. Clearing editedImage drops a rotation of
    // the previous picture that was not saved.
    fullImage = QPixmap::fromImage(loaded);
    fullPicture = loaded;
    shownImage = QPixmap();
    editedImage = QImage();
    saveButtonsAction->setVisible(false);
    setWindowTitle(name);
    showFile(file);
    return true;
}

// commitDescription must come first: it sends the text under currentId, and after the change it
// would attach the old file's text to the new file.
void PreviewBox::showFile(id file)
{
    commitDescription();
    currentId = file;
    description->setText(
        firstValue(database, QStringLiteral("SELECT file_description FROM files WHERE file_id=%1;").arg(file)).toString());
    description->setModified(false);
    label->setFocus();
    emit showingFile(file);
}

void PreviewBox::commitDescription()
{
    // Only a text the user edited is written, so that looking at a file never rewrites it.
    if (currentId == 0 || !description->isModified())
        return;
    // Cleared before the signal, so a further call, such as the one on destruction after Return
    // was pressed, sends nothing twice.
    description->setModified(false);
    emit updateDescription(currentId, description->text());
}

// Walks round the list until a file loads, passing over rows without a usable picture. With 3
// files, next from row 2 gives row 0 and previous from row 0 gives row 2. The count of tries ends
// the walk: after n failures row is back where it began and the old picture stays.
void PreviewBox::step(int direction)
{
    const int n = rowIds.size();
    if (n == 0)
        return;
    for (int tries = 0; tries < n; ++tries) {
        row = direction > 0 ? (row + 1 >= n ? 0 : row + 1) : (row - 1 < 0 ? n - 1 : row - 1);
        if (loadImage(idForRow(row)))
            break;
    }
    // loadImage has only cleared shownImage; the label receives the new picture here.
    rescale();
}

void PreviewBox::nextImage()
{
    step(1);
}

void PreviewBox::lastImage()
{
    step(-1);
}

// Scales from fullImage each time, so repeated resizing does not lose quality. With fit, a picture
// smaller than the area keeps its own size. A 1600 x 900 picture in an 800 x 600 area is limited
// to 798 x 600 and becomes 798 x 448. qMax keeps the target at 1 pixel or more when the area is
// tiny.
void PreviewBox::scaleImage(int width, int height, bool fit)
{
    if (fullImage.isNull()) {
        shownImage = QPixmap();
    } else if (fit && fullImage.width() <= width && fullImage.height() <= height) {
        shownImage = fullImage;
    } else {
        shownImage = fullImage.scaled(qMax(width - 2, 1), qMax(height, 1), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    label->setPixmap(shownImage);
}

void PreviewBox::rescale()
{
    // The picture fits the label; before the layout has placed the label, the window
    // itself. The label has its place before it is shown (its resize comes while it is still
    // hidden, as the window opens), and the window's size would show the first picture
    // larger than its place, cut at its edges.
    const bool placed = label->testAttribute(Qt::WA_Resized) && !label->size().isEmpty();
    const QSize area = placed ? label->size() : size();
    scaleImage(area.width(), area.height(), true);
}

bool PreviewBox::eventFilter(QObject* watched, QEvent* event)
{
    // The picture follows the label's place: the layout gives the label its first place
    // only after the window's first resize, and changes it also where the window keeps its
    // size (the tool bar and the description hidden at full screen or shown again).
    if (watched == label && event->type() == QEvent::Resize)
        rescale();
    // The resize is not consumed, so the label still handles it itself.
    return QMainWindow::eventFilter(watched, event);
}

void PreviewBox::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    rescale();
}

// Turns add up, because each result becomes the new fullPicture: two clockwise calls make 180
// degrees, and one save writes both.
void PreviewBox::rotate(qreal degrees)
{
    if (fullPicture.isNull())
        return;
    // The picture as decoded is turned, not the one on screen: its depth, colour space and
    // text go with it.
    editedImage = ImageRewriting::turned(fullPicture, int(degrees));
    fullPicture = editedImage;
    fullImage = QPixmap::fromImage(fullPicture);
    rescale();
    // With automatic saving the file is written once, when another picture is loaded or the window
    // is destroyed, however often it was turned before.
    if (QSettings().value(autoSaveRotatedKey, false).toBool())
        autoSavePending = true;
    else
        saveButtonsAction->setVisible(true);
}

void PreviewBox::rotateClockwise()
{
    rotate(90);
}

void PreviewBox::rotateAnticlockwise()
{
    rotate(-90);
}

// editedImage holds a picture while a rotation is unsaved. Hiding the buttons does not clear it; a
// successful save or a newly loaded picture does.
bool PreviewBox::hasUnsavedRotation() const
{
    return !editedImage.isNull();
}

void PreviewBox::hideApplyEditButtons()
{
    saveButtonsAction->setVisible(false);
}

void PreviewBox::applyEdit()
{
    qCDebug(lcFiles) << "Applying edit to the image in the database.";
    if (editedImage.isNull())
        return;
    DatabaseModificationManager* manager = DatabaseModificationManager::instance();
    if (!manager->ensureLocalDataUpToDate()) {
        // The local data was stale and is being reloaded; the rotation is dropped.
        editedImage = QImage();
        if (!destroying)
            close();
        return;
    }
    // After a failed or declined save editedImage is kept, so the rotation can be tried again. The
    // modification data is updated only when something was written.
    if (writeEditedImage(editedImage)) {
        editedImage = QImage();
        manager->updateModificationData();
    }
}

// Reads the content as it is stored now, so it must run before the replacement. Empty means that
// it could not be read; writeEditedImage passes it to the encoder all the same.
QByteArray PreviewBox::currentBytes(id file)
{
    QSqlQuery record =
        database->query(QStringLiteral("SELECT internal, storage_id, file_size FROM files WHERE file_id=%1;").arg(file));
    if (!record.isValid())
        return QByteArray();
    const bool internal = record.value(0).toInt() == 1;
    const id storageId = record.value(1).toULongLong();
    const qint64 size = record.value(2).toLongLong();
    record.finish();
    QByteArray bytes;
    if (internal) {
        // Whatever a failed read left behind is dropped, so part of a file is not taken for the
        // whole.
        if (!database->readBlockChain(storageId, size, &bytes))
            bytes.clear();
        return bytes;
    }
    const QString path = database->getAbsoluteFilePath(file);
    // A file of a database open in this program is read by SQLite alone.
    if (path.isEmpty() || OpenDatabaseFiles::contains(path))
        return bytes;
    QFile disk(path);
    if (disk.open(QIODevice::ReadOnly))
        bytes = disk.readAll();
    return bytes;
}

// Encodes, asks about losses, stores and then announces the change. Each stage can end the save
// with false, and the caches and signals are reached only after the picture has been stored.
bool PreviewBox::writeEditedImage(const QImage& image)
{
    const id file = currentId;
    const QString name = database->getFileName(file);
    // The target format comes from the name, not from the data: Photo.JPG gives jpg. A name
    // without a dot gives an empty format, which leads to the warning below.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QByteArray format = dot < 0 ? QByteArray() : name.mid(dot + 1).toLower().toUtf8();
    qCDebug(lcFiles) << "Image's previous format: " << format;
    // The old file tells what else it held (chunks of a PNG file, camera data).
    const ImageRewriting::Result encoded =
        format.isEmpty() ? ImageRewriting::Result() : ImageRewriting::encode(image, format, currentBytes(file));
    const QByteArray& bytes = encoded.bytes;
    QWidget* boxParent = destroying ? nullptr : this;
    if (bytes.isEmpty()) {
        // Nothing to store: the image and the file on disk stay as they are.
        Prompter::instance()->warning(tr("Image Not Saved"),
                                      tr("The rotated image could not be saved in the format of %1. The stored "
                                         "image is unchanged.")
                                          .arg(name),
                                      boxParent);
        return false;
    }
    if (!encoded.losses.isEmpty()) {
        QString text = tr("Saving the rotated image writes %1 again as %2, and the file loses what this format "
                          "cannot keep:")
                           .arg(name, ImageRewriting::displayName(format));
        for (const QString& loss : encoded.losses)
            text += QStringLiteral("\n  - ") + loss;
        text += QStringLiteral("\n\n") + tr("Save the rotated image all the same?");
        const int answer = Prompter::instance()->choice(QMessageBox::Warning, tr("Save Rotated Image"), text,
                                                        {tr("Save"), tr("Cancel")}, 1, boxParent);
        // 0 is the place of Save in the list of buttons; another answer leaves the stored image
        // alone.
        if (answer != 0) {
            // Not saved: the rotation stays on screen, and can still be saved.
            if (!destroying)
                saveButtonsAction->setVisible(true);
            return false;
        }
    }
    const bool internal = database->isInternal(file);
    const bool stored = internal ? replaceInternalImage(file, bytes) : replaceExternalImage(file, bytes);
    if (!stored)
        return false;
    // The cached thumbnail goes before the signals, so that whoever answers them does not find the
    // old one.
    ThumbnailCache::removeThumbnail(file);
    FileCache::notifyFilesModified({file});
    emit changedThumbnail(file);
    return true;
}

// Replaces the thumbnail and updates the checksum and size in the file's row, with the
// modification date only when modified is not negative; the internal caller passes -1 to keep the
// stored date. Must run inside a transaction: the old thumbnail is deleted early, and both callers
// rely on rollback to bring it back when this returns false.
bool PreviewBox::storeImageDetails(id file, const QByteArray& bytes, qint64 modified)
{
    // The new thumbnail takes the old one's id, so files.thumbnail_id stays valid.
    const quint64 thumbnailId =
        firstValue(database, QStringLiteral("SELECT thumbnail_id FROM files WHERE file_id=%1%2;")
                                 .arg(file)
                                 .arg(NamedRows::keyShare(database, QStringLiteral("files"))))
            .toULongLong();
    if (thumbnailId == 0 ||
        database->query(QStringLiteral("DELETE FROM thumbnails WHERE thumbnail_id=%1;").arg(thumbnailId)).lastError().isValid())
        return false;
    // The delete has freed the old id, and nextId offers it for the new row. A thumbnail stored
    // under another id counts as a failure, because files.thumbnail_id is not changed here.
    quint64 storedId = 0;
    quint64 nextId = thumbnailId;
    if (!ThumbnailWriter::store(bytes, &storedId, &nextId, database) || storedId != thumbnailId)
        return false;
    const quint32 checksum = foldContentChecksum(0, bytes.constData(), bytes.size());
    QString statement = QStringLiteral("UPDATE files SET data_checksum=%1, file_size=%2").arg(checksum).arg(bytes.size());
    if (modified >= 0)
        statement += QStringLiteral(", modification_date=%1").arg(modified);
    statement += QStringLiteral(" WHERE file_id=%1;").arg(file);
    return !database->query(statement).lastError().isValid();
}

// Swaps the block chain, the thumbnail and the row in one transaction, so that a failing step
// leaves the old image in place after the rollback.
bool PreviewBox::replaceInternalImage(id file, const QByteArray& bytes)
{
    // Read before anything changes: deleteBlockChain needs the old size, and storeImageDetails
    // overwrites file_size with the new one.
    QSqlQuery record =
        database->query(QStringLiteral("SELECT storage_id, file_size FROM files WHERE file_id=%1;").arg(file));
    const id oldFirst = record.isValid() ? record.value(0).toULongLong() : 0;
    const qint64 oldSize = record.isValid() ? record.value(1).toLongLong() : 0;
    record.finish();

    if (!database->beginTransaction()) {
        Prompter::instance()->critical(tr("Image Not Saved"),
                                       tr("The rotated image could not be saved: the database is busy."), this);
        return false;
    }
    // Each step runs only while ok holds, and an id of 0 from newStorageId counts as a failure.
    // The row is pointed at the new chain last, once that chain has been written.
    bool ok = database->deleteBlockChain(oldFirst, oldSize);
    const id first = ok ? database->newStorageId() : 0;
    ok = ok && first != 0 && storeImageDetails(file, bytes, -1) && database->writeBlockChain(bytes, first);
    ok = ok && !database->query(QStringLiteral("UPDATE files SET storage_id=%1 WHERE file_id=%2;").arg(first).arg(file))
                    .lastError()
                    .isValid();
    // A failed commit takes the same way out as a failed step: rollback, then the message.
    if (ok && database->commit())
        return true;
    database->rollback();
    qCWarning(lcFiles) << "Storing the rotated image of file" << file << "failed; the old image is kept";
    Prompter::instance()->critical(tr("Image Not Saved"),
                                   tr("The rotated image could not be stored in the database. The stored image is "
                                      "unchanged."),
                                   this);
    return false;
}

// Replaces the file on disk first and updates the database afterwards, because the row's
// modification date has to be read from the finished file.
bool PreviewBox::replaceExternalImage(id file, const QByteArray& bytes)
{
    if (!database->relocateFilePaths(file))
        qCDebug(lcFiles) << "\n no no no no file\n";
    const QString path = database->getAbsoluteFilePath(file);
    // A file of a database that this program has open is never replaced.
    if (OpenDatabaseFiles::contains(path)) {
        Prompter::instance()->warning(tr("Image Not Saved"),
                                      tr("The rotated image could not be written to %1: it is a file of a database "
                                         "that this program has open. The file is unchanged.")
                                          .arg(path),
                                      this);
        return false;
    }
    // Written beside the file and renamed over it only when complete.
    QSaveFile out(path);
    // The order of the tests matters: commit() does the renaming and is reached only when all
    // bytes were written. After a short write cancelWriting() discards the temporary file, and the
    // original keeps its content.
    if (path.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        qCDebug(lcFiles) << "*** Error opening file for writing for image rotation.";
        out.cancelWriting();
        Prompter::instance()->warning(tr("Image Not Saved"),
                                      tr("The rotated image could not be written to %1. The file is unchanged.")
                                          .arg(path),
                                      this);
        return false;
    }
    // The file on disk holds the new picture now: its row follows it.
    const qint64 modified = QFileInfo(path).lastModified().toSecsSinceEpoch();
    if (!database->beginTransaction())
        return false;
    if (storeImageDetails(file, bytes, modified) && database->commit())
        return true;
    database->rollback();
    qCWarning(lcFiles) << "The details of the rotated file" << file << "could not be stored";
    return false;
}

void PreviewBox::goFullScreen()
{
    showFullScreen();
    // Starts from the palette saved at construction, not from the current one, so calling this
    // again while already black changes nothing.
    QPalette black = savedPalette;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        black.setBrush(group, QPalette::Window, QBrush(Qt::black));
    setPalette(black);
    setAutoFillBackground(true);
    toolBar->hide();
    description->hide();
    // The description may have held the focus and is hidden now; the window takes it so that the
    // arrow keys and Escape reach keyPressEvent.
    setFocus();
}

void PreviewBox::startSlideshow()
{
    goFullScreen();
    // Starting again replaces the running timer; two timers would change pictures twice per
    // interval.
    if (slideshowTimer != 0)
        killTimer(slideshowTimer);
    const int seconds = QSettings().value(slideshowIntervalKey, 7).toInt();
    // A setting of 7 gives 7000 ms. 0 or less is raised to one second, since a timer with interval
    // 0 would fire on every turn of the event loop.
    slideshowIntervalMs = qMax(seconds, 1) * 1000;
    slideshowTimer = startTimer(slideshowIntervalMs, Qt::CoarseTimer);
}

// Also the way out of a full screen without a slideshow: slideshowTimer is 0 then, and there is no
// timer to kill.
void PreviewBox::finishSlideshow()
{
    setPalette(savedPalette);
    showNormal();
    toolBar->show();
    description->show();
    slideshowEnd = currentId;
    if (slideshowTimer != 0)
        killTimer(slideshowTimer);
    slideshowTimer = 0;
}

void PreviewBox::timerEvent(QTimerEvent* event)
{
    // Timer events that are not the slideshow's belong to the base class and are passed on.
    if (slideshowTimer == 0 || event->timerId() != slideshowTimer) {
        QMainWindow::timerEvent(event);
        return;
    }
    nextImage();
    if (currentId == slideshowEnd) {
        killTimer(slideshowTimer);
        slideshowTimer = 0;
    }
}

void PreviewBox::keyPressEvent(QKeyEvent* event)
{
    qCDebug(lcFiles) << "PreviewBox::keypress";
    switch (event->key()) {
    case Qt::Key_Left:
        event->accept();
        lastImage();
        break;
    case Qt::Key_Right:
        event->accept();
        nextImage();
        break;
    case Qt::Key_Escape:
        event->accept();
        // Escape works in two stages: at full screen it returns to the normal window, and
        // otherwise it closes the window for good.
        if (isFullScreen()) {
            finishSlideshow();
        } else {
            // deleteLater only queues the deletion, so close() and the rest of this handler still
            // run on a living object. The destructor later sends an edited description and does a
            // pending automatic save.
            deleteLater();
            close();
        }
        break;
    default:
        QMainWindow::keyPressEvent(event);
    }
}

// Pending edits are not written here but in the destructor, so they can reach the database later
// than the closed signal.
void PreviewBox::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    emit closed();
}
