#pragma once

#include <QObject>
#include <QPointer>

class TagView;
class TRview;

// What the user was looking at in a database, kept per database in the settings so that
// the next opening of it shows it again: the current tag of the tag list (opened again) and
// the open branches of the tag relationships.
class BrowsingState : public QObject
{
    Q_OBJECT
public:
    explicit BrowsingState(QObject* parent = nullptr);

    // The views whose state is kept; nothing is kept or restored before they are given.
    void setViews(TagView* tagList, TRview* relationships);

public slots:
    // For the database open now (nothing while none is open).
    void save();
    void restore();

private:
    QPointer<TagView> tagList;
    QPointer<TRview> relationships;
};
