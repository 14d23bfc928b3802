// Native method of vostrel.sys.KelSystem: sets the system clock to a UTC
// instant. The class argument is not used; the result is the platform call's,
// 0 (failure) for a call cut short by an exception.
#include <jni.h>

#include "jni_util.h"
#include "system_clock.h"

extern "C" {

JNIEXPORT jint JNICALL Java_vostrel_sys_KelSystem_setSystemClock(JNIEnv*, jclass, jint seconds, jint milliseconds) {
  return jniutil::noThrow(0, [&] {
    return sysclock::setSystemClock(static_cast<int32_t>(seconds), static_cast<int32_t>(milliseconds));
  });
}

}  // extern "C"
