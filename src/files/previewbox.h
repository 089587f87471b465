#pragma once

#include <QMainWindow>
#include <QPalette>
#include <QPixmap>

#include "database/types.h"

class Database;
class FilePreview;
class QAbstractItemModel;
class QAction;
class QDialogButtonBox;
class QIODevice;
class QLineEdit;
class QToolBar;

// The window in which an image of the contents is looked at: one picture scaled to the
// window, stepping through the images of the contents list, rotation written back into the
// database or onto the disk, full screen, slideshow and the file's description.
class PreviewBox : public QMainWindow
{
    Q_OBJECT
public:
    // Thrown by the constructor when the first image cannot be shown; the opener then opens
    // the file with its associated application.
    class errorGettingImage
    {
    };

    // Settings keys read and written here.
    static const QString geometryKey;           // "PreviewBox/geometry"
    static const QString keepOnTopKey;          // "PreferencesDialog/keepPreviewOnTop", default true
    static const QString autoSaveRotatedKey;    // "PreferencesDialog/autoSaveRotated", default false
    static const QString slideshowIntervalKey;  // "PreferencesDialog/slideshowIncrementTime", seconds, default 7

    // The window for row of model (the sorting model of the opening view); rowIds are the
    // contents model's file ids by source row, copied. Throws errorGettingImage.
    PreviewBox(QWidget* parent, QAbstractItemModel* model, const idList* rowIds, int row);
    ~PreviewBox() override;

    // Loads a file's image and shows the file; false when it is no image or cannot be loaded.
    bool loadImage(id file);
    // The file id of a row of the model (through the proxy's mapping); 0 outside the list.
    id idForRow(int row) const;
    // Makes the file current: commits the previous description and loads the file's one.
    void showFile(id file);
    // Recomputes the shown picture for the given area and puts it into the label.
    void scaleImage(int width, int height, bool fit);
    // Writes a rotated image back for the current file, in the format its name ends with,
    // keeping what the file holds where the format allows it; where it does not (a lossy
    // format, a lower bit depth, a colour profile or other data lost), the user is asked
    // first. False when nothing was stored (refused, failed or not agreed to).
    bool writeEditedImage(const QImage& image);
    bool writeEditedImage(const QPixmap& image) { return writeEditedImage(image.toImage()); }

    QSize minimumSizeHint() const override { return QSize(0, 0); }

    id currentFile() const { return currentId; }
    const QPixmap& image() const { return fullImage; }
    // The shown file's picture as it was decoded (its format, colour space and text kept),
    // with the rotations applied.
    const QImage& picture() const { return fullPicture; }
    bool hasUnsavedRotation() const;
    // The interval of the running slideshow in milliseconds; 0 when none runs.
    int slideshowInterval() const { return slideshowTimer != 0 ? slideshowIntervalMs : 0; }
    int slideshowTimerId() const { return slideshowTimer; }

signals:
    void closed();
    void updateDescription(id file, QString description);
    void showingFile(id file);
    void changedThumbnail(id file);

public slots:
    void lastImage();
    void nextImage();
    void rotateClockwise();
    void rotateAnticlockwise();
    void applyEdit();
    void hideApplyEditButtons();
    void startSlideshow();
    void finishSlideshow();
    void goFullScreen();
    void commitDescription();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step(int direction);
    void rotate(qreal degrees);
    void rescale();
    // Decodes the picture upright; tooLarge is its size when it is refused for its size.
    bool decodeInto(QIODevice* device, QImage* picture, QSize* tooLarge) const;
    // The file's bytes as stored now (the blocks of an internal file, the file on disk).
    QByteArray currentBytes(id file);
    bool storeImageDetails(id file, const QByteArray& bytes, qint64 modified);
    bool replaceInternalImage(id file, const QByteArray& bytes);
    bool replaceExternalImage(id file, const QByteArray& bytes);

    FilePreview* label = nullptr;
    QLineEdit* description = nullptr;
    QToolBar* toolBar = nullptr;
    QDialogButtonBox* saveButtons = nullptr;
    QAction* saveButtonsAction = nullptr;
    QPixmap fullImage;
    QPixmap shownImage;
    QImage fullPicture;
    QImage editedImage;
    QAbstractItemModel* model = nullptr;
    idList rowIds;
    int row = 0;
    id currentId = 0;
    Database* database = nullptr;
    int slideshowTimer = 0;
    int slideshowIntervalMs = 0;
    id slideshowEnd = 0;
    QPalette savedPalette;
    bool autoSavePending = false;
    bool destroying = false;
};
