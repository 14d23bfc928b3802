package vostrel.sweep;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.Arrays;
import java.util.Comparator;
import java.util.function.Supplier;

/**
 * Child-JVM program: calls every native method of one class with hostile
 * arguments on receivers in hostile states. Before each call it prints what
 * it is about to call, so a crash names the method.
 */
public final class Sweeper {
    private Sweeper() {}

    /** args: class name, receiver state name. */
    public static void main(String[] args) throws Exception {
        Class<?> cls = Class.forName(args[0]);
        Supplier<Object> receiver = ReceiverStates.of(cls, args[1]);
        Method[] natives = Arrays.stream(cls.getDeclaredMethods())
                .filter(m -> Modifier.isNative(m.getModifiers()) && !ReceiverStates.excluded(m))
                .sorted(Comparator.comparing(Method::getName)).toArray(Method[]::new);
        long calls = 0;
        for (Method m : natives) {
            m.setAccessible(true);
            for (Object[] a : HostileValues.argumentLists(m)) {
                Object self = Modifier.isStatic(m.getModifiers()) ? null : receiver.get();
                System.out.println("call " + m.getName() + Arrays.deepToString(abbreviate(a)));
                System.out.flush();
                try {
                    m.invoke(self, a);
                } catch (InvocationTargetException e) {
                    // A Java exception (say OutOfMemoryError for a huge array) is no crash.
                    System.out.println("threw " + e.getCause());
                }
                calls++;
            }
        }
        // The receivers are garbage now: the VM's finalize reaches whatever
        // their fields hold.
        System.out.println("finalizing");
        System.out.flush();
        System.gc();
        System.runFinalization();
        System.out.println("done " + calls);
    }

    private static Object[] abbreviate(Object[] a) {
        Object[] out = a.clone();
        for (int i = 0; i < out.length; i++) {
            if (out[i] instanceof String && ((String) out[i]).length() > 8) out[i] = "<" + ((String) out[i]).length() + " chars>";
            if (out[i] instanceof byte[]) out[i] = "byte[" + ((byte[]) out[i]).length + "]";
            if (out[i] instanceof int[]) out[i] = "int[" + ((int[]) out[i]).length + "]";
        }
        return out;
    }
}
