/*
 * Tests for and strips the character 0x22, the double quote; other text, empty included, is
 * Acceptable.
 */
#include "files/validator.h"

Validator::Validator(QObject* parent) : QValidator(parent) {}

QValidator::State Validator::validate(QString& input, int&) const
{
    return input.contains(QChar(0x22)) ? Invalid : Acceptable;
}

void Validator::fixup(QString& input) const
{
    input.remove(QChar(0x22));
}
