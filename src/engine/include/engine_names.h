// Entry names are stored as 8-bit text in the writer's code page, CP949 for nearly every ALZ
// archive. quill shows, matches and writes them as UTF-8. A byte that doesn't convert must
// neither vanish nor break the terminal, so it shows as the four characters \xNN; so do
// control characters, which a hostile name could use to rewrite what the terminal shows: C0,
// DEL and C1 (U+0080..U+009F, and a lone byte 0x80..0x9F of a raw name, which a terminal may
// read as one: 0x9B is CSI).
// ALZ archives are written on Windows, where '\' separates folders: it becomes '/' here, before
// any escape is added, so everything after this sees one separator.
#pragma once

#ifndef _WIN32
#include <iconv.h>
#endif

#include <cstddef>
#include <string>

// Length of the UTF-8 sequence starting at text[i], or 0 when it isn't a well-formed one.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i);
std::size_t Utf8SequenceLength(const char* text, std::size_t size, std::size_t i);

#ifdef _WIN32
// Windows has no iconv: charsets are its code pages. "CP949", "windows-1252", "UTF-8", a few
// common names ("EUC-KR", "SHIFT_JIS", "GBK", "BIG5", "ISO-8859-1", ...) and any "CPnnn" the
// system has; 0 for a name it doesn't know. "raw" is no code page.
unsigned CodePageOf(const std::string& charset);
#endif

class NameConverter {
  public:
    NameConverter() = default;
    ~NameConverter();
    NameConverter(const NameConverter&) = delete;
    NameConverter& operator=(const NameConverter&) = delete;

    // charset is an iconv name, or "raw" for no conversion: the bytes as stored, with only the
    // controls escaped (C0, DEL and the bytes 0x80..0x9F). False when iconv doesn't know it.
    bool Open(const std::string& charset);

    std::string Convert(const char* name) const;
    // The `length` bytes at `name`, NULs among them (shown as \x00 like any control character).
    std::string Convert(const char* name, std::size_t length) const;
    // The same into *out, replacing what it held in the memory it already has: converting a
    // hundred thousand names in a row then allocates for none of the ASCII ones.
    void ConvertInto(const char* name, std::size_t length, std::string* out) const;

  private:
    std::string ConvertCharset(const char* name, std::size_t length) const;
    // Whether the charset reads every byte below 0x80 as that ASCII character, alone and in a
    // row: then a name of such bytes needs no conversion, which most names are.
    bool KeepsAscii() const;

    bool keepsAscii_ = false;
#ifdef _WIN32
    unsigned codePage_ = 0;  // 0: raw
#else
    iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
#endif
};

// The charset names are read in when the caller names none. Archives written on Windows store
// CP949; some writers elsewhere store UTF-8, which CP949 turns into noise. A set of names that
// is all valid UTF-8 and goes beyond ASCII is almost never CP949 (a CP949 lead byte is seldom
// followed by exactly the continuation bytes UTF-8 wants, name after name), so such a set is
// read as UTF-8; anything else, plain ASCII included, as CP949, which reads ASCII the same.
class NameCharsetGuess {
  public:
    void Add(const char* name);
    // "UTF-8" or "CP949".
    const char* Charset() const { return allUtf8_ && beyondAscii_ ? "UTF-8" : "CP949"; }

  private:
    bool allUtf8_ = true;
    bool beyondAscii_ = false;
};

// `utf8` in `charset` (an iconv name, or a Windows code page by CodePageOf), into *out. False
// when the charset is unknown or cannot hold every character; "raw" never converts. For
// passwords, whose bytes the cipher takes as the writer's code page gave them.
// Where the system cannot write CP949 (musl's iconv), CP949 is written from the names' own
// decoder, with the same bytes.
bool ConvertFromUtf8(const std::string& charset, const std::string& utf8, std::string* out);

// Zeroes what `text` holds, in a way the compiler keeps, and empties it: for passwords.
void WipeText(std::string* text);
