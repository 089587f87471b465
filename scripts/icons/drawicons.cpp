// Draws the icons, the splash picture and the busy animation of the program with QPainter.
// Usage: drawicons <resources folder> [contact sheet path]

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>
#include <cstdio>
#include <functional>

namespace {

using Draw = std::function<void(QPainter&)>;

// Each entry pairs an output path and a pixel size with a drawing function. icons() builds the
// list, render() runs a draw function on a fresh transparent image scaled so that 0..100 covers
// the full width and height, and main saves the result as PNG. Because the drawing code works in
// design units, one function can serve several sizes; a size that isn't square stretches the
// drawing. The busy animation goes the same way through render(), but its frames are reduced to
// palette indexes and packed into a GIF by hand. Lengths, pen widths and font sizes below are
// therefore fractions of the box, not pixels.
struct Icon {
    QString file; // relative to the resources folder
    int width;
    int height;
    Draw draw;    // draws in a 100 x 100 design box
};

const QColor ink(0x33, 0x3a, 0x44);
const QColor blue(0x2a, 0x6f, 0xc9);
const QColor green(0x2e, 0x9d, 0x45);
const QColor red(0xd2, 0x3a, 0x32);
const QColor yellow(0xf2, 0xc1, 0x3d);

// The width scales with the painter: 3 units come out as 3.84 pixels at 128 x 128. The default
// round cap runs half the width past each end of a line, so strokes that must stop exactly at
// their end point ask for Qt::FlatCap.
QPen pen(const QColor& c, qreal w, Qt::PenCapStyle cap = Qt::RoundCap)
{
    return QPen(c, w, Qt::SolidLine, cap, Qt::RoundJoin);
}

// Centres the string in the box. The size is cut to a whole number, so 6.5 gives 6, and is kept at
// 1 or more because a font cannot have a pixel size of zero. The font and pen stay set on the
// painter afterwards.
void text(QPainter& p, const QRectF& box, const QString& s, const QColor& c, qreal size, bool bold = true)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(qMax(1, int(size)));
    f.setBold(bold);
    p.setFont(f);
    p.setPen(c);
    p.drawText(box, Qt::AlignCenter, s);
}

// A sheet of paper with a folded top-right corner.
void page(QPainter& p, const QRectF& r = QRectF(18, 6, 64, 88))
{
    // The fold is as high as it is wide, which makes the cut a 45 degree line. For the default
    // page it is 64 * 0.3 = 19.2, so the cut runs from (62.8, 6) to (82, 25.2).
    const qreal fold = r.width() * 0.3;
    QPainterPath outline;
    outline.moveTo(r.topLeft());
    outline.lineTo(r.right() - fold, r.top());
    outline.lineTo(r.right(), r.top() + fold);
    outline.lineTo(r.bottomRight());
    outline.lineTo(r.bottomLeft());
    outline.closeSubpath();
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, QColor(0xe8, 0xec, 0xf1));
    p.setPen(pen(QColor(0x8a, 0x93, 0x9e), 3));
    p.setBrush(g);
    p.drawPath(outline);
    // The flap fills the inner side of the cut and is drawn after the sheet, reusing its outline
    // pen, so that it lies on top of the gradient.
    QPainterPath corner;
    corner.moveTo(r.right() - fold, r.top());
    corner.lineTo(r.right() - fold, r.top() + fold);
    corner.lineTo(r.right(), r.top() + fold);
    corner.closeSubpath();
    p.setBrush(QColor(0xd0, 0xd6, 0xde));
    p.drawPath(corner);
}

// Lines are 9 units apart, and every third one stops at 58 instead of 73 to look like the end of a
// paragraph. With top 30 and count 6 they run from y = 30 to 75, and those at 48 and 75 are short.
// The x range fits the default page rectangle only.
void textLines(QPainter& p, qreal top, int count)
{
    p.setPen(pen(QColor(0xa8, 0xb0, 0xba), 3.5));
    for (int i = 0; i < count; ++i)
        p.drawLine(QPointF(27, top + i * 9), QPointF(i % 3 == 2 ? 58 : 73, top + i * 9));
}

// A page with a coloured band and a label, the look of a document of some kind.
void documentKind(QPainter& p, const QColor& band, const QString& label)
{
    // The order is paper, text, band, label. The two lines at y = 34 and 43 stay clear of the
    // band, which starts at 54 and sticks out 8 units past the left edge of the page.
    page(p);
    textLines(p, 34, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    p.drawRoundedRect(QRectF(10, 54, 62, 28), 4, 4);
    text(p, QRectF(10, 54, 62, 28), label, Qt::white, 19);
}

// All measures follow the radius, so the badge keeps its proportions. The white rim straddles the
// circle's edge and adds 9 percent: radius 44 reaches about 48 units from the centre, which just
// fits the design box. On top of other artwork the rim separates the badge from what lies beneath.
void plusBadge(QPainter& p, const QPointF& c, qreal r, const QColor& color = green)
{
    p.setPen(pen(Qt::white, r * 0.18));
    p.setBrush(color);
    p.drawEllipse(c, r, r);
    p.setPen(pen(Qt::white, r * 0.32, Qt::FlatCap));
    p.drawLine(QPointF(c.x() - r * 0.55, c.y()), QPointF(c.x() + r * 0.55, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - r * 0.55), QPointF(c.x(), c.y() + r * 0.55));
}

// The tag points left: the slanted part takes 32 percent of the width and the hole sits at 85
// percent of that part. For a 92 x 52 tag at x = 4 the tip part is 29.4 wide and the hole is
// centred near x = 29. The hole is painted white, not cut out, so the background doesn't show
// through it. Callers turn the tag by rotating the painter.
void tagShape(QPainter& p, const QRectF& r, const QColor& fill)
{
    QPainterPath tag;
    const qreal tip = r.width() * 0.32;
    tag.moveTo(r.left() + tip, r.top());
    tag.lineTo(r.right(), r.top());
    tag.lineTo(r.right(), r.bottom());
    tag.lineTo(r.left() + tip, r.bottom());
    tag.lineTo(r.left(), r.center().y());
    tag.closeSubpath();
    p.setPen(pen(fill.darker(150), 4));
    p.setBrush(fill);
    p.drawPath(tag);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(r.left() + tip * 0.85, r.center().y()), r.height() * 0.11, r.height() * 0.11);
}

void solidPolygon(QPainter& p, const QVector<QPointF>& points, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(points);
}

// The angle is the direction the head points in, with 0 to the right and positive values turning
// clockwise, since y grows downwards. Size is the length of the two sides meeting at the tip, each
// 0.5 radian off the axis. A head of size 26 with its tip at (100, 50) and angle 0 has its back
// corners at about (77.2, 37.5) and (77.2, 62.5).
void arrowHead(QPainter& p, const QPointF& tip, qreal angleDeg, qreal size, const QColor& c)
{
    const qreal a = qDegreesToRadians(angleDeg);
    QPolygonF head;
    head << tip
         << QPointF(tip.x() - size * qCos(a - 0.5), tip.y() - size * qSin(a - 0.5))
         << QPointF(tip.x() - size * qCos(a + 0.5), tip.y() - size * qSin(a + 0.5));
    solidPolygon(p, head, c);
}

void roundArrow(QPainter& p, bool clockwise)
{
    const QColor c = blue;
    p.setPen(pen(c, 11, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    const QRectF circle(20, 20, 60, 60);
    // Qt angles: counter-clockwise from three o'clock, in 1/16 degree.
    if (clockwise) {
        p.drawArc(circle, 120 * 16, -270 * 16);
        arrowHead(p, QPointF(20 + 30 + 30 * qCos(qDegreesToRadians(-150.0)) + 4, 50 - 30 * qSin(qDegreesToRadians(-150.0)) + 14), 110, 28, c);
    } else {
        p.drawArc(circle, 60 * 16, 270 * 16);
        arrowHead(p, QPointF(50 + 30 * qCos(qDegreesToRadians(-30.0)) - 4, 50 - 30 * qSin(qDegreesToRadians(-30.0)) + 14), 70, 28, c);
    }
}

// The point lies halfway down the side the triangle faces. The darker outline is centred on the
// edge, so the shape reaches about 2 units beyond the rectangle, and further at the sharp corners'
// round joins it stays within that same margin.
void triangle(QPainter& p, bool right, const QColor& c, const QRectF& r = QRectF(22, 18, 56, 64))
{
    QPolygonF t;
    if (right)
        t << r.topLeft() << QPointF(r.right(), r.center().y()) << r.bottomLeft();
    else
        t << r.topRight() << QPointF(r.left(), r.center().y()) << r.bottomRight();
    p.setPen(pen(c.darker(130), 4));
    p.setBrush(c);
    p.drawPolygon(t);
}

void tray(QPainter& p)
{
    p.setPen(pen(ink, 8));
    p.setBrush(Qt::NoBrush);
    QPolygonF t;
    t << QPointF(14, 58) << QPointF(14, 88) << QPointF(86, 88) << QPointF(86, 58);
    // A polyline, unlike a polygon, isn't closed, which leaves the top open for the arrow that
    // goes in or out.
    p.drawPolyline(t);
}

void bigArrow(QPainter& p, const QPointF& from, const QPointF& to, const QColor& c, qreal width = 12)
{
    const qreal angle = qRadiansToDegrees(qAtan2(to.y() - from.y(), to.x() - from.x()));
    const qreal len = QLineF(from, to).length();
    // The shaft stops 1.6 widths before the tip so that its flat end hides inside the head, which
    // is about 2.3 widths deep. With width 14 the shaft ends 22.4 units short while the head is
    // about 32 deep. Drawing the shaft to the tip would blunt the point. The two points must
    // differ, because the length is a divisor.
    const QPointF shaftEnd = from + (to - from) * ((len - width * 1.6) / len);
    p.setPen(pen(c, width, Qt::FlatCap));
    p.drawLine(from, shaftEnd);
    arrowHead(p, to, angle, width * 2.6, c);
}

void magnifier(QPainter& p, const QColor& glass)
{
    // The handle comes first so that the lens covers its round inner end. It starts at (62, 62),
    // right where the lens circle, centred at 42 with radius 28, crosses the diagonal.
    p.setPen(pen(QColor(0x5a, 0x4a, 0x3a), 14));
    p.drawLine(QPointF(62, 62), QPointF(88, 88));
    // The gradient's centre lies up and left of the lens centre, which gives the glass an
    // off-centre highlight.
    QRadialGradient g(QPointF(36, 34), 34);
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, glass);
    p.setPen(pen(ink, 7));
    p.setBrush(g);
    p.drawEllipse(QPointF(42, 42), 28, 28);
}

void folder(QPainter& p)
{
    p.setPen(pen(QColor(0xb0, 0x86, 0x10), 4));
    p.setBrush(QColor(0xe8, 0xb0, 0x2a));
    QPainterPath back;
    back.moveTo(8, 22);
    back.lineTo(38, 22);
    back.lineTo(46, 30);
    back.lineTo(92, 30);
    back.lineTo(92, 84);
    back.lineTo(8, 84);
    back.closeSubpath();
    p.drawPath(back);
    // The front is drawn over the back and shares its bottom left and bottom right corners; its
    // slanted top edge makes the folder look open.
    p.setBrush(yellow);
    QPolygonF front;
    front << QPointF(8, 84) << QPointF(18, 42) << QPointF(98, 42) << QPointF(92, 84);
    p.drawPolygon(front);
}

void chainLink(QPainter& p, const QPointF& c, qreal angle, const QColor& color)
{
    // The link is drawn around the origin and placed by moving and turning the painter. Restoring
    // afterwards lets the next link, or a cross on top, start from the icon's own coordinates.
    p.save();
    p.translate(c);
    p.rotate(angle);
    p.setPen(pen(color, 9));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(-22, -11, 44, 22), 11, 11);
    p.restore();
}

void dottedLine(QPainter& p, const QPointF& a, const QPointF& b, const QColor& c)
{
    // Every other pixel of a 17 pixel cell, in design units.
    const qreal step = 100.0 / 17.0;
    const QLineF line(a, b);
    // The length is rounded to whole cells and every second one is filled. A line of 100 units
    // gives n = 17 and dots at i = 0, 2, ... 16, nine in all. If both ends coincide, n is 0 and
    // one dot is drawn, without dividing by zero.
    const int n = int(line.length() / step + 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int i = 0; i <= n; i += 2) {
        const QPointF q = line.pointAt(n ? qreal(i) / n : 0);
        p.drawRect(QRectF(q.x() - step / 2, q.y() - step / 2, step, step));
    }
}

// The centre of the ninth of 17 pixels, which is 50 in design units. A dot one cell wide centred
// here fills exactly one pixel column or row across the line, so it isn't smeared over two by
// antialiasing.
const qreal mid17 = 100.0 * 8.5 / 17.0;

// Draws the connector beside a tree entry. With more set, the vertical line runs through to the
// bottom edge to meet the next cell; otherwise it ends at the middle, where the horizontal part
// leaves to the right.
void branch(QPainter& p, bool more, bool directed)
{
    const QColor c(0x80, 0x80, 0x80);
    if (directed) {
        p.setPen(pen(QColor(0x4f, 0x8a, 0x4f), 6, Qt::FlatCap));
        p.drawLine(QPointF(mid17, 0), QPointF(mid17, more ? 100 : mid17));
        // The line ends at 86, inside the arrow head that reaches back to about 77, so its flat
        // end doesn't blunt the tip at 100.
        p.drawLine(QPointF(mid17, mid17), QPointF(86, mid17));
        arrowHead(p, QPointF(100, mid17), 0, 26, QColor(0x4f, 0x8a, 0x4f));
    } else {
        dottedLine(p, QPointF(mid17, 0), QPointF(mid17, more ? 100 : mid17), c);
        dottedLine(p, QPointF(mid17, mid17), QPointF(100, mid17), c);
    }
}

void window(QPainter& p, const QRectF& r)
{
    p.setPen(pen(ink, 4));
    p.setBrush(Qt::white);
    p.drawRoundedRect(r, 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    // The bar is inset by 2 units, half the width of the frame's pen, so that it touches the frame
    // without painting over it.
    p.drawRect(QRectF(r.left() + 2, r.top() + 2, r.width() - 4, 12));
}

// Dots sit on a circle, starting at the top and going clockwise. The dot numbered like the frame
// is opaque and the ones behind it fade, so stepping the frame from 0 to frames - 1 makes the
// bright dot travel round and join up with the start.
void spinnerFrame(QPainter& p, int frame, int frames)
{
    for (int i = 0; i < frames; ++i) {
        // Adding frames before the remainder keeps the value from going negative. In frame 0 of 8,
        // dot 7 has age 1 and alpha 0.9, while dot 1 has age 7 and alpha 0.3.
        const int age = (frame - i + frames) % frames;
        const qreal a = 2 * M_PI * i / frames - M_PI / 2;
        QColor c = blue;
        c.setAlphaF(1.0 - 0.8 * age / frames);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(50 + 34 * qCos(a), 50 + 34 * qSin(a)), 11, 11);
    }
}

// Nothing is painted here; the functions are only stored. The order of the list is the order in
// which main writes the files and in which the contact sheet shows them.
QList<Icon> icons()
{
    QList<Icon> list;
    auto add = [&list](const QString& file, int w, int h, Draw d) { list << Icon{file, w, h, d}; };

    // Kept in a variable because the same drawing is registered for several files and sizes.
    const Draw programIcon = [](QPainter& p) {
        QLinearGradient g(0, 0, 0, 100);
        g.setColorAt(0, QColor(0x3f, 0x8c, 0xe6));
        g.setColorAt(1, QColor(0x1c, 0x4f, 0x96));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(4, 4, 92, 92), 18, 18);
        p.save();
        p.translate(50, 52);
        p.rotate(-30);
        tagShape(p, QRectF(-34, -20, 68, 40), QColor(0xff, 0xc8, 0x3d));
        // The rotation ends here so that the letter drawn next stands upright on the slanted tag.
        p.restore();
        text(p, QRectF(40, 30, 40, 40), "T", ink, 30);
    };
    add("icons/tovik.png", 256, 256, programIcon);
    // The desktop's menu and file managers take the program's icon in the usual theme sizes.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        add(QStringLiteral("desktop/icons/%1x%1/tovik.png").arg(size), size, size, programIcon);
    add("misc/tovikSplash.png", 320, 200, [](QPainter& p) {
        QLinearGradient g(0, 0, 100, 100);
        g.setColorAt(0, QColor(0xf4, 0xf8, 0xfd));
        g.setColorAt(1, QColor(0xc9, 0xdc, 0xf2));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRect(QRectF(0, 0, 100, 100));
        p.save();
        p.scale(1.0, 1.6); // the design box is stretched to 320 x 200; keep the tag round
        // This offset is in the evened-out units, so 22 down means 35.2 in the design box. Moving
        // before scaling would put the tag elsewhere.
        p.translate(21, 22);
        p.rotate(-30);
        tagShape(p, QRectF(-12, -7, 24, 14), QColor(0xff, 0xc8, 0x3d));
        p.restore();
        p.save();
        // Horizontally 3.2 * 0.625 = 2 pixels per unit, the same as vertically, so the letters
        // keep their shape.
        p.scale(0.625, 1.0); // letters drawn in a 160 x 100 box
        text(p, QRectF(62, 18, 90, 30), "Tovik", QColor(0x1c, 0x4f, 0x96), 26);
        text(p, QRectF(62, 46, 90, 12), "Tag-based file management", ink, 6.5, false);
        p.restore();
    });

    add("icons/paper.png", 128, 128, [](QPainter& p) { page(p); textLines(p, 30, 6); });
    add("icons/pdf.png", 128, 128, [](QPainter& p) { documentKind(p, QColor(0xc6, 0x28, 0x28), "PDF"); });
    add("icons/word.png", 128, 128, [](QPainter& p) { documentKind(p, QColor(0x2b, 0x57, 0x9a), "DOC"); });
    // Built like documentKind, but with a grid of three by three cells, each 16 x 8, in place of
    // the text lines.
    add("icons/excel.png", 128, 128, [](QPainter& p) {
        page(p);
        p.setPen(pen(QColor(0x9f, 0xc9, 0xa8), 2.5));
        for (int i = 0; i < 4; ++i)
            p.drawLine(QPointF(26, 24 + i * 8), QPointF(74, 24 + i * 8));
        for (int i = 0; i < 4; ++i)
            p.drawLine(QPointF(26 + i * 16, 24), QPointF(26 + i * 16, 48));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x21, 0x73, 0x46));
        p.drawRoundedRect(QRectF(10, 54, 62, 28), 4, 4);
        text(p, QRectF(10, 54, 62, 28), "XLS", Qt::white, 19);
    });
    add("icons/music.png", 128, 128, [](QPainter& p) {
        page(p);
        const QColor c(0x7b, 0x3f, 0xb0);
        p.setPen(pen(c, 6, Qt::FlatCap));
        // The stems are 6 wide, so their outer edges lie at 42 and 72, exactly the ends of the
        // beam. The beam is drawn later and covers their flat tops.
        p.drawLine(QPointF(45, 68), QPointF(45, 28));
        p.drawLine(QPointF(69, 62), QPointF(69, 22));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        QPolygonF beam;
        beam << QPointF(42, 26) << QPointF(72, 18) << QPointF(72, 28) << QPointF(42, 36);
        p.drawPolygon(beam);
        p.drawEllipse(QPointF(38, 70), 10, 8);
        p.drawEllipse(QPointF(62, 64), 10, 8);
    });
    add("icons/video.png", 128, 128, [](QPainter& p) {
        page(p);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2c, 0x2f, 0x36));
        p.drawRoundedRect(QRectF(22, 28, 56, 44), 3, 3);
        p.setBrush(Qt::white);
        // Five holes, 11 units apart and 6 wide, run from 25 to 75, which leaves the same margin
        // of 3 to both ends of the dark strip.
        for (int i = 0; i < 5; ++i) {
            p.drawRect(QRectF(25 + i * 11, 31, 6, 5));
            p.drawRect(QRectF(25 + i * 11, 64, 6, 5));
        }
        QPolygonF play;
        play << QPointF(43, 40) << QPointF(61, 50) << QPointF(43, 60);
        p.setBrush(QColor(0xff, 0x9f, 0x1c));
        p.drawPolygon(play);
    });
    add("icons/loadingthumbnail.png", 128, 128, [](QPainter& p) {
        p.setPen(pen(QColor(0xc4, 0xcb, 0xd4), 2));
        p.setBrush(QColor(0xf1, 0xf3, 0xf6));
        p.drawRoundedRect(QRectF(8, 8, 84, 84), 8, 8);
        p.save();
        // Moving by 25 and halving maps the spinner's 0..100 box to 25..75, the middle of the
        // frame. It is a still picture of the first animation frame.
        p.translate(25, 25);
        p.scale(0.5, 0.5);
        spinnerFrame(p, 0, 8);
        p.restore();
    });
    add("icons/missing.png", 64, 64, [](QPainter& p) {
        p.setPen(pen(Qt::white, 6));
        p.setBrush(red);
        p.drawEllipse(QPointF(50, 50), 44, 44);
        p.setPen(pen(Qt::white, 13));
        p.drawLine(QPointF(50, 24), QPointF(50, 58));
        // A single point takes its shape from the pen: the round cap turns it into a disc 13 units
        // across, as wide as the stroke above it.
        p.drawPoint(QPointF(50, 76));
    });
    add("icons/linkIcon.png", 16, 16, [](QPainter& p) {
        // At 16 pixels one pixel is 6.25 units, which is why the strokes here are much heavier
        // than in the large icons; 16 units give about 2.6 pixels.
        p.setPen(pen(ink, 8));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(6, 6, 88, 88));
        p.setPen(pen(blue, 16));
        p.setBrush(Qt::NoBrush);
        QPainterPath curve;
        curve.moveTo(26, 80);
        curve.quadTo(26, 38, 62, 38);
        p.drawPath(curve);
        arrowHead(p, QPointF(88, 38), 0, 44, blue);
    });

    add("icons/fullscreen.png", 32, 33, [](QPainter& p) {
        p.setPen(pen(ink, 6));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(30, 30, 40, 40));
        bigArrow(p, QPointF(36, 36), QPointF(8, 8), blue, 9);
        bigArrow(p, QPointF(64, 36), QPointF(92, 8), blue, 9);
        bigArrow(p, QPointF(36, 64), QPointF(8, 92), blue, 9);
        bigArrow(p, QPointF(64, 64), QPointF(92, 92), blue, 9);
    });
    add("icons/last.png", 32, 32, [](QPainter& p) { triangle(p, false, blue); });
    add("icons/next.png", 32, 32, [](QPainter& p) { triangle(p, true, blue); });
    add("icons/rotate.png", 32, 32, [](QPainter& p) { roundArrow(p, true); });
    add("icons/rotate-anti.png", 32, 32, [](QPainter& p) { roundArrow(p, false); });
    add("icons/slideshow.png", 64, 64, [](QPainter& p) {
        p.setPen(pen(ink, 5));
        p.drawLine(QPointF(50, 80), QPointF(34, 96));
        p.drawLine(QPointF(50, 80), QPointF(66, 96));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(8, 12, 84, 64));
        p.setPen(pen(ink, 7));
        p.drawLine(QPointF(4, 12), QPointF(96, 12));
        triangle(p, true, green, QRectF(38, 28, 28, 34));
    });
    add("icons/iconView.png", 128, 128, [](QPainter& p) {
        const QColor colours[] = {blue, green, yellow, red};
        for (int i = 0; i < 4; ++i) {
            // The remainder picks the column and the quotient the row, so i = 3 lands at (54, 54).
            // Tiles of 36 at a pitch of 44 leave gaps of 8.
            const QRectF r(10 + (i % 2) * 44, 10 + (i / 2) * 44, 36, 36);
            p.setPen(pen(ink, 3));
            p.setBrush(Qt::white);
            p.drawRoundedRect(r, 4, 4);
            p.setPen(Qt::NoPen);
            p.setBrush(colours[i]);
            p.drawRoundedRect(r.adjusted(6, 6, -6, -6), 3, 3);
        }
    });
    add("icons/listView.png", 16, 16, [](QPainter& p) {
        for (int i = 0; i < 3; ++i) {
            p.setPen(Qt::NoPen);
            p.setBrush(blue);
            p.drawRect(QRectF(6, 12 + i * 30, 16, 16));
            p.setBrush(ink);
            p.drawRect(QRectF(32, 14 + i * 30, 62, 12));
        }
    });

    add("icons/add.png", 32, 32, [](QPainter& p) { plusBadge(p, QPointF(50, 50), 44); });
    add("icons/addFiles.png", 32, 32, [](QPainter& p) {
        page(p, QRectF(10, 4, 60, 80));
        plusBadge(p, QPointF(68, 70), 28);
    });
    add("icons/amperstand.png", 32, 32, [](QPainter& p) { text(p, QRectF(0, 0, 100, 100), "&", blue, 96); });
    add("icons/close.png", 32, 32, [](QPainter& p) {
        p.setPen(pen(QColor(0x6b, 0x73, 0x7d), 14));
        p.drawLine(QPointF(22, 22), QPointF(78, 78));
        p.drawLine(QPointF(78, 22), QPointF(22, 78));
    });
    add("icons/delete.png", 32, 32, [](QPainter& p) {
        // The wide dark cross leaves a border of 4 units around the red one. Both dark bars must
        // come before both red ones, or the second dark bar would cut through the first red bar at
        // the centre.
        p.setPen(pen(red.darker(120), 24));
        p.drawLine(QPointF(18, 18), QPointF(82, 82));
        p.drawLine(QPointF(82, 18), QPointF(18, 82));
        p.setPen(pen(red, 16));
        p.drawLine(QPointF(18, 18), QPointF(82, 82));
        p.drawLine(QPointF(82, 18), QPointF(18, 82));
    });
    add("icons/extract.png", 32, 32, [](QPainter& p) {
        tray(p);
        // The arrow starts inside the tray and leaves through its open top; import.png uses the
        // same tray with the arrow reversed, stopping above the floor.
        bigArrow(p, QPointF(50, 76), QPointF(50, 4), green, 14);
    });
    add("icons/folder.png", 32, 32, [](QPainter& p) { folder(p); });
    add("icons/import.png", 32, 32, [](QPainter& p) {
        tray(p);
        bigArrow(p, QPointF(50, 4), QPointF(50, 78), blue, 14);
    });
    add("icons/minus.png", 32, 32, [](QPainter& p) {
        p.setPen(pen(Qt::white, 8));
        p.setBrush(red);
        p.drawEllipse(QPointF(50, 50), 44, 44);
        p.setPen(pen(Qt::white, 14, Qt::FlatCap));
        p.drawLine(QPointF(26, 50), QPointF(74, 50));
    });
    add("icons/new.png", 32, 32, [](QPainter& p) {
        page(p, QRectF(16, 8, 64, 86));
        QPolygonF star;
        // Sixteen corners, 22.5 degrees apart, alternate between radius 26 and 12 and form a star
        // with eight rays. The centre at (72, 26) lets the rays reach the top edge of the box
        // without crossing it.
        for (int i = 0; i < 16; ++i) {
            const qreal a = M_PI * i / 8;
            const qreal r = (i % 2) ? 12 : 26;
            star << QPointF(72 + r * qCos(a), 26 + r * qSin(a));
        }
        p.setPen(pen(QColor(0xc0, 0x8a, 0x00), 3));
        p.setBrush(yellow);
        p.drawPolygon(star);
    });
    add("icons/newTag3.png", 32, 32, [](QPainter& p) {
        tagShape(p, QRectF(4, 18, 80, 48), QColor(0xff, 0xc8, 0x3d));
        plusBadge(p, QPointF(72, 72), 26);
    });
    add("icons/or.png", 32, 32, [](QPainter& p) { text(p, QRectF(0, 0, 100, 100), "OR", blue, 56); });
    add("icons/edit.png", 128, 128, [](QPainter& p) {
        p.save();
        p.translate(50, 50);
        // The pencil is laid out along the x axis with its point at the left, which keeps the
        // coordinates simple; turning by -45 degrees brings the point to the lower left.
        p.rotate(-45);
        p.setPen(pen(ink, 3));
        p.setBrush(yellow);
        p.drawRect(QRectF(-26, -11, 56, 22));
        p.setBrush(QColor(0xe8, 0x8e, 0x9a));
        p.drawRoundedRect(QRectF(30, -11, 14, 22), 4, 4);
        p.setBrush(QColor(0xf1, 0xd5, 0xa8));
        QPolygonF tip;
        tip << QPointF(-26, -11) << QPointF(-46, 0) << QPointF(-26, 11);
        p.drawPolygon(tip);
        p.setBrush(ink);
        QPolygonF lead;
        // The lead repeats the outer end of the wooden tip: 7 units back from the point the cone
        // is 3.85 units to either side, rounded here to 4.
        lead << QPointF(-39, -4) << QPointF(-46, 0) << QPointF(-39, 4);
        p.drawPolygon(lead);
        p.restore();
    });
    add("icons/search.png", 128, 128, [](QPainter& p) { magnifier(p, QColor(0xb8, 0xd8, 0xf5)); });
    add("icons/export.png", 32, 32, [](QPainter& p) {
        page(p, QRectF(8, 6, 60, 84));
        bigArrow(p, QPointF(40, 60), QPointF(96, 60), green, 12);
    });
    add("icons/tag.png", 32, 32, [](QPainter& p) { tagShape(p, QRectF(4, 24, 92, 52), QColor(0xff, 0xc8, 0x3d)); });

    add("icons/current.png", 8, 8, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(green);
        p.drawEllipse(QPointF(50, 50), 46, 46);
    });
    add("icons/tagMark.png", 8, 8, [](QPainter& p) {
        solidPolygon(p, {QPointF(50, 2), QPointF(98, 50), QPointF(50, 98), QPointF(2, 50)}, QColor(0xf0, 0x8c, 0x00));
    });
    add("icons/arrow_left.png", 16, 16, [](QPainter& p) { triangle(p, false, ink, QRectF(26, 16, 48, 68)); });
    add("icons/arrow_right.png", 16, 16, [](QPainter& p) { triangle(p, true, ink, QRectF(26, 16, 48, 68)); });
    add("icons/arrow_left_disabled.png", 16, 16,
        [](QPainter& p) { triangle(p, false, QColor(0xb8, 0xbe, 0xc6), QRectF(26, 16, 48, 68)); });
    add("icons/arrow_right_disabled.png", 16, 16,
        [](QPainter& p) { triangle(p, true, QColor(0xb8, 0xbe, 0xc6), QRectF(26, 16, 48, 68)); });
    add("icons/vline.png", 17, 17,
        [](QPainter& p) { dottedLine(p, QPointF(mid17, 0), QPointF(mid17, 100), QColor(0x80, 0x80, 0x80)); });
    add("icons/branch-more-dot.png", 17, 17, [](QPainter& p) { branch(p, true, false); });
    add("icons/branch-end-dot.png", 17, 17, [](QPainter& p) { branch(p, false, false); });
    add("icons/branch-more-directed.png", 17, 17, [](QPainter& p) { branch(p, true, true); });
    add("icons/branch-end-directed.png", 17, 17, [](QPainter& p) { branch(p, false, true); });
    add("icons/branch-open.png", 12, 12,
        [](QPainter& p) { solidPolygon(p, {QPointF(8, 22), QPointF(92, 22), QPointF(50, 86)}, ink); });
    add("icons/branch-closed.png", 12, 12,
        [](QPainter& p) { solidPolygon(p, {QPointF(22, 8), QPointF(86, 50), QPointF(22, 92)}, ink); });
    add("icons/showAllDocks.png", 128, 128, [](QPainter& p) {
        // The panels are drawn over the window and start at y = 26, just below the title bar,
        // which ends at 24.
        window(p, QRectF(6, 10, 88, 80));
        p.setPen(pen(ink, 3));
        p.setBrush(QColor(0xdd, 0xe8, 0xf5));
        p.drawRect(QRectF(10, 26, 24, 60));
        p.drawRect(QRectF(66, 26, 24, 60));
        p.drawRect(QRectF(38, 62, 24, 24));
    });
    add("icons/zoom100.png", 32, 32, [](QPainter& p) {
        magnifier(p, QColor(0xdd, 0xee, 0xfb));
        text(p, QRectF(14, 26, 56, 32), "1:1", ink, 24);
    });
    add("icons/deleteLink.png", 32, 32, [](QPainter& p) {
        chainLink(p, QPointF(32, 40), -40, QColor(0x6b, 0x73, 0x7d));
        chainLink(p, QPointF(62, 62), -40, QColor(0x6b, 0x73, 0x7d));
        p.setPen(pen(red, 10));
        p.drawLine(QPointF(60, 6), QPointF(94, 40));
        p.drawLine(QPointF(94, 6), QPointF(60, 40));
    });
    return list;
}

// Every call has its own image and painter, so pens, brushes, fonts or transforms left behind by
// one drawing cannot leak into the next. The file name isn't used, which lets callers pass an Icon
// without one.
QImage render(const Icon& icon)
{
    QImage image(icon.width, icon.height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it must be cleared before painting; whatever the
    // drawing leaves untouched stays transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(icon.width / 100.0, icon.height / 100.0);
    icon.draw(p);
    // Painting has to finish before the image is converted to plain, not premultiplied, alpha for
    // saving and for reading single pixels.
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// ---- a small GIF writer for the busy animation (uncompressed LZW codes)

void putWord(QByteArray& out, int v)
{
    // GIF stores 16-bit values low byte first: 320 becomes 0x40, 0x01. Anything above 65535 would
    // lose its upper bits.
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

// Writes each palette index as a literal 9-bit code, so the output is valid LZW but larger than
// the input. The result already contains the length bytes and the closing zero; the byte for the
// code size, which comes before it, is left to the caller.
QByteArray lzwUncompressed(const QByteArray& indexes)
{
    QByteArray bytes;
    quint32 buffer = 0;
    int bits = 0;
    auto emitCode = [&](int code) {
        // Codes are packed from the lowest bit up, and at most 7 bits wait between calls, so 32
        // bits are plenty. Code 256 gives byte 0 and leaves a 1; code 5 then makes the buffer 1 +
        // (5 << 1) = 11, giving byte 11 and leaving two bits.
        buffer |= quint32(code) << bits;
        bits += 9;
        while (bits >= 8) {
            bytes.append(char(buffer & 0xff));
            buffer >>= 8;
            bits -= 8;
        }
    };
    const int clear = 256;
    const int end = 257;
    // A clear code every 250 codes keeps the table below 512 entries, so every code stays
    // 9 bits wide.
    for (int i = 0; i < indexes.size(); ++i) {
        // This also holds for i = 0, so data opens with a clear code. The decoder's first free
        // entry is 258 and the first code after a clear adds none, so 250 codes fill entries up to
        // 506.
        if (i % 250 == 0)
            emitCode(clear);
        // Plain char may be signed; without the cast an index of 128 or more could turn negative
        // and spoil the neighbouring bits.
        emitCode(quint8(indexes.at(i)));
    }
    emitCode(end);
    // The last bits rarely fill a byte, so the rest goes out padded with zeros.
    if (bits > 0)
        bytes.append(char(buffer & 0xff));
    QByteArray blocks;
    // GIF data comes in blocks of at most 255 bytes, each led by its length, and a zero length
    // ends it. A 16 x 16 frame has 256 indexes, two clears and an end code: 259 * 9 bits make 292
    // bytes, split into 255 and 37.
    for (int i = 0; i < bytes.size(); i += 255) {
        const QByteArray part = bytes.mid(i, 255);
        blocks.append(char(part.size()));
        blocks.append(part);
    }
    blocks.append(char(0));
    return blocks;
}

QByteArray spinnerGif(int size, int frames)
{
    // Palette: 0 transparent, 1..255 a ramp from the spinner colour to white.
    QVector<QColor> ramp(256, Qt::white);
    // Index 1 is the full blue and index 255 is white. Index 0 keeps its initial white, but the
    // frames mark it as transparent, so that colour isn't meant to be seen.
    for (int i = 1; i < 256; ++i) {
        const qreal t = (i - 1) / 254.0;
        ramp[i] = QColor::fromRgbF(blue.redF() + (1 - blue.redF()) * t, blue.greenF() + (1 - blue.greenF()) * t,
                                   blue.blueF() + (1 - blue.blueF()) * t);
    }
    QByteArray out("GIF89a");
    putWord(out, size);
    putWord(out, size);
    out.append(char(0xF7));
    out.append(char(0));
    out.append(char(0));
    for (const QColor& c : ramp) {
        out.append(char(c.red()));
        out.append(char(c.green()));
        out.append(char(c.blue()));
    }
    // The length is given because the data contains zero bytes, at which a plain C string would
    // end. This block makes the animation repeat.
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int f = 0; f < frames; ++f) {
        Icon icon{QString(), size, size, [f, frames](QPainter& p) { spinnerFrame(p, f, frames); }};
        const QImage image = render(icon);
        QByteArray indexes;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const QColor c = image.pixelColor(x, y);
                // A GIF pixel is either transparent or opaque, so faint pixels are dropped. With
                // eight frames the oldest dot has alpha 0.3, about 76, and disappears; the next
                // has 0.4, about 102, and stays.
                if (c.alpha() < 96) {
                    indexes.append(char(0));
                    continue;
                }
                // Over white, then the nearest step of the ramp by the blue channel's distance.
                const qreal a = c.alphaF();
                const qreal r = c.redF() * a + (1 - a);
                // Measured on the red channel, blending over white makes t equal to 1 - alpha: an
                // opaque pixel gets index 1 and half alpha gets 1 + 127 = 128. The bound absorbs
                // rounding errors, so a visible pixel always lands in 1..255 and never on the
                // transparent index 0.
                const qreal t = qBound(0.0, (r - blue.redF()) / (1 - blue.redF()), 1.0);
                indexes.append(char(1 + qRound(t * 254)));
            }
        out.append("\x21\xF9\x04", 3);
        out.append(char(0x09)); // restore to background, transparent colour given
        putWord(out, 10);       // 1/10 s per frame
        out.append(char(0));
        out.append(char(0));
        out.append(char(0x2C));
        putWord(out, 0);
        putWord(out, 0);
        putWord(out, size);
        putWord(out, size);
        out.append(char(0));
        // The code size of 8 bits belongs together with the clear code 256, the end code 257 and
        // the 9-bit codes in lzwUncompressed; changing one means changing them all.
        out.append(char(8));
        out.append(lzwUncompressed(indexes));
    }
    out.append(char(0x3B));
    return out;
}

// Paints all icons into one picture for checking by eye. It renders them again from the list
// instead of reading the saved files.
void contactSheet(const QList<Icon>& list, const QString& path)
{
    const int columns = 8;
    const int cellW = 200;
    const int cellH = 190;
    // Rounds up to whole rows, with one extra cell for the busy animation: 15 icons need (15 + 1 +
    // 7) / 8 = 2 rows, 16 need 3.
    const int rows = (list.size() + 1 + columns - 1) / columns;
    QImage sheet(columns * cellW, rows * cellH, QImage::Format_ARGB32);
    sheet.fill(QColor(0xfa, 0xfa, 0xfa));
    QPainter p(&sheet);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(11);
    p.setFont(f);
    int i = 0;
    // Fills the grid from left to right, then down. The position comes from the shared counter i,
    // which goes up at the end of each call.
    auto cell = [&](const QImage& image, const QString& name) {
        const int x = (i % columns) * cellW;
        const int y = (i / columns) * cellH;
        p.setPen(QColor(0xdd, 0xdd, 0xdd));
        p.drawRect(x, y, cellW - 1, cellH - 1);
        // Actual size, on a checker board so that transparency shows.
        const QRect actual(x + 8, y + 8, image.width(), image.height());
        for (int cy = 0; cy < image.height(); cy += 8)
            for (int cx = 0; cx < image.width(); cx += 8)
                p.fillRect(QRect(actual.x() + cx, actual.y() + cy, qMin(8, image.width() - cx),
                                 qMin(8, image.height() - cy)),
                           ((cx + cy) / 8) % 2 ? QColor(0xe4, 0xe4, 0xe4) : Qt::white);
        const QImage shown = image.width() > 176 ? image.scaled(176, 150, Qt::KeepAspectRatio, Qt::SmoothTransformation) : image;
        p.drawImage(QPoint(x + 8, y + 8), shown);
        // Small icons again, magnified four times (no smoothing), to show their pixels.
        if (image.width() <= 33) {
            // The limit of 33 pixels keeps the enlarged copy inside the cell: 8 + 33 + 8 + 132 =
            // 181 of 200 units.
            const QImage big = image.scaled(image.width() * 4, image.height() * 4);
            p.drawImage(QPoint(x + 8 + image.width() + 8, y + 8), big);
        }
        p.setPen(Qt::black);
        p.drawText(QRect(x + 4, y + cellH - 34, cellW - 8, 30), Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap,
                   QStringLiteral("%1\n%2 x %3").arg(name).arg(image.width()).arg(image.height()));
        ++i;
    };
    for (const Icon& icon : list)
        cell(render(icon), QFileInfo(icon.file).fileName());
    // The animation isn't in the list, since it isn't saved as a PNG, so one frame is added by
    // hand. Frames count from 0, hence 3 here and 4 in the label.
    Icon busy{QString(), 16, 16, [](QPainter& q) { spinnerFrame(q, 3, 8); }};
    cell(render(busy), QStringLiteral("progress.gif (frame 4 of 8)"));
    p.end();
    sheet.save(path);
}

} // namespace

// Returns 2 when the folder argument is missing, 1 as soon as an icon or the animation cannot be
// written, and 0 otherwise. Files written before a failure stay in place.
int main(int argc, char** argv)
{
    // Drawing text needs Qt's font system, which requires the application object to exist before
    // anything is rendered.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: drawicons <resources folder> [contact sheet]\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const QList<Icon> list = icons();
    for (const Icon& icon : list) {
        // Saving an image doesn't create folders, so the parent of each file is made first; an
        // existing folder is fine.
        root.mkpath(QFileInfo(root.filePath(icon.file)).path());
        if (!render(icon).save(root.filePath(icon.file), "PNG")) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(icon.file));
            return 1;
        }
    }
    // The loop above has already created the icons folder, which opening this file relies on.
    QFile gif(root.filePath(QStringLiteral("icons/progress.gif")));
    if (!gif.open(QIODevice::WriteOnly) || gif.write(spinnerGif(16, 8)) < 0)
        return 1;
    gif.close();
    if (argc > 2)
        contactSheet(list, QString::fromLocal8Bit(argv[2]));
    return 0;
}
