// JNI glue of vostrel.sys.PrinterJob: the job's blocks live behind its int
// fields; each call reads the fields it needs and hands over to printerjob.
#include <jni.h>

#include "jni_util.h"
#include "printer_job.h"

using jniutil::HandleField;

namespace {

constexpr const char* kRequest = "pdlgHandle";
constexpr const char* kDevice = "pdcHandle";
constexpr const char* kDocInfo = "docInfoHandle";
constexpr const char* kSavedFont = "oldFontHandle";
constexpr const char* kCurrentFont = "currentFontHandle";

void* address(JNIEnv* env, jobject self, const char* field) { return HandleField(env, self, field).address(); }

// The job's device for one call (held to the end of the caller's full expression or scope).
printerjob::DeviceUse device(JNIEnv* env, jobject self) { return printerjob::DeviceUse(address(env, self, kDevice)); }

void setStatus(JNIEnv* env, jobject self, int status) { HandleField(env, self, "status").set(status); }

jboolean failing(JNIEnv* env, jobject self, bool ok) {
  if (!ok) setStatus(env, self, printerjob::kFailed);
  return ok ? JNI_TRUE : JNI_FALSE;
}

// Sets the field to the block's address when the block was obtained.
void keep(JNIEnv* env, jobject self, const char* field, const void* block) {
  if (block) HandleField(env, self, field).setAddress(block);
}

void release(JNIEnv* env, jobject self) {
  const char* const fields[] = {kRequest, kDevice, kDocInfo, kSavedFont, kCurrentFont};
  printerjob::Blocks b;
  void** blocks[] = {&b.request, &b.deviceMember, &b.docInfo, &b.savedFontCell, &b.currentFontCell};
  for (int i = 0; i < 5; ++i) {
    HandleField f(env, self, fields[i]);
    *blocks[i] = f.address();
    f.set(0);  // a second release finds nothing to free
  }
  printerjob::release(b);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_vostrel_sys_PrinterJob_PrinterJobConstructor(JNIEnv* env, jobject self,
                                                                         jboolean showDialog) {
  const printerjob::Creation c = printerjob::create(showDialog != JNI_FALSE);
  keep(env, self, kRequest, c.blocks.request);
  keep(env, self, kDevice, c.blocks.deviceMember);
  keep(env, self, kDocInfo, c.blocks.docInfo);
  keep(env, self, kSavedFont, c.blocks.savedFontCell);
  keep(env, self, kCurrentFont, c.blocks.currentFontCell);
  setStatus(env, self, c.status);
}

JNIEXPORT jboolean JNICALL Java_vostrel_sys_PrinterJob_startDoc(JNIEnv* env, jobject self) {
  const bool ok = printerjob::startDoc(device(env, self).dc(), address(env, self, kDocInfo));
  setStatus(env, self, ok ? printerjob::kReady : printerjob::kFailed);
  return ok ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_vostrel_sys_PrinterJob_endDoc(JNIEnv* env, jobject self) {
  return printerjob::endDoc(device(env, self).dc()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_vostrel_sys_PrinterJob_startPage(JNIEnv* env, jobject self) {
  return failing(env, self, printerjob::startPage(device(env, self).dc()));
}

JNIEXPORT jboolean JNICALL Java_vostrel_sys_PrinterJob_endPage(JNIEnv* env, jobject self) {
  return failing(env, self, printerjob::endPage(device(env, self).dc()));
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_drawLine(JNIEnv* env, jobject self, jint x1, jint y1, jint x2,
                                                            jint y2) {
  return printerjob::drawLine(device(env, self).dc(), x1, y1, x2, y2);
}

JNIEXPORT void JNICALL Java_vostrel_sys_PrinterJob_drawString(JNIEnv* env, jobject self, jint x, jint y, jstring text) {
  const printerjob::DeviceUse use = device(env, self);
  const printing::Handle dc = use.dc();
  jniutil::UtfChars bytes(env, text);
  printerjob::drawString(dc, x, y, bytes.get());
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_setFont(JNIEnv* env, jobject self, jint size, jboolean save) {
  return printerjob::setFont(device(env, self).dc(), address(env, self, kSavedFont), address(env, self, kCurrentFont),
                             size, save != JNI_FALSE);
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_restoreFont(JNIEnv* env, jobject self) {
  return printerjob::restoreFont(device(env, self).dc(), address(env, self, kSavedFont),
                                 address(env, self, kCurrentFont));
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_stringHeight(JNIEnv* env, jobject self, jstring text) {
  const printerjob::DeviceUse use = device(env, self);
  const printing::Handle dc = use.dc();
  jniutil::UtfChars bytes(env, text);
  return printerjob::measure(dc, bytes.get()).cy;
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_stringWidth(JNIEnv* env, jobject self, jstring text) {
  const printerjob::DeviceUse use = device(env, self);
  const printing::Handle dc = use.dc();
  jniutil::UtfChars bytes(env, text);
  return printerjob::measure(dc, bytes.get()).cx;
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_getHpixels(JNIEnv* env, jobject self) {
  return printerjob::deviceCaps(device(env, self).dc(), printing::kHorzRes);
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_getVpixels(JNIEnv* env, jobject self) {
  return printerjob::deviceCaps(device(env, self).dc(), printing::kVertRes);
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_getHsize(JNIEnv* env, jobject self) {
  return printerjob::deviceCaps(device(env, self).dc(), printing::kHorzSize);
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_getVsize(JNIEnv* env, jobject self) {
  return printerjob::deviceCaps(device(env, self).dc(), printing::kVertSize);
}

JNIEXPORT void JNICALL Java_vostrel_sys_PrinterJob_end(JNIEnv* env, jobject self) { release(env, self); }

JNIEXPORT void JNICALL Java_vostrel_sys_PrinterJob_finalize(JNIEnv* env, jobject self) { release(env, self); }

}  // extern "C"
