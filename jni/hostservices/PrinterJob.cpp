// JNI glue of vostrel.sys.PrinterJob: the job's blocks live behind its int
// fields; each call reads the fields it needs and hands over to printerjob.
// A call cut short by an exception (jniutil::noThrow) gives the method's
// failure value, and sets `status` to 1 where its failures show there.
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

// A platform step whose failure shows in `status`, cut short or not.
template <class Step>
jboolean reported(JNIEnv* env, jobject self, Step step) {
  return failing(env, self, jniutil::noThrow(false, step));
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
  // What was obtained before a step was cut short is kept, as for a failed allocation.
  printerjob::Creation c{{}, printerjob::kFailed};
  jniutil::noThrow([&] { printerjob::create(showDialog != JNI_FALSE, c); });
  keep(env, self, kRequest, c.blocks.request);
  keep(env, self, kDevice, c.blocks.deviceMember);
  keep(env, self, kDocInfo, c.blocks.docInfo);
  keep(env, self, kSavedFont, c.blocks.savedFontCell);
  keep(env, self, kCurrentFont, c.blocks.currentFontCell);
  setStatus(env, self, c.status);
}

JNIEXPORT jboolean JNICALL Java_vostrel_sys_PrinterJob_startDoc(JNIEnv* env, jobject self) {
  const jboolean ok =
      reported(env, self, [&] { return printerjob::startDoc(device(env, self).dc(), address(env, self, kDocInfo)); });
  if (ok) setStatus(env, self, printerjob::kReady);
  return ok;
}

JNIEXPORT jboolean JNICALL Java_vostrel_sys_PrinterJob_endDoc(JNIEnv* env, jobject self) {
  return jniutil::noThrow(JNI_FALSE, [&]() -> jboolean { return printerjob::endDoc(device(env, self).dc()); });
}

JNIEXPORT jboolean JNICALL Java_vostrel_sys_PrinterJob_startPage(JNIEnv* env, jobject self) {
  return reported(env, self, [&] { return printerjob::startPage(device(env, self).dc()); });
}

JNIEXPORT jboolean JNICALL Java_vostrel_sys_PrinterJob_endPage(JNIEnv* env, jobject self) {
  return reported(env, self, [&] { return printerjob::endPage(device(env, self).dc()); });
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_drawLine(JNIEnv* env, jobject self, jint x1, jint y1, jint x2,
                                                            jint y2) {
  return jniutil::noThrow(0, [&] { return printerjob::drawLine(device(env, self).dc(), x1, y1, x2, y2); });
}

JNIEXPORT void JNICALL Java_vostrel_sys_PrinterJob_drawString(JNIEnv* env, jobject self, jint x, jint y, jstring text) {
  jniutil::noThrow([&] {
    const printerjob::DeviceUse use = device(env, self);
    const printing::Handle dc = use.dc();
    jniutil::UtfChars bytes(env, text);
    printerjob::drawString(dc, x, y, bytes.get());
  });
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_setFont(JNIEnv* env, jobject self, jint size, jboolean save) {
  // 1 whatever happens, as for a job without a device.
  return jniutil::noThrow(1, [&] {
    return printerjob::setFont(device(env, self).dc(), address(env, self, kSavedFont),
                               address(env, self, kCurrentFont), size, save != JNI_FALSE);
  });
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_restoreFont(JNIEnv* env, jobject self) {
  return jniutil::noThrow(0, [&] {
    return printerjob::restoreFont(device(env, self).dc(), address(env, self, kSavedFont),
                                   address(env, self, kCurrentFont));
  });
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_stringHeight(JNIEnv* env, jobject self, jstring text) {
  return jniutil::noThrow(0, [&] {
    const printerjob::DeviceUse use = device(env, self);
    const printing::Handle dc = use.dc();
    jniutil::UtfChars bytes(env, text);
    return printerjob::measure(dc, bytes.get()).cy;
  });
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_stringWidth(JNIEnv* env, jobject self, jstring text) {
  return jniutil::noThrow(0, [&] {
    const printerjob::DeviceUse use = device(env, self);
    const printing::Handle dc = use.dc();
    jniutil::UtfChars bytes(env, text);
    return printerjob::measure(dc, bytes.get()).cx;
  });
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_getHpixels(JNIEnv* env, jobject self) {
  return jniutil::noThrow(0, [&] { return printerjob::deviceCaps(device(env, self).dc(), printing::kHorzRes); });
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_getVpixels(JNIEnv* env, jobject self) {
  return jniutil::noThrow(0, [&] { return printerjob::deviceCaps(device(env, self).dc(), printing::kVertRes); });
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_getHsize(JNIEnv* env, jobject self) {
  return jniutil::noThrow(0, [&] { return printerjob::deviceCaps(device(env, self).dc(), printing::kHorzSize); });
}

JNIEXPORT jint JNICALL Java_vostrel_sys_PrinterJob_getVsize(JNIEnv* env, jobject self) {
  return jniutil::noThrow(0, [&] { return printerjob::deviceCaps(device(env, self).dc(), printing::kVertSize); });
}

JNIEXPORT void JNICALL Java_vostrel_sys_PrinterJob_end(JNIEnv* env, jobject self) {
  jniutil::noThrow([&] { release(env, self); });
}

JNIEXPORT void JNICALL Java_vostrel_sys_PrinterJob_finalize(JNIEnv* env, jobject self) {
  jniutil::noThrow([&] { release(env, self); });
}

}  // extern "C"
