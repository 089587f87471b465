#pragma once

#include <QMetaType>

#include "browsing/browsingnode.h"
#include "database/types.h"

// A browsing node: one tag below All files or below another browsing node, standing for the
// tag requirements of its whole path. Its rows are in tb_nodes and tb_node_links.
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

private:
    bool valid = true;
    bool inverted = false;
    const id nodeIdValue;
    id tagIdValue = 0;
};

Q_DECLARE_METATYPE(TBnode*)
