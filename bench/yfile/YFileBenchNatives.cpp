// Native methods of vostrel.bench.YFileBenchNatives, for the Java Y-file
// benchmark only (never part of a product library): references for the
// setters and dispose of vostrel.acq.YFile, each doing the setter's own work
// (the handle field looked up, the string's bytes, the same field code) with
// another check of the record in front, or none.
#include <jni.h>

#include <cstring>

#include "jni_util.h"
#include "memory_probe.h"
#include "ringstore.h"
#include "yfile_access.h"

namespace {

namespace fields = yfile::fields;

// The nine text setters of YFile, by index.
void setField(void* record, jint field, const char* value) {
  static const yfile::Field kPlain[] = {fields::kNetworkId,   fields::kComments,         fields::kSensorType,
                                        fields::kFormat,      fields::kSensitivityUnits, fields::kCalUnits,
                                        fields::kResponseFile};
  if (field == 0) {
    yfile::setStationName(record, value);
  } else if (field == 1) {
    yfile::setOrientation(record, value);
  } else if (field >= 2 && field < 2 + static_cast<jint>(sizeof kPlain / sizeof kPlain[0])) {
    yfile::setText(record, kPlain[field - 2], value);
  }
}

// The check the setters made before they also asked for writable memory:
// every block of the record readable (asked of the kernel), and the mark.
bool readableAndMarked(const void* record) {
  if (!probe::readable(record, yfile::kTopLevelSize)) return false;
  for (unsigned slot = 0; slot < yfile::kSlotCount; ++slot) {
    const uint8_t* section = yfile::sectionOf(record, slot);
    if (section != nullptr && !probe::readable(section, yfile::sectionSize(slot))) return false;
  }
  const uint8_t* id = yfile::sectionOf(record, yfile::kFileIdentification);
  return id != nullptr && std::memcmp(id + offsetof(yfile::FileIdentification, formatName), "YFILE", 6) == 0;
}

template <class Check>
void setWith(JNIEnv* env, jobject yfile, jint field, jstring value, Check check) {
  void* record = jniutil::getHandle(env, yfile);
  if (record == nullptr || !check(record)) return;
  jniutil::UtfChars chars(env, value);
  if (chars) setField(record, field, chars.get());
}

}  // namespace

extern "C" {

// Nothing at all, with the setters' arguments.
JNIEXPORT void JNICALL Java_vostrel_bench_YFileBenchNatives_empty(JNIEnv*, jclass, jobject, jint, jstring) {}

// A text setter without any check of the record (the floor).
JNIEXPORT void JNICALL Java_vostrel_bench_YFileBenchNatives_setUnchecked(JNIEnv* env, jclass, jobject yfile, jint field,
                                                                         jstring value) {
  setWith(env, yfile, field, value, [](const void*) { return true; });
}

// A text setter as it was before the writable-memory check.
JNIEXPORT void JNICALL Java_vostrel_bench_YFileBenchNatives_setReadableChecked(JNIEnv* env, jclass, jobject yfile,
                                                                               jint field, jstring value) {
  setWith(env, yfile, field, value, readableAndMarked);
}

// dispose without any check of the record (the floor).
JNIEXPORT void JNICALL Java_vostrel_bench_YFileBenchNatives_releaseUnchecked(JNIEnv* env, jclass, jobject yfile) {
  jniutil::HandleField handle(env, yfile, "handle");
  rsReleaseYFileHeader(handle.address());
  handle.set(0);
}

}  // extern "C"
