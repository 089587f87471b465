/*
 * Builds and runs a modal dialog from a list of duplicate groups and turns the user's answer into
 * a list of file ids. The static entry points create the prompt on the stack, run it, and read the
 * selection before it is destroyed. While it is built, name groups produce check boxes that are
 * recorded with their ids in checkBoxes; the content section then searches that list, so the name
 * section has to be filled first. Everything shown is plain text, wrapped to the width of the
 * dialog, and the window is sized last, from the finished contents. Database details are looked up
 * through sharedDatabase, which may be null.
 */
#include "adding/duplicateprompt.h"
#include "adding/addinglog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDebug>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSqlQuery>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QtMath>
#include <QVBoxLayout>

#include "database/database.h"

namespace {
QLabel* plainLabel(const QString& text)
{
    // Names are shown as text, never as markup.
    QLabel* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    // Long paths break at their spaces instead of running out of the box.
    label->setWordWrap(true);
    return label;
}

// A check box whose text breaks into lines, at spaces where it can and anywhere in a word
// longer than the line, instead of widening the box: a long path stays readable whole.
class WrappingCheckBox : public QCheckBox
{
public:
    explicit WrappingCheckBox(const QString& text) : QCheckBox(text)
    {
        // The layout asks for a height that fits the width only when the policy says so; without
        // this flag, wrapped lines would be cut off.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // The text gets only the width to the right of the indicator. The indicator's height is
        // the minimum, so a short or empty text cannot clip it.
        return qMax(indicator().height(), textHeight(width - textOffset()));
    }
    // As wide as the text on one line; a narrower box breaks it.
    QSize sizeHint() const override
    {
        // One spare pixel: the advance is in whole pixels while the text layout measures in
        // fractions, so an exact fit could still break the line.
        const int width = textOffset() + fontMetrics().horizontalAdvance(text()) + 1;
        return QSize(width, heightForWidth(width));
    }
    QSize minimumSizeHint() const override
    {
        // Room for about twenty average characters; the height is computed for that same width, so
        // even the narrowest box shows all its lines.
        const int width = textOffset() + fontMetrics().averageCharWidth() * 20;
        return QSize(width, heightForWidth(width));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        // The style draws only the indicator here; the text is painted separately below, because
        // it has to wrap.
        option.text.clear();
        // Centred on the first line, not on the whole box, so it stays beside the start of a
        // wrapped text. With a 20 pixel font and a 14 pixel indicator the top is at (20 - 14) / 2
        // = 3.
        option.rect = QRect(QPoint(0, (firstLineHeight() - indicator().height()) / 2), indicator());
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        // Uses the same wrapping options as textHeight(), so the painted lines break where the
        // measured ones did. An ampersand in a path is drawn as itself, not as a shortcut mark.
        painter.drawText(textArea(), text(), wrapping());
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = textArea().toAlignedRect();
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        }
    }
    // The whole widget reacts to a click, including the lower lines of a wrapped text.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    QSize indicator() const
    {
        return QSize(style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this),
                     style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this));
    }
    int textOffset() const
    {
        return indicator().width() + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
    }
    QRectF textArea() const { return QRectF(textOffset(), 0, width() - textOffset(), height()); }
    static QTextOption wrapping()
    {
        QTextOption option(Qt::AlignLeft | Qt::AlignTop);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        return option;
    }
    // Taking the larger of the two keeps the indicator's top offset in paintEvent() from going
    // negative when the indicator is taller than the font.
    int firstLineHeight() const { return qMax(indicator().height(), fontMetrics().height()); }
    int textHeight(int width) const
    {
        // Lays the text out without painting it and adds up the line heights. Font and wrapping
        // must match those of paintEvent(), or the reserved height would be wrong.
        QTextLayout layout(text(), font());
        layout.setTextOption(wrapping());
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width can be zero or negative when the box is narrower than its indicator; one
            // pixel is the least that is passed on.
            line.setLineWidth(qMax(width, 1));
            height += line.height();
        }
        layout.endLayout();
        // Rounded up, so that a fraction of a pixel does not cut the last line.
        return qCeil(height);
    }
};

QString databaseFileName(id file)
{
    // Gives an empty string when there is no database or no row with this id.
    return sharedDatabase ? sharedDatabase->query(QStringLiteral("SELECT file_name FROM files WHERE file_id=%1;").arg(file))
                                .value(0)
                                .toString()
                          : QString();
}
} // namespace

DuplicatePrompt::DuplicatePrompt(const PresentableDuplicates& duplicates, QWidget* parent, const QString& titlePrefix)
    : QDialog(parent), mDuplicates(duplicates)
{
    qCDebug(lcAdding) << "Creating duplicate prompt...";
    setWindowTitle(titlePrefix + tr(" Duplicates"));
    QVBoxLayout* mainLayout = new QVBoxLayout(this);
    QScrollArea* scroll = new QScrollArea(this);
    // Lets the inner widget follow the viewport's width, which is what makes the labels and check
    // boxes wrap.
    scroll->setWidgetResizable(true);
    QWidget* inner = new QWidget(scroll);
    QVBoxLayout* innerLayout = new QVBoxLayout(inner);
    scroll->setWidget(inner);
    mainLayout->addWidget(scroll);

    QDialogButtonBox* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    // Only name matches create check boxes, so without them these buttons would have nothing to
    // act on. The action role keeps a click from closing the dialog.
    if (!mDuplicates.nameMatches.isEmpty()) {
        QPushButton* deselect = buttons->addButton(tr("Deselect all"), QDialogButtonBox::ActionRole);
        QPushButton* select = buttons->addButton(tr("Select all"), QDialogButtonBox::ActionRole);
        connect(deselect, &QPushButton::clicked, this, &DuplicatePrompt::deselectAll);
        connect(select, &QPushButton::clicked, this, &DuplicatePrompt::selectAll);
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    mainLayout->addWidget(buttons);

    // This order matters: addContentMatches() searches the check boxes that addNameMatches() has
    // put into checkBoxes.
    addNameMatches(innerLayout);
    addContentMatches(innerLayout);
    // The sections keep the height of their lines; the room left over stays below them.
    innerLayout->addStretch(1);
    fitToContents(scroll, inner);
}

void DuplicatePrompt::fitToContents(QScrollArea* scroll, QWidget* inner)
{
    // At least 600 by 600; wider and taller as the lines need, as far as the screen allows,
    // so that every line can be read whole. What is wider still scrolls.
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // What the dialog needs outside the scroll area: margins, spacing and the button row.
    const QSize around = sizeHint() - scroll->sizeHint();
    const int frame = 2 * scroll->frameWidth();
    // On a screen with 1920 by 1080 available, the limits are 1824 and 972. They never fall below
    // 600, because qBound() needs a minimum no larger than its maximum.
    const int maxWidth = qMax(600, available.width() * 19 / 20);
    const int maxHeight = qMax(600, available.height() * 9 / 10);
    const int width = qBound(600, inner->sizeHint().width() + frame + around.width(), maxWidth);
    // The height of the lines as they break at that width.
    int height = inner->heightForWidth(width - frame - around.width());
    // A negative answer means that the height does not depend on the width; the ordinary size hint
    // serves then.
    if (height < 0)
        height = inner->sizeHint().height();
    height += frame + around.height();
    // The vertical scroll bar takes its room only when the lines are taller than the box.
    const int scrollBar = height > maxHeight ? scroll->verticalScrollBar()->sizeHint().width() : 0;
    // The scroll bar's width is added so that it does not narrow the lines and break them anew.
    // With a limit of 1824 by 972, contents 1000 wide and 1500 high and a bar of 16 give 1016 by
    // 972.
    resize(qMin(width + scrollBar, maxWidth), qBound(600, height, maxHeight));
}

void DuplicatePrompt::addNameMatches(QVBoxLayout* layout)
{
    if (mDuplicates.nameMatches.isEmpty()) {
        qCDebug(lcAdding) << "No name duplicates.";
        return;
    }
    QGroupBox* box = new QGroupBox(tr("Name Matches"));
    QVBoxLayout* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(plainLabel(tr("The following files have matching names. Deselect ") +
                                    (mDuplicates.nameMatches.size() == 1
                                         ? tr("the checked file if you do not want it added.")
                                         : tr("those you do not want added."))));
    for (const auto& group : mDuplicates.nameMatches)
        addNameGroup(boxLayout, group);
    layout->addWidget(box);
}

QString DuplicatePrompt::describeDatabaseFile(id file) const
{
    // These defaults remain when there is no database or the row is gone: the line still appears,
    // with an empty name, size 0 and the epoch as its date.
    QString name;
    qint64 size = 0;
    qint64 modified = 0;
    QStringList tagNames;
    if (sharedDatabase) {
        QSqlQuery row = sharedDatabase->query(
            QStringLiteral("SELECT file_name, file_size, modification_date FROM files WHERE file_id=%1;").arg(file));
        if (row.isValid()) {
            name = row.value(0).toString();
            size = row.value(1).toLongLong();
            modified = row.value(2).toLongLong();
        }
        // Releases the statement before the tag queries run.
        row.finish();
        for (id tag : sharedDatabase->listResults(QStringLiteral("SELECT tag_id FROM file_tag WHERE file_id=%1;").arg(file)))
            tagNames << sharedDatabase->query(QStringLiteral("SELECT tag_name FROM tags WHERE tag_id=%1;").arg(tag))
                            .value(0)
                            .toString();
    }
    QString text = tr("Database file: ") + name + tr("   Size: ") + QString::number(size) +
                   tr(" Last Modified: ") +
                   QDateTime::fromSecsSinceEpoch(modified).toLocalTime().toString(Qt::TextDate);
    if (!tagNames.isEmpty())
        text += tr("\n           Tags: ") + tagNames.join(tr(", "));
    // The line break at the end lets addNameGroup() join several descriptions directly.
    return text + QStringLiteral("\n");
}

void DuplicatePrompt::addNameGroup(QVBoxLayout* layout, const QPair<QList<PresentableDuplicate>, idList>& group)
{
    QString heading;
    // The heading is the shared name, taken from the first external file, or from the database
    // when the group has none.
    if (group.first.isEmpty()) {
        if (!group.second.isEmpty())
            heading = databaseFileName(group.second.first());
    } else {
        const QString& t = group.first.first().text;
        // For "/home/pics/a.jpg" the last slash is at 10, so the text from 11 on is "a.jpg".
        // Without a slash, -1 + 1 = 0 keeps the whole text.
        heading = t.mid(t.lastIndexOf(QLatin1Char('/')) + 1);
    }
    layout->addWidget(plainLabel(heading));
    for (const PresentableDuplicate& d : group.first) {
        QCheckBox* box = new WrappingCheckBox(d.text + QStringLiteral("  Size: ") + QString::number(d.size) +
                                       QStringLiteral("  Last Modified: ") + d.lastModified.toString(Qt::TextDate));
        // Starts checked, so accepting the prompt unchanged adds every name match.
        box->setChecked(true);
        box->setObjectName(d.text);
        layout->addWidget(box);
        // The list only refers to the box, which the widget tree owns, so the pointer must not be
        // used after the dialog is gone. A file in two groups gets two entries with the same id.
        checkBoxes << qMakePair(box, id(d.id));
    }
    QString list;
    for (id file : group.second)
        list += describeDatabaseFile(file);
    layout->addWidget(plainLabel(list));
}

void DuplicatePrompt::addContentMatches(QVBoxLayout* layout)
{
    if (mDuplicates.contentMatches.isEmpty() && mDuplicates.externalContentMatches.isEmpty())
        return;
    QGroupBox* box = new QGroupBox(tr("Content Matches"));
    QVBoxLayout* boxLayout = new QVBoxLayout(box);
    int n = 0;
    // A group that lists no files still counts as one. Groups of 2 and 0 files here and one of 3
    // below make 2 + 1 + 3 = 6.
    for (const auto& m : mDuplicates.contentMatches)
        n += qMax(1, m.first.size());
    for (const auto& m : mDuplicates.externalContentMatches)
        n += qMax(1, m.first.size());
    boxLayout->addWidget(plainLabel(
        tr("The following%1 files will not be added to the database:").arg(QStringLiteral(" ") + QString::number(n))));
    for (const auto& m : mDuplicates.contentMatches) {
        QString description;
        if (m.second.isEmpty()) {
            description = tr("    Content matched other external file\n");
        } else {
            description = tr("    Content matched the following file") +
                          (m.second.size() >= 2 ? tr("s") : QString()) + tr(" in the database:\n");
            for (id file : m.second)
                description += QString(46, QLatin1Char(' ')) + databaseFileName(file) + QStringLiteral("\n");
        }
        QString text;
        for (const PresentableDuplicate& d : m.first)
            text += d.text + description;
        // Drops the last line break, which would show as a blank line; an empty text stays empty.
        text.chop(1);
        boxLayout->addWidget(plainLabel(text));
    }
    for (const auto& m : mDuplicates.externalContentMatches) {
        qCDebug(lcAdding) << "External content duplicate group.";
        // The chosen copy may itself be held back by a name match above: then it is added
        // only while its box stays checked, and without it no copy of these contents is.
        QCheckBox* heldBack = nullptr;
        // qAsConst() keeps the loop from detaching the member list.
        for (const auto& pair : qAsConst(checkBoxes))
            if (pair.second == m.second.id)
                heldBack = pair.first;
        // The group is captured by value because the function outlives this loop: it runs again
        // whenever the box is toggled.
        const auto describe = [m, heldBack] {
            QString outcome = tr(", which was added to the database.\n");
            if (heldBack && heldBack->isChecked())
                outcome = tr(", which has a matching name and is added only if it stays checked above.\n");
            else if (heldBack)
                outcome = tr(", which is not added either: no copy of these contents will be added.\n");
            QString text;
            for (const PresentableDuplicate& d : m.first)
                text += d.text + QStringLiteral("    ") + tr("Content matched ") + m.second.text + outcome;
            text.chop(1);
            return text;
        };
        QLabel* label = plainLabel(describe());
        // The label is the connection's context, so the connection ends with it and the function
        // never writes to a deleted label.
        if (heldBack)
            connect(heldBack, &QCheckBox::toggled, label, [label, describe] { label->setText(describe()); });
        boxLayout->addWidget(label);
    }
    layout->addWidget(box);
}

idList DuplicatePrompt::selectedFiles() const
{
    idList result;
    // An id appears once in the result, in the order of the boxes, and one checked box is enough
    // when a file has several.
    for (const auto& pair : checkBoxes)
        if (pair.first->isChecked() && !result.contains(pair.second))
            result << pair.second;
    return result;
}

void DuplicatePrompt::selectAll()
{
    // Each box that changes emits toggled(), so the content labels that depend on it update as
    // well.
    for (const auto& pair : checkBoxes)
        pair.first->setChecked(true);
}

void DuplicatePrompt::deselectAll()
{
    for (const auto& pair : checkBoxes)
        pair.first->setChecked(false);
}

idList DuplicatePrompt::getFilesToAdd(const PresentableDuplicates& duplicates, QWidget* parent, const QString& titlePrefix,
                                      QPointer<QDialog>* open)
{
    QMessageBox notice(QMessageBox::Information, tr("Creating Duplicate Prompt"),
                       tr("The duplicate prompt dialog is being created."), QMessageBox::NoButton, parent,
                       Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // Non-modal, so show() returns at once and the prompt can be built while the notice is up.
    notice.setWindowModality(Qt::NonModal);
    notice.show();
    DuplicatePrompt prompt(duplicates, parent, titlePrefix);
    notice.hide();
    // The prompt lives on this stack frame; the QPointer clears itself when the prompt is
    // destroyed on return, so the caller is not left with a dangling pointer.
    if (open)
        *open = &prompt;
    // Cancelling gives the same empty list as accepting with nothing checked; callers cannot tell
    // the two apart.
    if (prompt.exec() == QDialog::Accepted)
        return prompt.selectedFiles();
    return idList();
}

idList DuplicatePrompt::choiceFor(const PresentableDuplicates& duplicates, QWidget* parent, QPointer<QDialog>* open)
{
    // A setting that was never stored counts as true, so the prompt appears unless it has been
    // switched off.
    if (duplicates.isEmpty() || !QSettings().value(QStringLiteral("PreferencesDialog/listDuplicates"), true).toBool())
        return idList();
    return getFilesToAdd(duplicates, parent, QString(), open);
}
