#pragma once

#include <QString>

// A file path kept as its folder and its last segment. The folder part (up to and with the
// last slash) comes from a table shared by the whole program, so the thousands of records of
// one folder hold one string of it; the last segment can share the record's name. Reading it
// as a QString joins the two; the text is always exactly the one it was made from.
class SharedPath
{
public:
    SharedPath() = default;
    SharedPath(const QString& path) : SharedPath(path, QString()) {}
    // Shares name's string as the last segment when the path ends in that name.
    SharedPath(const QString& path, const QString& name);

    QString toString() const { return folder.isEmpty() ? leaf : folder + leaf; }
    operator QString() const { return toString(); }
    bool isEmpty() const { return folder.isEmpty() && leaf.isEmpty(); }
    bool isNull() const { return folder.isEmpty() && leaf.isNull(); }

    friend bool operator==(const SharedPath& a, const SharedPath& b)
    {
        // The split is made at the last slash, so equal texts split alike.
        return a.folder == b.folder && a.leaf == b.leaf;
    }
    friend bool operator!=(const SharedPath& a, const SharedPath& b) { return !(a == b); }
    friend bool operator==(const SharedPath& a, const QString& b) { return a.equals(b); }
    friend bool operator==(const QString& a, const SharedPath& b) { return b.equals(a); }
    friend bool operator!=(const SharedPath& a, const QString& b) { return !a.equals(b); }
    friend bool operator!=(const QString& a, const SharedPath& b) { return !b.equals(a); }

    // The folder part, up to and with the last slash (empty without a slash), and the rest.
    const QString& folderPart() const { return folder; }
    const QString& lastSegment() const { return leaf; }

private:
    bool equals(const QString& text) const;

    QString folder; // empty when the path has no slash
    QString leaf;
};
