// JNI glue of vostrel.acq.Watchdog: the heartbeat event behind the "hwdg"
// field, alarms and the wait for the kill event. A call cut short by an
// exception (jniutil::noThrow) gives the method's failure value: false, or -1
// (nothing sent) for an alarm.
#include <jni.h>

#include "jni_util.h"
#include "live_set.h"
#include "watchdog_ipc.h"

namespace {

constexpr char kHandleField[] = "hwdg";

// The heartbeat handles open returned and close has not closed. Whatever
// else hwdg holds (a made-up value, a handle closed already, the JVM's own
// descriptor or handle) is never set or closed.
LiveSet& openEvents() {
  static LiveSet set;
  return set;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_vostrel_acq_Watchdog_open(JNIEnv* env, jobject self) {
  jniutil::noThrow([&] {
    const uint32_t event = watchdog::openHeartbeatEvent(watchdog::heartbeatEventName(watchdog::currentProcessId()));
    openEvents().adopt(event, watchdog::closeHeartbeatEvent);
    jniutil::HandleField(env, self, kHandleField).set(static_cast<jint>(event));
  });
}

JNIEXPORT void JNICALL Java_vostrel_acq_Watchdog_close(JNIEnv* env, jobject self) {
  jniutil::noThrow([&] {
    const jniutil::HandleField hwdg(env, self, kHandleField);
    const uint32_t event = static_cast<uint32_t>(hwdg.value());
    if (event != 0 && openEvents().remove(event)) watchdog::closeHeartbeatEvent(event);
    hwdg.set(0);
  });
}

JNIEXPORT jboolean JNICALL Java_vostrel_acq_Watchdog_hitWatchdog(JNIEnv* env, jobject self) {
  return jniutil::noThrow(JNI_FALSE, [&]() -> jboolean {
    const uint32_t value = static_cast<uint32_t>(jniutil::HandleField(env, self, kHandleField).value());
    // Before any open: no call at all, not even the set's first construction,
    // so the thread's last error stays as it was.
    if (value == 0) return JNI_FALSE;
    // Held until the event is set: a close on another thread waits for it.
    const LiveSet::Use event = openEvents().use(value);
    if (!event) return JNI_FALSE;
    return watchdog::setHeartbeatEvent(event.value()) ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_Watchdog_sendAlarm(JNIEnv*, jobject, jint first, jint second) {
  return jniutil::noThrow(-1, [&]() -> jint {
    return watchdog::sendAlarmMessage(watchdog::alarmMessage(watchdog::currentProcessId(), static_cast<int32_t>(first),
                                                             static_cast<int32_t>(second)));
  });
}

JNIEXPORT jboolean JNICALL Java_vostrel_acq_Watchdog_monitorKillEvent(JNIEnv*, jobject) {
  return jniutil::noThrow(JNI_FALSE, [&]() -> jboolean {
    return watchdog::waitForKillEvent(watchdog::killEventName(watchdog::currentProcessId())) ? JNI_TRUE : JNI_FALSE;
  });
}

}  // extern "C"
