// Native methods of vostrel.acq.YFile: the peer of one Y-file header record
// whose address is in the object's `handle` field. A handle of 0 (before
// construction, after dispose), one that is not a live record (stale or made
// up), or a record lacking a section reads as "" or 0.0 and is never written
// through; nor is, or released, a record in memory that may not be written.
// A null string writes nothing. A call cut short by an exception
// (jniutil::noThrow) writes nothing more and reads as null or 0.0.
#include <jni.h>

#include "jni_util.h"
#include "ringstore.h"
#include "yfile_access.h"

namespace {

namespace fields = yfile::fields;

// The record Java holds, checked and held for this call (yfile::RecordUse):
// a dispose on another thread meanwhile frees none of it under this call.
yfile::RecordUse used(JNIEnv* env, jobject self, yfile::RecordUse::Need need) {
  return yfile::RecordUse(jniutil::getHandle(env, self), need);
}

jstring getText(JNIEnv* env, jobject self, const yfile::Field& field) {
  return jniutil::noThrow(nullptr, [&] {
    char text[yfile::kMaxTextWidth + 1];
    {
      const auto use = used(env, self, yfile::RecordUse::kRead);
      yfile::getText(use.record(), field, text);
    }
    return env->NewStringUTF(text);
  });
}

// Hands the value's modified UTF-8 bytes to write(record, bytes); a record
// in read-only memory is left alone.
template <class Write>
void setText(JNIEnv* env, jobject self, jstring value, Write write) {
  jniutil::noThrow([&] {
    const auto use = used(env, self, yfile::RecordUse::kWrite);
    if (use.record() == nullptr) return;
    jniutil::UtfChars chars(env, value);
    if (chars) write(use.record(), chars.get());
  });
}

}  // namespace

// The accessors of the field table, by Java name and field.
#define YFILE_TEXT_FIELDS(X)             \
  X(NetworkID, kNetworkId)               \
  X(Comments, kComments)                 \
  X(SensorType, kSensorType)             \
  X(Format, kFormat)                     \
  X(SensitivityUnits, kSensitivityUnits) \
  X(CalUnits, kCalUnits)                 \
  X(ResponseFile, kResponseFile)
#define YFILE_FLOAT_FIELDS(X)          \
  X(Sensitivity, kSensitivity)         \
  X(SensitivityFreq, kSensitivityFreq) \
  X(Latitude, kLatitude)               \
  X(Longitude, kLongitude)             \
  X(Elevation, kElevation)             \
  X(Depth, kDepth)                     \
  X(Azimuth, kAzimuth)                 \
  X(Dip, kDip)

#define YFILE_TEXT_GETTER(Name, field)                                                    \
  JNIEXPORT jstring JNICALL Java_vostrel_acq_YFile_get##Name(JNIEnv* env, jobject self) { \
    return getText(env, self, fields::field);                                             \
  }
#define YFILE_TEXT_SETTER(Name, field)                                                                \
  JNIEXPORT void JNICALL Java_vostrel_acq_YFile_set##Name(JNIEnv* env, jobject self, jstring value) { \
    setText(env, self, value, [](void* r, const char* v) { yfile::setText(r, fields::field, v); });   \
  }
#define YFILE_FLOAT_GETTER(Name, field)                                                          \
  JNIEXPORT jdouble JNICALL Java_vostrel_acq_YFile_get##Name(JNIEnv* env, jobject self) {        \
    return jniutil::noThrow(0.0, [&] {                                                           \
      return yfile::getFloat(used(env, self, yfile::RecordUse::kRead).record(), fields::field); \
    });                                                                                          \
  }
#define YFILE_FLOAT_SETTER(Name, field)                                                               \
  JNIEXPORT void JNICALL Java_vostrel_acq_YFile_set##Name(JNIEnv* env, jobject self, jdouble value) { \
    jniutil::noThrow(                                                                                 \
        [&] { yfile::setFloat(used(env, self, yfile::RecordUse::kWrite).record(), fields::field, value); }); \
  }

extern "C" {

JNIEXPORT void JNICALL Java_vostrel_acq_YFile_YFileConstructor(JNIEnv* env, jobject self) {
  // A record the field held before is not released; 0 when none could be built.
  jniutil::noThrow([&] { jniutil::setHandle(env, self, yfile::newDefaultRecord()); });
}

JNIEXPORT void JNICALL Java_vostrel_acq_YFile_dispose(JNIEnv* env, jobject self) {
  jniutil::noThrow([&] {
    jniutil::HandleField handle(env, self, "handle");
    {
      const yfile::RecordUse use(handle.address(), yfile::RecordUse::kWrite);
      if (use.record() != nullptr) rsReleaseYFileHeader(use.record());
    }  // its blocks go back to the heap here, or when another call's use of them ends
    handle.set(0);
  });
}

YFILE_TEXT_GETTER(StationName, kStationName)
YFILE_TEXT_GETTER(StationID, kStationId)
YFILE_TEXT_GETTER(Orientation, kOrientation)
YFILE_TEXT_FIELDS(YFILE_TEXT_GETTER)
YFILE_TEXT_FIELDS(YFILE_TEXT_SETTER)
YFILE_FLOAT_FIELDS(YFILE_FLOAT_GETTER)
YFILE_FLOAT_FIELDS(YFILE_FLOAT_SETTER)

JNIEXPORT void JNICALL Java_vostrel_acq_YFile_setStationName(JNIEnv* env, jobject self, jstring value) {
  setText(env, self, value, yfile::setStationName);
}

JNIEXPORT void JNICALL Java_vostrel_acq_YFile_setOrientation(JNIEnv* env, jobject self, jstring value) {
  setText(env, self, value, yfile::setOrientation);
}

}  // extern "C"
