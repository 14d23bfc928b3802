// File names are UTF-8 inside our code on every system. Windows' own
// functions take them as UTF-16 (the *W functions); the *A functions would
// read the bytes in the ANSI code page and turn a name into another one
// ("Ω.csv" into "O.csv", a fullwidth solidus into a path separator).
#pragma once
#include <filesystem>
#include <string>

namespace rbf {

// A filesystem path of a UTF-8 name, and the UTF-8 name of a path: a path
// made from a plain string, or its string(), would use the ANSI code page
// on Windows.
inline std::filesystem::path fsPath(const std::string& utf8) { return std::filesystem::u8path(utf8); }
inline std::string utf8Name(const std::filesystem::path& path) { return path.u8string(); }

}  // namespace rbf

namespace rbf {

// UTF-16 of a name in the Java VM's modified UTF-8 (GetStringUTFChars): the
// UTF-8 of the basic plane, with a character beyond it as its two surrogates
// of three bytes each (and plain four-byte UTF-8 too, from native callers).
// False for bytes that are neither, and for U+0000 (which the VM writes as
// C0 80): no file name holds it.
inline bool utf16OfModifiedUtf8(const char* text, std::u16string& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  auto continuation = [&](int i) { return (p[i] & 0xC0) == 0x80; };
  while (*p) {
    char32_t c;
    int n;
    if (p[0] < 0x80) {
      c = p[0], n = 1;
    } else if ((p[0] & 0xE0) == 0xC0 && continuation(1)) {
      c = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu), n = 2;
      if (c < 0x80) return false;
    } else if ((p[0] & 0xF0) == 0xE0 && continuation(1) && continuation(2)) {
      c = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu), n = 3;
      if (c < 0x800) return false;
    } else if ((p[0] & 0xF8) == 0xF0 && continuation(1) && continuation(2) && continuation(3)) {
      c = (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu), n = 4;
      if (c < 0x10000 || c > 0x10FFFF) return false;
    } else {
      return false;
    }
    p += n;
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  // Surrogates must come as pairs, a high one then a low one.
  for (size_t i = 0; i < out.size(); ++i) {
    const bool high = out[i] >= 0xD800 && out[i] < 0xDC00, low = out[i] >= 0xDC00 && out[i] < 0xE000;
    if (low) return false;
    if (high && !(i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] < 0xE000)) return false;
    if (high) ++i;
  }
  return true;
}

}  // namespace rbf

#ifdef _WIN32
#include <windows.h>

namespace rbf {

// UTF-16 of a (modified) UTF-8 name; bytes that are neither give an empty
// name, which no file has.
inline std::wstring widePath(const char* utf8) {
  std::u16string utf16;
  if (!utf16OfModifiedUtf8(utf8, utf16)) return std::wstring();
  return std::wstring(utf16.begin(), utf16.end());
}

// Earlier versions opened files by the *A functions, so a file they made
// under a name outside ASCII carries that name as the ANSI code page read
// its bytes. Opening an existing file tries that name when the UTF-8 one is
// not there (see openExisting below).
inline bool hasAnsiReading(const char* name) {
  for (const char* c = name; *c; ++c)
    if (static_cast<unsigned char>(*c) >= 0x80) return true;
  return false;
}

// Opens an existing file by its UTF-8 name, else by the name earlier
// versions gave it: `open` takes a wide name, `openAnsi` the bytes;
// both give `failed` when they fail.
template <class Handle, class Open, class OpenAnsi>
Handle openExisting(const char* name, Handle failed, Open open, OpenAnsi openAnsi) {
  Handle h = open(widePath(name).c_str());
  if (h != failed || !hasAnsiReading(name)) return h;
  const DWORD e = GetLastError();
  if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND && e != ERROR_INVALID_NAME) return h;
  h = openAnsi(name);
  if (h == failed) SetLastError(e);  // the reason the UTF-8 name gave
  return h;
}

// UTF-8 of UTF-16 text (unpaired surrogates become U+FFFD).
inline std::string utf8Of(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], n, nullptr, nullptr);
  utf8.resize(static_cast<size_t>(n - 1));
  return utf8;
}

}  // namespace rbf
#endif
