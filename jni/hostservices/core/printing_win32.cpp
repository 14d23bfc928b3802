// The common print dialog and GDI, called exactly as the job needs them.
#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "address32.h"
#include "le.h"
#include "printing.h"

namespace printing {
namespace {

static_assert(sizeof(PRINTDLGA) == sizeof(PrintRequest), "packed 32-bit PRINTDLGA");
static_assert(offsetof(PRINTDLGA, hDevMode) == offsetof(PrintRequest, hDevMode));
static_assert(offsetof(PRINTDLGA, hDevNames) == offsetof(PrintRequest, hDevNames));
static_assert(offsetof(PRINTDLGA, hDC) == offsetof(PrintRequest, hDC));
static_assert(offsetof(PRINTDLGA, Flags) == offsetof(PrintRequest, Flags));
static_assert(offsetof(PRINTDLGA, nCopies) == offsetof(PrintRequest, nCopies));
static_assert(offsetof(PRINTDLGA, hSetupTemplate) == offsetof(PrintRequest, hSetupTemplate));
static_assert(sizeof(DOCINFOA) == sizeof(DocInfo));
static_assert(offsetof(DOCINFOA, lpszDocName) == offsetof(DocInfo, lpszDocName));
static_assert(offsetof(DOCINFOA, fwType) == offsetof(DocInfo, fwType));
static_assert(sizeof(HDC) == sizeof(Handle) && sizeof(HFONT) == sizeof(Handle));
static_assert(PD_RETURNDC == kReturnDc && PD_RETURNDEFAULT == kReturnDefault);
static_assert(HORZSIZE == kHorzSize && VERTSIZE == kVertSize && HORZRES == kHorzRes && VERTRES == kVertRes);

template <class H>
H from(Handle h) {
  return address32::as<H>(h);
}
template <class H>
Handle to(H h) {
  return address32::of(h);
}

HDC dcOf(Handle dc) { return from<HDC>(dc); }

void freeGlobal(void* request, size_t offset) {
  if (const uint32_t block = le::load<uint32_t>(static_cast<uint8_t*>(request) + offset))
    GlobalFree(from<HGLOBAL>(block));
}

}  // namespace

int printDialog(void* request) { return PrintDlgA(static_cast<PRINTDLGA*>(request)); }

void releaseDialogBlocks(void* request) {
  freeGlobal(request, offsetof(PrintRequest, hDevMode));
  freeGlobal(request, offsetof(PrintRequest, hDevNames));
}

int startDoc(Handle dc, const void* docInfo) { return StartDocA(dcOf(dc), static_cast<const DOCINFOA*>(docInfo)); }
int endDoc(Handle dc) { return EndDoc(dcOf(dc)); }
int startPage(Handle dc) { return StartPage(dcOf(dc)); }
int endPage(Handle dc) { return EndPage(dcOf(dc)); }
int moveTo(Handle dc, int x, int y) { return MoveToEx(dcOf(dc), x, y, nullptr); }
int lineTo(Handle dc, int x, int y) { return LineTo(dcOf(dc), x, y); }

int textOut(Handle dc, int x, int y, const char* bytes, int count) { return TextOutA(dcOf(dc), x, y, bytes, count); }

// GDI's extent wraps past the int range; no piece of at most `piece` bytes
// can reach it (tmMaxCharWidth bounds every byte's advance), so a text that
// could is measured piece by piece, summed in 64 bits and held at the
// widest int.
Extent textExtent(Handle dc, const char* bytes, int count) {
  TEXTMETRICA metrics{};
  const int64_t widest = GetTextMetricsA(dcOf(dc), &metrics) && metrics.tmMaxCharWidth > 0 ? metrics.tmMaxCharWidth : 1;
  const int piece = static_cast<int>(std::max<int64_t>(1, INT32_MAX / widest));
  SIZE size{0, 0};  // its height is the font's, the same for every piece
  GetTextExtentPoint32A(dcOf(dc), bytes, std::min(count, piece), &size);
  int64_t width = size.cx;
  for (int64_t at = piece; at < count; at += piece) {
    SIZE part{0, 0};
    GetTextExtentPoint32A(dcOf(dc), bytes + at, static_cast<int>(std::min<int64_t>(piece, count - at)), &part);
    width += part.cx;
  }
  return {static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)), static_cast<int32_t>(size.cy)};
}

int deviceCaps(Handle dc, int index) { return GetDeviceCaps(dcOf(dc), index); }
void deleteDc(Handle dc) { DeleteDC(dcOf(dc)); }

Handle createFont(const FontRequest& f) {
  return to(CreateFontA(f.height, f.width, f.escapement, f.orientation, f.weight, f.italic, f.underline, f.strikeOut,
                        f.charSet, f.outPrecision, f.clipPrecision, f.quality, f.pitchAndFamily, f.face));
}

void selectFont(Handle dc, Handle font) { SelectObject(dcOf(dc), from<HFONT>(font)); }
void deleteFont(Handle font) { DeleteObject(from<HFONT>(font)); }

int byteCount(const char* bytes) { return lstrlenA(bytes); }

}  // namespace printing
