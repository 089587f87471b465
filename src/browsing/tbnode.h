#pragma once

#include <QList>
#include <QMetaType>

#include "browsing/browsingnode.h"
#include "database/types.h"

// A browsing node: one tag below All files or below another browsing node, standing for the
// tag requirements of its whole path. Its rows are in tb_nodes and tb_node_links.
class AutoLink;

class TBnode : public BrowsingNode
{
public:
    // A node whose row was just inserted.
    TBnode(Node* parent, id tagId, id nodeId, bool inverted);
    // A node being loaded; its tag, name and inverted flag are filled in afterwards.
    TBnode(Node* parent, id nodeId);
    ~TBnode() override;

    void populate() override;
    int capabilities() const override { return ShowsName | AcceptsTags | AcceptsSystemFiles | AcceptsFileIds; }
    void refreshName() override;
    QString name() const override { return nodeName; }
    QString query() const override;
    QString description() const override;

    // Tags required and excluded along the path from the top of the tree down to this node.
    // Safe to call from another thread while the tree is not changed.
    listPair tagRequirements() const;

    id nodeId() const { return nodeIdValue; }
    id tagId() const { return tagIdValue; }
    void setTagId(id tag);
    void setName(const QString& name) { nodeName = name; }
    bool isValid() const { return valid; }
    void setValid(bool v) { valid = v; }
    bool isInverted() const { return inverted; }
    void setInverted(bool v) { inverted = v; }

    // ---- folder links
    // Links the folder to the node; a node linked to it already is refused with a message.
    void addAutoLink(const QString& folder);
    // Takes the node out of the link; a link left without nodes goes with its rows.
    void removeFromAutoLink(const QString& linkId);
    // The links that hold the node, whether their folder is found now or not.
    QList<AutoLink*> autoLinks() const;
    void removeFromAllAutoLinks();
    // Deletes the node's row, moves its children up (in the current tree) and takes it out
    // of its links; false, and nothing changed, when the deletion failed.
    bool deleteKeepingChildren();

private:
    bool valid = true;
    bool inverted = false;
    const id nodeIdValue;
    id tagIdValue = 0;
};

Q_DECLARE_METATYPE(TBnode*)
