#pragma once

#include <QString>

// A text that is usually a few Latin-1 characters (a file's id code), kept in eight bytes:
// up to seven such characters inside the value itself, any other text in a string of its own.
// Null and empty texts stay apart, as in QString.
class ShortText
{
public:
    ShortText() = default;
    ShortText(const QString& text);
    ShortText(const ShortText& other);
    ShortText(ShortText&& other) noexcept : bits(other.bits) { other.bits = 0; }
    ShortText& operator=(const ShortText& other);
    ShortText& operator=(ShortText&& other) noexcept;
    ~ShortText();

    QString toString() const;
    operator QString() const { return toString(); }
    bool isNull() const { return bits == 0; }
    bool isEmpty() const;

    friend bool operator==(const ShortText& a, const ShortText& b) { return a.toString() == b.toString(); }
    friend bool operator!=(const ShortText& a, const ShortText& b) { return !(a == b); }
    friend bool operator==(const ShortText& a, const QString& b) { return a.toString() == b; }
    friend bool operator==(const QString& a, const ShortText& b) { return a == b.toString(); }
    friend bool operator!=(const ShortText& a, const QString& b) { return !(a == b); }
    friend bool operator!=(const QString& a, const ShortText& b) { return !(a == b); }

private:
    // 0: a null text. Lowest bit set: the length in bits 1..3 and the characters in bytes
    // 1..7. Otherwise: a QString* of the text.
    quint64 bits = 0;

    const QString* heap() const { return reinterpret_cast<const QString*>(quintptr(bits)); }
    bool isInline() const { return bits & 1; }
};
