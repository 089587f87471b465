#pragma once

#include <QProxyStyle>

// The style of the browsing-tree view: the drop indicator is a line above or below the
// target row (the view's property "is_above" tells which), never a box around it.
class ViewStyle : public QProxyStyle
{
public:
    // Without a style, draws with the application's style.
    explicit ViewStyle(QStyle* style = nullptr);
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};
