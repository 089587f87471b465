/*
 * Asks the user, one row per conflicting file, whether the file in the folder is replaced or the
 * extracted file gets another name. The constructor builds all rows once; after that only the
 * checked buttons change. Each row is an exclusive button group whose button ids are the Choice
 * values, so reading an answer means reading the checked id. The group list and the list of
 * offered names are filled in the same pass, so a position in choices() is also the row number for
 * offeredName().
 */
#include "fileops/multiplefileconflicthandler.h"
#include "fileops/fileopslog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QVBoxLayout>

#include "database/database.h"
#include "fileops/fileextractor.h"

MultipleFileConflictHandler::MultipleFileConflictHandler(QWidget* parent, const idList& conflicts, const QDir& folder,
                                                         Database* db, const QHash<id, QString>& kept)
    : QDialog(parent), database(db), keptFiles(kept)
{
    setWindowTitle(tr("File Extraction Conflicts"));
    explanation = tr("There are already different files in folder '%1' with the same names as the following database "
                     "files.\nPlease choose how these files should be extracted.")
                      .arg(folder.dirName());
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(explanation, this);
    // Plain text, because a label would otherwise guess the format and could read a folder name
    // with tags in it as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* gridWidget = new QWidget(this);
    auto* grid = new QGridLayout(gridWidget);
    addConflictRows(conflicts, grid, folder);
    layout->addWidget(gridWidget);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void MultipleFileConflictHandler::addConflictRows(const idList& conflicts, QGridLayout* grid, const QDir& folder)
{
    QSet<QString> taken;
    int row = 0;
    for (id file : conflicts) {
        const QString name = FileExtractor::nameInFolder(database->getFileName(file), folder);
        auto* label = new QLabel(name + QLatin1Char(':'));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Two rows of one name are offered two different new names.
        const QString newName = FileExtractor::uniqueFileName(name, folder, taken);
        taken.insert(newName);
        auto* replace = new QRadioButton(tr("Replace"));
        // A button text reads "&" as a shortcut mark: the name is shown as it is.
        auto* rename = new QRadioButton(QLatin1Char('\'') + QString(newName).replace(QLatin1Char('&'), QLatin1String("&&")) +
                                        QLatin1Char('\''));
        // All radio buttons end up with the same parent widget, where Qt would let only one of
        // them be checked in the whole grid. A group per row makes each row exclusive by itself.
        auto* group = new QButtonGroup(this);
        group->setExclusive(true);
        group->addButton(replace, Replace);
        group->addButton(rename, UseNewName);
        // One button is checked from the start and an exclusive group can't be cleared by
        // clicking, so checkedId() in choices() doesn't give -1.
        rename->setChecked(true);
        grid->addWidget(label, row, 0);
        grid->addWidget(replace, row, 1);
        grid->addWidget(rename, row, 2);
        // Disabling the button does more than block the mouse: checkAll() and setChoice() test
        // isEnabled(), so the row stays on its new name there too.
        if (keptFiles.contains(file)) {
            // The file in the folder stays: no Replace, and the row says why.
            replace->setEnabled(false);
            auto* why = new QLabel(tr("Cannot be replaced: %1.").arg(keptFiles.value(file)));
            why->setTextFormat(Qt::PlainText);
            why->setWordWrap(true);
            grid->addWidget(why, row, 3);
        }
        rows << qMakePair(file, group);
        offered << newName;
        ++row;
    }
    // After the loop, row is the number of conflicts, so these buttons come below the last row,
    // each under its own column: with three conflicts in rows 0 to 2 they are in row 3.
    auto* replaceAll = new QPushButton(tr("Set Replace All"));
    auto* newNames = new QPushButton(tr("Set Use New Names"));
    grid->addWidget(replaceAll, row, 1);
    grid->addWidget(newNames, row, 2);
    grid->setColumnStretch(0, 1);
    connect(replaceAll, &QPushButton::clicked, this, &MultipleFileConflictHandler::setReplaceAll);
    connect(newNames, &QPushButton::clicked, this, &MultipleFileConflictHandler::setUseNewNames);
}

QList<QPair<id, int>> MultipleFileConflictHandler::choices() const
{
    QList<QPair<id, int>> result;
    for (const auto& row : rows)
        result << qMakePair(row.first, row.second->checkedId());
    return result;
}

// A row whose button is missing or disabled keeps its choice, so "Set Replace All" can leave some
// rows on the new name.
void MultipleFileConflictHandler::checkAll(int buttonId)
{
    for (const auto& row : qAsConst(rows))
        if (QAbstractButton* b = row.second->button(buttonId); b && b->isEnabled())
            b->setChecked(true);
}

void MultipleFileConflictHandler::setChoice(int row, int buttonId)
{
    if (row < 0 || row >= rows.size())
        return;
    if (QAbstractButton* b = rows.at(row).second->button(buttonId); b && b->isEnabled())
        b->setChecked(true);
}

QString MultipleFileConflictHandler::explanationText() const
{
    return explanation;
}

QString MultipleFileConflictHandler::offeredName(int row) const
{
    // value() gives an empty string for a row out of range, where at() would assert.
    return offered.value(row);
}

void MultipleFileConflictHandler::setReplaceAll()
{
    checkAll(Replace);
}

void MultipleFileConflictHandler::setUseNewNames()
{
    checkAll(UseNewName);
}
