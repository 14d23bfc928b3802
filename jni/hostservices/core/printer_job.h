// A printer job on its native blocks, without JNI: the print request record
// (whose hDC member holds the device context), the document record and the
// two font cells. The Java object holds their addresses, and may hold
// anything else: every operation uses a block only when it is one of its
// kind that create handed out and release has not freed. Otherwise (null,
// released, made up, a block of another kind) the operation leaves the
// platform alone and reports failure, and release frees nothing of it.
#pragma once
#include <cstdint>

#include "live_set.h"
#include "printing.h"

namespace printerjob {

constexpr int kReady = 0;
constexpr int kNoPrinter = -1;
constexpr int kFailed = 1;

struct Blocks {
  void* request = nullptr;          // PrintRequest, 66 bytes
  void* deviceMember = nullptr;     // its hDC member
  void* docInfo = nullptr;          // DocInfo, 20 bytes
  void* savedFontCell = nullptr;    // 4 bytes: the font saved by a saving setFont
  void* currentFontCell = nullptr;  // 4 bytes: the font last made or restored
};

struct Creation {
  Blocks blocks;  // what was obtained, in order; the rest stays null
  int status;
};

// The request record with its flags, the dialog, then the other blocks. Both
// font cells start out holding 0 (no font). Fills c as it goes: when a step
// throws (std::bad_alloc), c holds the blocks obtained before it, status 1,
// and nothing else is left allocated.
void create(bool showDialog, Creation& c);
inline Creation create(bool showDialog) {
  Creation c{};
  create(showDialog, c);
  return c;
}

// The device context held in the member that pdcHandle addresses, for one
// call: while it exists the request record is in use, so a release on
// another thread waits for the call to end. 0 when the member is not the
// hDC member of a live request record.
class DeviceUse {
 public:
  explicit DeviceUse(const void* deviceMember);
  printing::Handle dc() const { return dc_; }

 private:
  LiveSet::Held<void> request_;
  printing::Handle dc_;
};
// The same without holding the record, for a caller alone with the job.
printing::Handle deviceAt(const void* deviceMember);

// StartDocA with a cleared document record of size 20.
bool startDoc(printing::Handle dc, void* docInfo);
bool endDoc(printing::Handle dc);
bool startPage(printing::Handle dc);
bool endPage(printing::Handle dc);
int drawLine(printing::Handle dc, int x1, int y1, int x2, int y2);
void drawString(printing::Handle dc, int x, int y, const char* bytes);
printing::Extent measure(printing::Handle dc, const char* bytes);
int deviceCaps(printing::Handle dc, int index);

// A font of the roman face, height -20 x size (a character height of 20
// device pixels per size; a cell height for negative sizes), at most the
// device's page height either way, selected and made current;
// with save, the current font is saved first. A font that leaves both cells
// is deleted (it is no longer selected either). Returns 1.
int setFont(printing::Handle dc, void* savedCell, void* currentCell, int size, bool save);
// The saved font becomes current and is selected; nothing changes while no
// font was saved. Returns 0.
int restoreFont(printing::Handle dc, void* savedCell, void* currentCell);

// Ends any document, deletes the device context and the fonts in the cells,
// frees every block. Blocks that are not live are skipped, so a second
// release frees nothing.
void release(const Blocks& blocks);

}  // namespace printerjob
