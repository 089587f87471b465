/*
 * Packs a short Latin-1 text into one 64-bit value and keeps other texts in a heap QString that
 * the object owns and deletes. The lowest bit tells the two apart, since a QString's address is
 * even and a packed value is odd.
 */
#include "files/shorttext.h"

namespace {
constexpr int inlineCapacity = 7;
}

ShortText::ShortText(const QString& text)
{
    if (text.isNull())
        return;
    const int length = text.size();
    bool fits = length <= inlineCapacity;
    // "AB" has length 2, so the low byte is 1 | 2 << 1 = 5; with 0x41 and 0x42 above it the value
    // becomes 0x424105.
    quint64 packed = 1 | quint64(length) << 1;
    for (int i = 0; fits && i < length; ++i) {
        const ushort c = text.at(i).unicode();
        if (c > 0xFF)
            fits = false;
        else
            packed |= quint64(c) << (8 * (i + 1));
    }
    static_assert(sizeof(quintptr) <= sizeof(quint64), "a pointer fits in the value");
    bits = fits ? packed : quint64(quintptr(new QString(text)));
}

ShortText::ShortText(const ShortText& other)
    : bits(other.bits == 0 || other.isInline() ? other.bits : quint64(quintptr(new QString(*other.heap()))))
{
}

ShortText& ShortText::operator=(const ShortText& other)
{
    if (this != &other) {
        // The copy is made before the old text is released, so a failed allocation leaves this
        // object unchanged.
        ShortText copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ShortText& ShortText::operator=(ShortText&& other) noexcept
{
    if (this != &other) {
        if (bits != 0 && !isInline())
            delete heap();
        bits = other.bits;
        other.bits = 0;
    }
    return *this;
}

ShortText::~ShortText()
{
    if (bits != 0 && !isInline())
        delete heap();
}

QString ShortText::toString() const
{
    if (bits == 0)
        return QString();
    if (!isInline())
        return *heap();
    const int length = int((bits >> 1) & 7);
    if (length == 0)
        return QString(QLatin1String(""));
    char text[inlineCapacity];
    for (int i = 0; i < length; ++i)
        text[i] = char((bits >> (8 * (i + 1))) & 0xFF);
    return QString::fromLatin1(text, length);
}

bool ShortText::isEmpty() const
{
    if (bits == 0)
        return true;
    if (isInline())
        return ((bits >> 1) & 7) == 0;
    return heap()->isEmpty();
}
