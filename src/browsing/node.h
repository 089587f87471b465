#pragma once

#include <QList>

// Base of every node of the browsing tree and of the tag-relationship tree.
// A node owns its children. The type code tells the concrete class.
class Node
{
public:
    enum TypeCode {
        RootType = 0,
        EverythingType = 1,
        AllFilesAnyTagsType = 2,
        AllFilesNoTagsType = 3,
        NewFilesType = 4,
        TBnodeType = 5,
        TRnodeType = 6,
        InternalFilesType = 7,
        ExternalFilesType = 8
    };

    enum Capability { ShowsName = 1, AcceptsTags = 2, AcceptsSystemFiles = 4, AcceptsFileIds = 8 };

    Node(int type, Node* parent);
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    virtual void populate();
    virtual int capabilities() const = 0;
    virtual void refreshName();
    virtual void clearChildren();
    virtual void removeChild(Node* child);
    virtual void takeChild(Node* child);
    virtual void appendChild(Node* child);
    virtual void insertChild(Node* child, int row);
    virtual QList<Node*> children() const;
    virtual Node* child(int row) const;
    virtual int rowOfChild(Node* child) const;

    int type() const { return typeCode; }
    int childCount() const { return childList.size(); }
    Node* parent() const { return parentNode; }

    bool populated = false;

protected:
    // The plain child-list operations, which never consult a sorter.
    void plainClearChildren();
    void plainRemoveChild(Node* child);
    void plainTakeChild(Node* child);
    void plainAppendChild(Node* child);
    QList<Node*> plainChildren() const { return childList; }
    Node* plainChild(int row) const;
    int plainRowOfChild(Node* child) const;

    QList<Node*> childList;
    // Counts changes of childList, so that lookups built from it know when to rebuild.
    quint64 childListChanges = 0;

private:
    const int typeCode;
    Node* const parentNode;
};
