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

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace rbf {

// UTF-16 of a UTF-8 name; bytes that are no UTF-8 give an empty name, which
// no file has.
inline std::wstring widePath(const char* utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &wide[0], n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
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
