// Entry names are stored as 8-bit text in the writer's code page, CP949 for nearly every ALZ
// archive. quill shows, matches and writes them as UTF-8. A byte that doesn't convert must
// neither vanish nor break the terminal, so it shows as the four characters \xNN; so do
// control characters, which a hostile name could use to rewrite what the terminal shows.
// ALZ archives are written on Windows, where '\' separates folders: it becomes '/' here, before
// any escape is added, so everything after this sees one separator.
#pragma once

#include <iconv.h>

#include <string>

class NameConverter {
  public:
    NameConverter() = default;
    ~NameConverter();
    NameConverter(const NameConverter&) = delete;
    NameConverter& operator=(const NameConverter&) = delete;

    // charset is an iconv name, or "raw" for no conversion. False when iconv doesn't know it.
    bool Open(const std::string& charset);

    std::string Convert(const char* name) const;

  private:
    iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
};
