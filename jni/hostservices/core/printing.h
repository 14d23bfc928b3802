// The printer's device-context operations that a printer job uses, one
// function per platform call. On Windows they are the common print dialog
// and GDI themselves; on Linux a layer of our own gives the same calls and
// results over CUPS (the printer), cairo (a PDF page as the device context)
// and fontconfig (the faces).
//
// Linux has no print dialog: printDialog() never shows anything, with
// PD_RETURNDEFAULT or without it; both give a device context for the default
// CUPS destination (lpoptions, LPDEST/PRINTER, or the server's default), and
// 0 when there is none. The device context draws one PDF per document, in
// device pixels at the printer's resolution (300 dpi and A4 when the printer
// does not say), origin at the top-left corner of the printable area; the
// document is submitted to the printer when it ends.
#pragma once
#include <cstddef>
#include <cstdint>

namespace printing {

// A device context or a font as the platform hands it out: a 32-bit value
// (HDC / HFONT on Windows, the address of our own object on Linux); 0 is none.
using Handle = uint32_t;

#pragma pack(push, 1)

// The print dialog's request record (PRINTDLGA, packed 32-bit form).
struct PrintRequest {
  uint32_t lStructSize;
  uint32_t hwndOwner;
  uint32_t hDevMode;
  uint32_t hDevNames;
  uint32_t hDC;
  uint32_t Flags;
  uint16_t nFromPage;
  uint16_t nToPage;
  uint16_t nMinPage;
  uint16_t nMaxPage;
  uint16_t nCopies;
  uint32_t hInstance;
  uint32_t lCustData;
  uint32_t lpfnPrintHook;
  uint32_t lpfnSetupHook;
  uint32_t lpPrintTemplateName;
  uint32_t lpSetupTemplateName;
  uint32_t hPrintTemplate;
  uint32_t hSetupTemplate;
};

// The document record (DOCINFOA).
struct DocInfo {
  uint32_t cbSize;
  uint32_t lpszDocName;
  uint32_t lpszOutput;
  uint32_t lpszDatatype;
  uint32_t fwType;
};

#pragma pack(pop)

static_assert(sizeof(PrintRequest) == 66, "PRINTDLGA is 66 bytes");
static_assert(offsetof(PrintRequest, hDevMode) == 8 && offsetof(PrintRequest, hDevNames) == 12);
static_assert(offsetof(PrintRequest, hDC) == 16 && offsetof(PrintRequest, Flags) == 20);
static_assert(offsetof(PrintRequest, nFromPage) == 24 && offsetof(PrintRequest, nCopies) == 32);
static_assert(offsetof(PrintRequest, hInstance) == 34 && offsetof(PrintRequest, hSetupTemplate) == 62);
static_assert(sizeof(DocInfo) == 20, "DOCINFOA is 20 bytes");
static_assert(offsetof(DocInfo, lpszDocName) == 4 && offsetof(DocInfo, fwType) == 16);

constexpr uint32_t kReturnDc = 0x100;       // PD_RETURNDC
constexpr uint32_t kReturnDefault = 0x400;  // PD_RETURNDEFAULT: no dialog, the default printer

// GetDeviceCaps indices.
constexpr int kHorzSize = 4;
constexpr int kVertSize = 6;
constexpr int kHorzRes = 8;
constexpr int kVertRes = 10;

// The attributes of CreateFontA, in its order.
struct FontRequest {
  int height;
  int width;
  int escapement;
  int orientation;
  int weight;
  uint32_t italic;
  uint32_t underline;
  uint32_t strikeOut;
  uint32_t charSet;
  uint32_t outPrecision;
  uint32_t clipPrecision;
  uint32_t quality;
  uint32_t pitchAndFamily;
  const char* face;
};

struct Extent {
  int32_t cx;
  int32_t cy;
};

// PrintDlgA on the request record (lStructSize and Flags set by the caller):
// non-zero when its hDC member holds a device context.
int printDialog(void* request);
// Frees what the dialog left in the record besides the device context
// (device-mode and device-names blocks).
void releaseDialogBlocks(void* request);

int startDoc(Handle dc, const void* docInfo);
int endDoc(Handle dc);
int startPage(Handle dc);
int endPage(Handle dc);
int moveTo(Handle dc, int x, int y);
int lineTo(Handle dc, int x, int y);
// The bytes as single-byte characters of the platform's ANSI code page.
int textOut(Handle dc, int x, int y, const char* bytes, int count);
Extent textExtent(Handle dc, const char* bytes, int count);
int deviceCaps(Handle dc, int index);
void deleteDc(Handle dc);

Handle createFont(const FontRequest& font);
void selectFont(Handle dc, Handle font);
void deleteFont(Handle font);

// lstrlenA: the bytes up to the terminating zero.
int byteCount(const char* bytes);

}  // namespace printing
