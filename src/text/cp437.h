// Code page 437: the character each byte shows, and the way back from Unicode.
#pragma once
#include <string>

// The character each byte shows on a PC text screen (0x01-0x1F and 0x7F as
// their pictures, 0x00 as a blank).
extern const char32_t kCp437Glyph[256];

// Further code points that input reads back as a byte.
struct Cp437Alternative {
    char32_t codePoint;
    unsigned char byte;
};
extern const Cp437Alternative kCp437Alternatives[];
extern const int kCp437AlternativeCount;

// True for the bytes whose character is a letter or a decimal digit: the
// words of the line editor's word moves.
extern const bool kCp437LetterOrDigit[256];

// The byte showing this code point, or -1 when code page 437 has none.
// Where two bytes show the same character the one from 0x20 up is given.
int Cp437FromCodePoint(char32_t codePoint);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t codePoint);
