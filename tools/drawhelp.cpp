// Draws the pictures of the manual that are not taken from the program's own widgets: the
// drawings that explain tags, tag relationships and browsing nodes, and the key caps.
//
//   tovik-drawhelp <folder>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QtMath>

namespace {

const QColor fileColour(250, 250, 245);
const QColor tagColour(255, 226, 140);
const QColor nodeColour(214, 235, 255);
const QColor inkColour(60, 60, 70);

// A new QImage holds undefined pixels, so it has to be filled before anything is drawn on it.
QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

// The size is in pixels, not points, so the text keeps its size whatever the resolution of the
// screen or image. The font stays set on the painter until the next call.
void setFont(QPainter& p, int pixels, bool bold = false)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    p.setFont(font);
}

// A sheet of paper with a folded corner and its name below.
void drawFile(QPainter& p, const QPointF& centre, const QString& name)
{
    // The sheet is 44 by 56 around the centre: for (70, 60) it spans x 48 to 92 and y 32 to 88,
    // and the name starts at y 91.
    const QRectF sheet(centre.x() - 22, centre.y() - 28, 44, 56);
    QPainterPath path;
    // The outline cuts 12 pixels off the top right corner; the two lines drawn after it close that
    // cut into the fold.
    path.moveTo(sheet.topLeft());
    path.lineTo(sheet.right() - 12, sheet.top());
    path.lineTo(sheet.right(), sheet.top() + 12);
    path.lineTo(sheet.bottomRight());
    path.lineTo(sheet.bottomLeft());
    path.closeSubpath();
    p.setPen(QPen(inkColour, 1.5));
    p.setBrush(fileColour);
    p.drawPath(path);
    p.drawLine(QPointF(sheet.right() - 12, sheet.top()), QPointF(sheet.right() - 12, sheet.top() + 12));
    p.drawLine(QPointF(sheet.right() - 12, sheet.top() + 12), QPointF(sheet.right(), sheet.top() + 12));
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(sheet.left() + 8, sheet.top() + 24 + i * 9), QPointF(sheet.right() - 8, sheet.top() + 24 + i * 9));
    setFont(p, 12);
    p.drawText(QRectF(centre.x() - 60, sheet.bottom() + 3, 120, 18), Qt::AlignCenter, name);
}

// A luggage-tag shape with its name; returns its outline.
QRectF drawTag(QPainter& p, const QPointF& centre, const QString& name, const QColor& colour = tagColour)
{
    // The font must be set before the width is measured, because fontMetrics() answers for the
    // painter's current font.
    setFont(p, 14, true);
    // Of the 36 extra pixels, 18 on the left are kept for the hole. The text is centred in the
    // rest, which leaves 9 pixels on either side of it.
    const int width = p.fontMetrics().horizontalAdvance(name) + 36;
    const QRectF box(centre.x() - width / 2.0, centre.y() - 15, width, 30);
    QPainterPath path;
    // The left side runs to a point halfway down, while the right corners are rounded by 4 pixels.
    // The returned box is the rectangle around this shape, which callers use to attach lines.
    path.moveTo(box.left() + 14, box.top());
    path.lineTo(box.right() - 4, box.top());
    path.quadTo(box.topRight(), QPointF(box.right(), box.top() + 4));
    path.lineTo(box.right(), box.bottom() - 4);
    path.quadTo(box.bottomRight(), QPointF(box.right() - 4, box.bottom()));
    path.lineTo(box.left() + 14, box.bottom());
    path.lineTo(box.left(), box.center().y());
    path.closeSubpath();
    p.setPen(QPen(inkColour, 1.5));
    p.setBrush(colour);
    p.drawPath(path);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(box.left() + 12, box.center().y()), 3.5, 3.5);
    p.drawText(box.adjusted(18, 0, 0, 0), Qt::AlignCenter, name);
    return box;
}

void drawArrow(QPainter& p, const QPointF& from, const QPointF& to, const QColor& colour, bool dashed = false)
{
    QPen pen(colour, 2);
    if (dashed)
        pen.setStyle(Qt::DashLine);
    p.setPen(pen);
    p.drawLine(from, to);
    const double angle = qAtan2(to.y() - from.y(), to.x() - from.x());
    const QPointF left = to - QPointF(qCos(angle - 0.4) * 11, qSin(angle - 0.4) * 11);
    const QPointF right = to - QPointF(qCos(angle + 0.4) * 11, qSin(angle + 0.4) * 11);
    // A fresh solid pen, since a dashed one would break up the outline of the head.
    p.setPen(QPen(colour, 2));
    p.setBrush(colour);
    p.drawPolygon(QPolygonF({to, left, right}));
}

// Sets its own pen and font because the drawing helpers leave theirs on the painter. A line break
// in the text is kept, and longer lines wrap within the area.
void caption(QPainter& p, const QRectF& area, const QString& text)
{
    p.setPen(inkColour);
    setFont(p, 13);
    p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, text);
}

// Files on the left, tags on the right, a line for every tag a file carries.
QImage taggingFilesConcept()
{
    QImage image = canvas(520, 300);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QList<QPair<QString, QPointF>> files = {{QStringLiteral("Beach.jpg"), {70, 60}},
                                                  {QStringLiteral("Report.pdf"), {70, 150}},
                                                  {QStringLiteral("Cat.png"), {70, 240}}};
    const QList<QPair<QString, QPointF>> tags = {{QStringLiteral("Holidays"), {400, 45}},
                                                 {QStringLiteral("Family"), {400, 105}},
                                                 {QStringLiteral("Work"), {400, 165}},
                                                 {QStringLiteral("Animals"), {400, 225}}};
    // Each pair is an index into files, then one into tags: {2, 3} joins Cat.png to Animals.
    // Reordering either list changes what the picture says.
    const QList<QPair<int, int>> links = {{0, 0}, {0, 1}, {1, 2}, {2, 1}, {2, 3}};
    p.setPen(QPen(QColor(90, 130, 200), 2));
    // The lines come first, so that sheets and tags lie on top of them. They start 8 pixels right
    // of the sheet and end 70 left of the tag's centre, whatever the width of the tag.
    for (const auto& link : links)
        p.drawLine(files[link.first].second + QPointF(30, 0), tags[link.second].second - QPointF(70, 0));
    for (const auto& file : files)
        drawFile(p, file.second, file.first);
    for (const auto& tag : tags)
        drawTag(p, tag.second, tag.first);
    caption(p, QRectF(150, 262, 360, 36), QStringLiteral("A file carries any number of tags;\na tag is shared by any number of files."));
    return image;
}

// A parent tag with two child tags; a file tagged with a child counts as having the parent.
QImage tagRelationshipsConcept()
{
    QImage image = canvas(520, 300);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The boxes are kept because the width of a tag follows from its text; the arrows and the
    // file's line are placed from their centres.
    const QRectF parent = drawTag(p, QPointF(150, 50), QStringLiteral("Animals"));
    const QRectF lions = drawTag(p, QPointF(80, 150), QStringLiteral("Lions"));
    const QRectF owls = drawTag(p, QPointF(230, 150), QStringLiteral("Owls"));
    // A tag is 30 high, so the arrow leaves from the parent's bottom edge, 15 below its centre,
    // and stops one pixel above the child.
    drawArrow(p, parent.center() + QPointF(-20, 15), lions.center() - QPointF(0, 16), QColor(60, 150, 60));
    drawArrow(p, parent.center() + QPointF(20, 15), owls.center() - QPointF(0, 16), QColor(60, 150, 60));
    drawFile(p, QPointF(80, 232), QStringLiteral("Lion.jpg"));
    // drawFile leaves the ink pen set, so the link colour has to be chosen again. The line runs
    // from the top of the sheet, 232 - 28 = 204, to the bottom edge of Lions.
    p.setPen(QPen(QColor(90, 130, 200), 2));
    p.drawLine(QPointF(80, 204), lions.center() + QPointF(0, 15));
    // Dashed, to set the derived match apart from the solid arrows between parent and child.
    drawArrow(p, QPointF(110, 225), QPointF(380, 70), QColor(200, 110, 40), true);
    p.setPen(inkColour);
    setFont(p, 13);
    p.drawText(QRectF(300, 90, 210, 120), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Lion.jpg is tagged Lions only, yet it is also found under Animals, "
                              "because Lions is a child of Animals."));
    drawTag(p, QPointF(420, 50), QStringLiteral("Animals"), QColor(255, 240, 200));
    return image;
}

// A node path: each node adds its tag to the requirements of its parent.
QImage browsingNodeConcept()
{
    QImage image = canvas(560, 280);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    struct Step {
        QString tag;
        QString shows;
        bool inverted;
    };
    const QList<Step> steps = {{QStringLiteral("Holidays"), QStringLiteral("files tagged Holidays"), false},
                               {QStringLiteral("2026"), QStringLiteral("... and 2026"), false},
                               {QStringLiteral("Family"), QStringLiteral("... but not Family"), true}};
    for (int i = 0; i < steps.size(); ++i) {
        // Each step lies 40 to the right of and 80 below the one before: (90, 50), (130, 130),
        // (170, 210).
        const QPointF centre(90 + i * 40, 50 + i * 80);
        if (i > 0) {
            p.setPen(QPen(inkColour, 1.5));
            // Starts at the bottom edge of the box above, 16 below its centre, then goes down and
            // right to 2 pixels before this box. For the second step that is (96, 66) to (96, 130)
            // to (108, 130).
            p.drawLine(QPointF(centre.x() - 40 + 6, centre.y() - 80 + 16), QPointF(centre.x() - 34, centre.y()));
            p.drawLine(QPointF(centre.x() - 34, centre.y()), QPointF(centre.x() - 22, centre.y()));
        }
        // The box is not centred on the point: it reaches 20 to the left and 110 to the right, so
        // the connector arrives near its left end.
        const QRectF box(centre.x() - 20, centre.y() - 16, 130, 32);
        p.setPen(QPen(steps[i].inverted ? QColor(180, 60, 60) : inkColour, 1.5));
        p.setBrush(steps[i].inverted ? QColor(255, 220, 220) : nodeColour);
        p.drawRoundedRect(box, 6, 6);
        setFont(p, 14, true);
        p.setPen(inkColour);
        p.drawText(box, Qt::AlignCenter, (steps[i].inverted ? QStringLiteral("NOT ") : QString()) + steps[i].tag);
        setFont(p, 13);
        p.drawText(QRectF(box.right() + 30, box.top(), 260, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   steps[i].shows);
        drawArrow(p, QPointF(box.right() + 4, box.center().y()), QPointF(box.right() + 24, box.center().y()),
                  QColor(90, 130, 200));
    }
    // The last box ends at y 226, so the caption can start at 228. Another step would need a
    // taller canvas and a lower caption.
    caption(p, QRectF(20, 228, 520, 44),
            QStringLiteral("A node shows the files that have its own tag and the tags of all the nodes above it;\n"
                           "an inverted node excludes its tag instead."));
    return image;
}

// A key cap of the keyboard with its label.
QImage keyCap(const QString& label)
{
    // A single character gets a square cap of 44 and large type; a longer label such as Ctrl gets
    // 64 and smaller type. The width does not grow any further with the label.
    const int width = label.size() > 1 ? 64 : 44;
    QImage image(width, 44, QImage::Format_ARGB32);
    // Transparent rather than white, so the page shows through around the rounded corners.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, 44);
    gradient.setColorAt(0, QColor(250, 250, 250));
    gradient.setColorAt(1, QColor(205, 205, 210));
    p.setPen(QPen(QColor(120, 120, 130), 1.5));
    p.setBrush(gradient);
    // Inset by one pixel, so that the 1.5 pixel outline is not cut off at the image border.
    p.drawRoundedRect(QRectF(1, 1, width - 2, 42), 7, 7);
    p.setBrush(QColor(245, 245, 247));
    p.setPen(QPen(QColor(190, 190, 195), 1));
    // The upper face leaves 4 pixels free above but 9 below, which makes the darker end of the
    // gradient look like the front edge of the key.
    p.drawRoundedRect(QRectF(6, 4, width - 12, 31), 5, 5);
    p.setPen(inkColour);
    setFont(p, label.size() > 1 ? 15 : 20, true);
    p.drawText(QRectF(6, 4, width - 12, 31), Qt::AlignCenter, label);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, which picks its platform plugin when constructed.
    // With offscreen the tool runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application is built, because QGuiApplication takes the options it knows
    // out of argc and argv. Exit code 2 means wrong usage, 1 a picture that could not be written.
    if (argc != 2) {
        QTextStream(stderr) << "usage: tovik-drawhelp <folder>\n";
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    // Creates the folder itself along with missing parents. The result is not checked here: if it
    // fails, the saves below fail and are reported.
    folder.mkpath(QStringLiteral("."));
    // Building the list draws all the pictures, so this needs the application object for its
    // fonts. The .png suffix also selects the format in save().
    const QList<QPair<QString, QImage>> pictures = {
        {QStringLiteral("TaggingFilesConcept.png"), taggingFilesConcept()},
        {QStringLiteral("TagRelationshipsConcept.png"), tagRelationshipsConcept()},
        {QStringLiteral("BrowsingNodeConcept.png"), browsingNodeConcept()},
        {QStringLiteral("KeyCtrl.png"), keyCap(QStringLiteral("Ctrl"))},
        {QStringLiteral("KeyEqual.png"), keyCap(QStringLiteral("="))},
    };
    bool ok = true;
    // A failed picture does not end the loop; the others are still written and the failure shows
    // in the exit code.
    for (const auto& picture : pictures) {
        if (!picture.second.save(folder.absoluteFilePath(picture.first))) {
            QTextStream(stderr) << "could not write " << picture.first << "\n";
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
