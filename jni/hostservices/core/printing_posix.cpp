// Our own device context on Linux: the default CUPS destination as the
// printer, one cairo PDF surface per document in the printer's device
// pixels, fontconfig for the faces, and the finished PDF submitted to CUPS.
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>

#include "address32.h"
#include "le.h"
#include "printing.h"

namespace printing {
namespace {

// The face names of Windows whose fontconfig match is no roman face (Times
// Roman matches a sans face), mapped to the face Windows and Wine print them in.
struct FaceAlias {
  const char* name;
  const char* face;
};
constexpr FaceAlias kFaceAliases[] = {
    {"Times Roman", "Liberation Serif"},
    {"Times New Roman", "Liberation Serif"},
    {"Times", "Liberation Serif"},
};
constexpr uint32_t kFamilyRoman = 0x10;  // FF_ROMAN
constexpr uint32_t kFamilyMask = 0xF0;

constexpr double kPointsPerInch = 72.0;
constexpr double kMmPerInch = 25.4;

// Windows' ANSI code page 1252 for the bytes 0x80..0x9F; the others are Latin-1.
constexpr uint16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Each byte as one character of code page 1252, in UTF-8 for cairo.
std::string ansiToUtf8(const char* bytes, int count) {
  std::string out;
  out.reserve(static_cast<size_t>(count) * 2);
  for (int i = 0; i < count; ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    const uint32_t c = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : b;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string trimmed(const std::string& s) {
  const size_t from = s.find_first_not_of(" \t\r\n");
  return from == std::string::npos ? std::string() : s.substr(from, s.find_last_not_of(" \t\r\n") - from + 1);
}

// A logical font: the face fontconfig chose and the requested height.
struct Font {
  cairo_font_face_t* face;
  int height;
};

// The printable area of the default page, as the printer's PPD gives it in
// whole points, and the resolution.
struct Geometry {
  double dpi = 300;
  double pageWidth = 595, pageHeight = 842;  // points
  double left = 0, top = 0;                  // printable area's corner, points
  double width = 595, height = 842;          // printable area, points
  int pixels(double points) const { return static_cast<int>(std::floor(points * dpi / kPointsPerInch + 1e-6)); }
  int millimetres(int pixels) const { return static_cast<int>(std::floor(pixels * kMmPerInch / dpi + 1e-6)); }
};

struct Device {
  std::string destination;
  std::string instance;
  Geometry geometry;
  Font* defaultFont = nullptr;
  cairo_scaled_font_t* scaled = nullptr;  // the selected font; it keeps its face alive
  cairo_surface_t* document = nullptr;
  std::string documentPath;
  // Made with each document, dropped with it: the record's name, else the
  // document's first text (jobTitle).
  std::unique_ptr<std::string> documentName;
  cairo_t* page = nullptr;
  double x = 0, y = 0;            // current position
  std::atomic<bool> busy{false};  // a call is using the device (LockedDevice)
};

Device* deviceOf(Handle dc) { return address32::as<Device*>(dc); }

// One call at a time on a device: Java threads may share a job, and a cairo
// context is not to be used by two threads at once. A flag, not a mutex:
// only threads sharing one job ever wait on it, and it keeps the device
// record small.
class LockedDevice {
 public:
  explicit LockedDevice(Handle dc) : device_(*deviceOf(dc)) {
    while (device_.busy.exchange(true, std::memory_order_acquire))
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  ~LockedDevice() { device_.busy.store(false, std::memory_order_release); }
  LockedDevice(const LockedDevice&) = delete;
  LockedDevice& operator=(const LockedDevice&) = delete;
  Device& device() const { return device_; }

 private:
  Device& device_;
};
Font* fontOf(Handle f) { return address32::as<Font*>(f); }
template <class T>
Handle handleOf(T* p) {
  return address32::of(p);
}

double hundredthsMmToPoints(int v) { return std::round(v * kPointsPerInch / (kMmPerInch * 100)); }

// Resolution and default media of the destination; the defaults where it says nothing.
Geometry geometryOf(cups_dest_t* dest) {
  Geometry g;
  cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
  if (!info) return g;
  if (ipp_attribute_t* res = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "printer-resolution")) {
    ipp_res_t units;
    int yres = 0;
    const int xres = ippGetResolution(res, 0, &yres, &units);
    if (xres > 0) g.dpi = units == IPP_RES_PER_CM ? xres * 2.54 : xres;
  }
  // The printer's default media by name: cupsGetDestMediaDefault falls back to
  // US Letter where the printer's default is A4.
  const char* media = cupsGetOption("media", dest->num_options, dest->options);
  if (!media) {
    ipp_attribute_t* m = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "media");
    media = m ? ippGetString(m, 0, nullptr) : nullptr;
  }
  cups_size_t size;
  if (media && cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, dest, info, media, 0, &size) && size.width > 0 &&
      size.length > 0) {
    g.pageWidth = hundredthsMmToPoints(size.width);
    g.pageHeight = hundredthsMmToPoints(size.length);
    g.left = hundredthsMmToPoints(size.left);
    g.top = hundredthsMmToPoints(size.top);
    g.width = g.pageWidth - g.left - hundredthsMmToPoints(size.right);
    g.height = g.pageHeight - g.top - hundredthsMmToPoints(size.bottom);
  }
  cupsFreeDestInfo(info);
  return g;
}

// The face of the request: the alias of its name, the name itself, then the
// generic family; weight and slant as asked.
cairo_font_face_t* matchFace(const FontRequest& r) {
  FcPattern* pattern = FcPatternCreate();
  const char* face = r.face ? r.face : "";
  for (const FaceAlias& a : kFaceAliases)
    if (strcasecmp(a.name, face) == 0) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(a.face));
  if (*face) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face));
  const bool roman = (r.pitchAndFamily & kFamilyMask) == kFamilyRoman;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(roman ? "serif" : "sans-serif"));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(r.weight > 0 ? r.weight : 400));
  FcPatternAddInteger(pattern, FC_SLANT, r.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return nullptr;
  cairo_font_face_t* ff = cairo_ft_font_face_create_for_pattern(match);
  FcPatternDestroy(match);
  if (cairo_font_face_status(ff) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(ff);
    return nullptr;
  }
  return ff;
}

// Unhinted metrics, so that a string measures the same wherever it is drawn.
cairo_font_options_t* fontOptions() {
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  return o;
}

cairo_scaled_font_t* scaledFont(cairo_font_face_t* face, double em, const Geometry& g) {
  cairo_matrix_t size, ctm;
  cairo_matrix_init_scale(&size, em, em);
  cairo_matrix_init_scale(&ctm, kPointsPerInch / g.dpi, kPointsPerInch / g.dpi);
  cairo_font_options_t* options = fontOptions();
  cairo_scaled_font_t* sf = cairo_scaled_font_create(face, &size, &ctm, options);
  cairo_font_options_destroy(options);
  return sf;
}

// The em size of a font height in pixels: negative, the character height;
// positive, the cell height (ascent and descent); 0, twelve points.
double emOf(const Font& f, const Geometry& g) {
  if (f.height < 0) return -static_cast<double>(f.height);
  if (f.height == 0) return 12 * g.dpi / kPointsPerInch;
  cairo_scaled_font_t* unit = scaledFont(f.face, 1, g);
  cairo_font_extents_t e;
  cairo_scaled_font_extents(unit, &e);
  cairo_scaled_font_destroy(unit);
  const double cell = e.ascent + e.descent;
  return cell > 0 ? f.height / cell : f.height;
}

void realize(Device& d, const Font* f) {
  if (d.scaled) cairo_scaled_font_destroy(d.scaled);
  d.scaled = scaledFont(f->face, emOf(*f, d.geometry), d.geometry);
  if (d.page) cairo_set_scaled_font(d.page, d.scaled);
}

// Whole pixels, the nearest int32 for what lies beyond (no wrap to negative).
int32_t wholePixels(double v) {
  if (!(v > INT32_MIN)) return v == v ? INT32_MIN : 0;
  if (!(v < INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(std::lround(v));
}

// Ascent and descent as whole pixels, as the text metrics of a device give them.
int ascentOf(const Device& d) {
  cairo_font_extents_t e;
  cairo_scaled_font_extents(d.scaled, &e);
  return wholePixels(e.ascent);
}
int cellHeightOf(const Device& d) {
  cairo_font_extents_t e;
  cairo_scaled_font_extents(d.scaled, &e);
  return wholePixels(std::round(e.ascent) + std::round(e.descent));
}

Font* newFont(const FontRequest& r) {
  cairo_font_face_t* face = matchFace(r);
  if (!face) return nullptr;
  try {
    return new Font{face, r.height};
  } catch (...) {  // std::bad_alloc: the face goes back before the caller hears of it
    cairo_font_face_destroy(face);
    throw;
  }
}

void destroyFont(Font* f) {
  if (!f) return;
  cairo_font_face_destroy(f->face);
  delete f;
}

Device* openDefaultPrinter() {
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (!dest) return nullptr;
  // Both go back on every return, and when a step throws (std::bad_alloc).
  const std::unique_ptr<cups_dest_t, void (*)(cups_dest_t*)> destination(dest, [](cups_dest_t* p) {
    cupsFreeDests(1, p);
  });
  auto d = std::make_unique<Device>();
  d->destination = dest->name;
  if (dest->instance) d->instance = dest->instance;
  d->geometry = geometryOf(dest);
  // A fresh device context writes in the roman face at twelve points.
  FontRequest initial{0, 0, 0, 0, 400, 0, 0, 0, 0, 4, 0, 0, kFamilyRoman, "Times Roman"};
  d->defaultFont = newFont(initial);
  if (!d->defaultFont) return nullptr;
  realize(*d, d->defaultFont);
  return d.release();
}

void closePage(Device& d, bool show) {
  if (!d.page) return;
  if (show) cairo_show_page(d.page);
  cairo_destroy(d.page);
  d.page = nullptr;
}

void discardDocument(Device& d) {
  closePage(d, false);
  if (d.document) {
    cairo_surface_finish(d.document);
    cairo_surface_destroy(d.document);
    d.document = nullptr;
  }
  if (!d.documentPath.empty()) {
    unlink(d.documentPath.c_str());
    d.documentPath.clear();
  }
  d.documentName.reset();
}

// The name in the document record (lpszDocName), in UTF-8; empty when it has none.
std::string recordedName(const void* docInfo) {
  const auto* name = address32::as<const char*>(LE_GET(docInfo, DocInfo, lpszDocName));
  return name ? ansiToUtf8(name, byteCount(name)) : std::string();
}

// The title of the job and of its PDF: the record's document name, as the
// spooler of Windows shows it; a document without one (PrinterJob's) is
// named by the first text it draws, its heading, rather than by the file
// that carries it to CUPS.
constexpr size_t kMaxTitleBytes = 255;  // an IPP name
std::string jobTitle(const Device& d) {
  std::string title = d.documentName && !d.documentName->empty() ? *d.documentName : "Untitled";
  if (title.size() > kMaxTitleBytes) {
    size_t end = kMaxTitleBytes;
    while (end > 0 && (static_cast<uint8_t>(title[end]) & 0xC0) == 0x80) --end;  // not inside a character
    title.resize(end);
  }
  return title;
}

// The finished PDF at path as one job titled title on the device's
// destination, its document named as the job is: the job's id, 0 when it
// could not be sent.
int submitPdf(const Device& d, const std::string& path, const std::string& title) {
  const char* dest = d.destination.c_str();
  const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, dest, title.c_str(), 0, nullptr);
  if (job <= 0) return 0;
  bool sent = cupsStartDocument(CUPS_HTTP_DEFAULT, dest, job, title.c_str(), CUPS_FORMAT_PDF, 1) ==
              HTTP_STATUS_CONTINUE;
  if (FILE* f = sent ? std::fopen(path.c_str(), "rb") : nullptr) {
    char chunk[16384];
    for (size_t n; sent && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
      sent = cupsWriteRequestData(CUPS_HTTP_DEFAULT, chunk, n) == HTTP_STATUS_CONTINUE;
    sent = sent && !std::ferror(f);
    std::fclose(f);
  } else {
    sent = false;
  }
  // Finished in any case, so the connection is free for the next request.
  sent = cupsFinishDocument(CUPS_HTTP_DEFAULT, dest) == IPP_STATUS_OK && sent;
  if (!sent) cupsCancelJob2(CUPS_HTTP_DEFAULT, dest, job, 1);
  return sent ? job : 0;
}

std::string temporaryPdf() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/vostrel-print-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return {};
  close(fd);
  return path;
}

}  // namespace

int printDialog(void* request) {
  Device* d = openDefaultPrinter();
  if (!d) return 0;
  LE_SET(request, PrintRequest, hDC, handleOf(d));
  return 1;
}

void releaseDialogBlocks(void*) {}  // the layer hands out no device-mode or device-names blocks

int startDoc(Handle dc, const void* docInfo) {
  const LockedDevice locked(dc);
  Device& d = locked.device();
  if (d.document) return 0;
  d.documentName = std::make_unique<std::string>(recordedName(docInfo));
  d.documentPath = temporaryPdf();
  if (d.documentPath.empty()) return 0;
  d.document = cairo_pdf_surface_create(d.documentPath.c_str(), d.geometry.pageWidth, d.geometry.pageHeight);
  if (cairo_surface_status(d.document) != CAIRO_STATUS_SUCCESS) {
    discardDocument(d);
    return 0;
  }
  return 1;
}

int startPage(Handle dc) {
  const LockedDevice locked(dc);
  Device& d = locked.device();
  if (!d.document || d.page) return 0;
  d.page = cairo_create(d.document);
  const Geometry& g = d.geometry;
  cairo_translate(d.page, g.left, g.top);
  cairo_scale(d.page, kPointsPerInch / g.dpi, kPointsPerInch / g.dpi);
  cairo_set_source_rgb(d.page, 0, 0, 0);
  cairo_set_line_width(d.page, 1);
  cairo_set_scaled_font(d.page, d.scaled);
  if (cairo_status(d.page) != CAIRO_STATUS_SUCCESS) {
    closePage(d, false);
    return 0;
  }
  return 1;
}

int endPage(Handle dc) {
  const LockedDevice locked(dc);
  Device& d = locked.device();
  if (!d.page) return 0;
  closePage(d, true);
  return 1;
}

int endDoc(Handle dc) {
  const LockedDevice locked(dc);
  Device& d = locked.device();
  if (!d.document) return 0;
  // Made before anything changes: an end that fails to make it (std::bad_alloc)
  // leaves the document open for another.
  const std::string title = jobTitle(d);
  closePage(d, true);
  cairo_pdf_surface_set_metadata(d.document, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_surface_finish(d.document);
  const bool written = cairo_surface_status(d.document) == CAIRO_STATUS_SUCCESS;
  const int job = written ? submitPdf(d, d.documentPath, title) : 0;
  discardDocument(d);
  return job > 0 ? 1 : 0;
}

int moveTo(Handle dc, int x, int y) {
  const LockedDevice locked(dc);
  Device& d = locked.device();
  d.x = x;
  d.y = y;
  return 1;
}

// A one-pixel line through the pixel centres, as the default pen draws.
int lineTo(Handle dc, int x, int y) {
  const LockedDevice locked(dc);
  Device& d = locked.device();
  if (d.page) {
    cairo_move_to(d.page, d.x + 0.5, d.y + 0.5);
    cairo_line_to(d.page, x + 0.5, y + 0.5);
    cairo_stroke(d.page);
  }
  d.x = x;
  d.y = y;
  return 1;
}

// At (x, y) the top-left corner of the text cell; cairo draws from the baseline.
int textOut(Handle dc, int x, int y, const char* bytes, int count) {
  const LockedDevice locked(dc);
  Device& d = locked.device();
  if (!d.page) return 0;
  const std::string text = ansiToUtf8(bytes, count);
  if (d.documentName && d.documentName->empty()) *d.documentName = trimmed(text);
  cairo_move_to(d.page, x, y + ascentOf(d));
  cairo_show_text(d.page, text.c_str());
  return 1;
}

Extent textExtent(Handle dc, const char* bytes, int count) {
  const LockedDevice locked(dc);
  Device& d = locked.device();
  const std::string text = ansiToUtf8(bytes, count);
  cairo_text_extents_t e;
  cairo_scaled_font_text_extents(d.scaled, text.c_str(), &e);
  return {wholePixels(e.x_advance), cellHeightOf(d)};
}

int deviceCaps(Handle dc, int index) {
  const Geometry& g = deviceOf(dc)->geometry;
  switch (index) {
    case kHorzRes:
      return g.pixels(g.width);
    case kVertRes:
      return g.pixels(g.height);
    case kHorzSize:
      return g.millimetres(g.pixels(g.width));
    case kVertSize:
      return g.millimetres(g.pixels(g.height));
    default:
      return 0;
  }
}

void deleteDc(Handle dc) {
  Device* d = deviceOf(dc);
  discardDocument(*d);
  if (d->scaled) cairo_scaled_font_destroy(d->scaled);
  destroyFont(d->defaultFont);
  delete d;
}

Handle createFont(const FontRequest& font) { return handleOf(newFont(font)); }

void selectFont(Handle dc, Handle font) {
  if (font != 0) realize(LockedDevice(dc).device(), fontOf(font));
}

void deleteFont(Handle font) { destroyFont(fontOf(font)); }

int byteCount(const char* bytes) { return static_cast<int>(std::strlen(bytes)); }

}  // namespace printing
