#include "printer_job.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "address32.h"
#include "le.h"
#include "live_set.h"

namespace printerjob {
namespace {

using printing::Handle;
using printing::PrintRequest;

constexpr size_t kFontCellSize = sizeof(Handle);
constexpr char kNoName[] = "";

// What this library has handed out and not yet released, by kind. Java may
// put anything into a job's fields; only a block of the right kind is used,
// only a font we made and have not deleted is selected or deleted.
enum class Kind { kRequest, kDocInfo, kSavedCell, kCurrentCell, kFont };
template <Kind K>
LiveSet& live() {
  static LiveSet set;
  return set;
}

// The request record whose hDC member would be at member (null for none).
void* requestAt(const void* member) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(member) - offsetof(PrintRequest, hDC);
  return member != nullptr ? reinterpret_cast<void*>(at) : nullptr;
}

Handle fontIn(const void* cell) { return le::load<Handle>(cell); }
void putFont(void* cell, Handle font) { le::store<Handle>(cell, font); }

void deleteFont(Handle font) {
  if (live<Kind::kFont>().remove(font)) printing::deleteFont(font);
}

// Deletes a font that has just left the cells unless a cell still holds it.
// The cells' font is the selected one, so a font held by neither is not selected.
void dropFont(Handle font, const void* savedCell, const void* currentCell) {
  if (font != 0 && font != fontIn(savedCell) && font != fontIn(currentCell)) deleteFont(font);
}

void* newFontCell(LiveSet& kind) {
  void* cell = std::malloc(kFontCellSize);
  if (cell) putFont(cell, 0);
  kind.adopt(cell, std::free);
  return cell;
}

void* newDocInfo() {
  void* docInfo = std::malloc(sizeof(printing::DocInfo));
  live<Kind::kDocInfo>().adopt(docInfo, std::free);
  return docInfo;
}

// Ends any document on the device context in the member, deletes it and
// clears the member, so nothing reaches the deleted context through it. A
// document that cannot be ended for want of memory is dropped, not the
// device with it: a release always completes.
void deleteDeviceIn(void* member) {
  if (const Handle dc = le::load<Handle>(member)) {
    try {
      printing::endDoc(dc);
    } catch (const std::bad_alloc&) {
    }
    printing::deleteDc(dc);
    le::store<Handle>(member, 0);
  }
}

// Frees the cell when it is a live cell of its kind, with its font.
void freeFontCell(void* cell, LiveSet& kind) {
  if (!kind.remove(cell)) return;
  deleteFont(fontIn(cell));
  std::free(cell);
}

// The font height of a size: 20 device pixels per size, as a character
// height (negative, as CreateFont takes it) for sizes above 0 and a cell
// height for sizes below; 0 leaves the choice to the device. Never more
// than the device's page is high, as no taller character can be drawn on
// it; taken in 64 bits, so no size wraps.
int fontHeightFor(Handle dc, int size) {
  const int64_t page = std::max(1, printing::deviceCaps(dc, printing::kVertRes));
  return static_cast<int>(std::clamp(-20 * int64_t{size}, -page, page));
}

}  // namespace

void create(bool showDialog, Creation& c) {
  c = Creation{{}, kFailed};
  // Freed here unless the dialog delivers a printer and the record is kept.
  std::unique_ptr<void, void (*)(void*)> request(std::malloc(sizeof(PrintRequest)), std::free);
  if (!request) return;
  std::memset(request.get(), 0, sizeof(PrintRequest));
  LE_SET(request.get(), PrintRequest, lStructSize, uint32_t{sizeof(PrintRequest)});
  LE_SET(request.get(), PrintRequest, Flags,
         showDialog ? printing::kReturnDc : printing::kReturnDc | printing::kReturnDefault);
  if (printing::printDialog(request.get()) == 0) {
    c.status = kNoPrinter;
    return;
  }
  void* const kept = request.release();
  live<Kind::kRequest>().adopt(kept, [](void* r) {
    deleteDeviceIn(LE_PTR(r, PrintRequest, hDC));
    printing::releaseDialogBlocks(r);
    std::free(r);
  });
  c.blocks.request = kept;
  c.blocks.deviceMember = LE_PTR(kept, PrintRequest, hDC);
  if (!(c.blocks.docInfo = newDocInfo())) return;
  if (!(c.blocks.savedFontCell = newFontCell(live<Kind::kSavedCell>()))) return;
  if (!(c.blocks.currentFontCell = newFontCell(live<Kind::kCurrentCell>()))) return;
  c.status = kReady;
}

DeviceUse::DeviceUse(const void* deviceMember)
    : request_(live<Kind::kRequest>().use(requestAt(deviceMember))),
      dc_(request_ ? le::load<Handle>(deviceMember) : 0) {}

Handle deviceAt(const void* deviceMember) { return DeviceUse(deviceMember).dc(); }

bool startDoc(Handle dc, void* docInfo) {
  const auto held = live<Kind::kDocInfo>().use(docInfo);
  if (dc == 0 || !held) return false;
  std::memset(docInfo, 0, sizeof(printing::DocInfo));
  LE_SET(docInfo, printing::DocInfo, cbSize, uint32_t{sizeof(printing::DocInfo)});
  // The document has no name; an empty one rather than none, since Wine's
  // spooler drops a job without a name when it hands it to CUPS.
  LE_SET(docInfo, printing::DocInfo, lpszDocName, address32::of(kNoName));
  return printing::startDoc(dc, docInfo) > 0;
}

bool endDoc(Handle dc) { return dc != 0 && printing::endDoc(dc) > 0; }
bool startPage(Handle dc) { return dc != 0 && printing::startPage(dc) > 0; }
bool endPage(Handle dc) { return dc != 0 && printing::endPage(dc) > 0; }

int drawLine(Handle dc, int x1, int y1, int x2, int y2) {
  if (dc == 0) return 0;
  printing::moveTo(dc, x1, y1);
  return printing::lineTo(dc, x2, y2);
}

void drawString(Handle dc, int x, int y, const char* bytes) {
  if (dc != 0 && bytes != nullptr) printing::textOut(dc, x, y, bytes, printing::byteCount(bytes));
}

printing::Extent measure(Handle dc, const char* bytes) {
  if (dc == 0 || bytes == nullptr) return {0, 0};
  return printing::textExtent(dc, bytes, printing::byteCount(bytes));
}

int deviceCaps(Handle dc, int index) { return dc != 0 ? printing::deviceCaps(dc, index) : 0; }

int setFont(Handle dc, void* savedCell, void* currentCell, int size, bool save) {
  const auto saved = live<Kind::kSavedCell>().use(savedCell);
  const auto current = live<Kind::kCurrentCell>().use(currentCell);
  if (dc == 0 || !saved || !current) return 1;
  const printing::FontRequest request{fontHeightFor(dc, size),
                                      0,
                                      0,
                                      0,
                                      400,
                                      0,
                                      0,
                                      0,
                                      0,   // ANSI_CHARSET
                                      4,   // OUT_TT_PRECIS
                                      0,   // CLIP_DEFAULT_PRECIS
                                      0,   // DEFAULT_QUALITY
                                      16,  // DEFAULT_PITCH | FF_ROMAN
                                      "Times Roman"};
  // Made before the cells change, so that a failure to make it or to keep
  // track of it (std::bad_alloc) leaves the job as it was.
  const Handle font = printing::createFont(request);
  live<Kind::kFont>().adopt(font, printing::deleteFont);
  const Handle previousSaved = fontIn(savedCell);
  const Handle previousCurrent = fontIn(currentCell);
  if (save) putFont(savedCell, previousCurrent);
  if (font != 0) {  // without a new font the device keeps the current one
    printing::selectFont(dc, font);
    putFont(currentCell, font);
    dropFont(previousCurrent, savedCell, currentCell);
  }
  if (previousSaved != previousCurrent) dropFont(previousSaved, savedCell, currentCell);
  return 1;
}

int restoreFont(Handle dc, void* savedCell, void* currentCell) {
  const auto savedHeld = live<Kind::kSavedCell>().use(savedCell);
  const auto currentHeld = live<Kind::kCurrentCell>().use(currentCell);
  if (dc == 0 || !savedHeld || !currentHeld) return 0;
  const Handle saved = fontIn(savedCell);
  const Handle previousCurrent = fontIn(currentCell);
  {
    // A font deleted through another job's cells is not selected again; one
    // being deleted now waits until it is selected (the use ends before any
    // font is deleted here, so no two threads wait for each other).
    const LiveSet::Use font = live<Kind::kFont>().use(saved);
    if (!font) return 0;
    putFont(currentCell, saved);
    printing::selectFont(dc, saved);
  }
  dropFont(previousCurrent, savedCell, currentCell);
  return 0;
}

void release(const Blocks& b) {
  // The device context the job works on, then the one its own record holds
  // (the same one, unless Java rewired the fields). A record is out of the
  // set, and so no call uses it, while its device goes; another job's
  // record goes back in without a device, for its own release to free.
  void* worked = requestAt(b.deviceMember);
  const bool rewired = worked != b.request && live<Kind::kRequest>().remove(worked);
  if (rewired) deleteDeviceIn(b.deviceMember);
  if (live<Kind::kRequest>().remove(b.request)) {
    deleteDeviceIn(LE_PTR(b.request, PrintRequest, hDC));
    printing::releaseDialogBlocks(b.request);
    std::free(b.request);
  }
  if (live<Kind::kDocInfo>().remove(b.docInfo)) std::free(b.docInfo);
  // With the device context gone no font is selected any more.
  freeFontCell(b.savedFontCell, live<Kind::kSavedCell>());
  freeFontCell(b.currentFontCell, live<Kind::kCurrentCell>());
  // Last, as the set may fail to take it back (std::bad_alloc): that record
  // then stays out of it, unused and unfreed, and this job is released all the same.
  if (rewired) live<Kind::kRequest>().add(worked);
}

}  // namespace printerjob
