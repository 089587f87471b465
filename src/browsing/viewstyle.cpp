/*
 * Shrinks the item views' drop indicator to a line at one edge of the target and passes other
 * primitives on unchanged.
 */
#include "browsing/viewstyle.h"

#include <QStyleOption>
#include <QVariant>
#include <QWidget>

ViewStyle::ViewStyle(QStyle* style) : QProxyStyle(style) {}

void ViewStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
    if (element == PE_IndicatorItemViewItemDrop && option && !option->rect.isNull() && widget) {
        // The option is const, so a copy is changed. QRect's bottom is top + height - 1: with top
        // 20 and height 18 it is 37, so bottom 19 or top 38 gives height 0.
        QStyleOption line(*option);
        if (line.rect.height() >= 0) {
            if (widget->property("is_above").toBool())
                line.rect.setBottom(line.rect.top() - 1); // height 0 at the top edge
            else
                line.rect.setTop(line.rect.bottom() + 1); // height 0 at the bottom edge
        }
        QProxyStyle::drawPrimitive(element, &line, painter, widget);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}
