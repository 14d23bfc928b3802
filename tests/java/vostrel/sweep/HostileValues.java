package vostrel.sweep;

import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;

/** The hostile values Java can hand to a native method, per parameter type. */
final class HostileValues {
    private HostileValues() {}

    static Object[] of(Class<?> type) {
        if (type == int.class) return new Object[] {0, -1, 1, Integer.MIN_VALUE, Integer.MAX_VALUE, 4096};
        if (type == long.class) return new Object[] {0L, -1L, Long.MIN_VALUE, Long.MAX_VALUE, (1L << 32) + 5, 4294967295L};
        if (type == boolean.class) return new Object[] {false, true};
        if (type == double.class) return new Object[] {0.0, Double.NaN, Double.POSITIVE_INFINITY, -Double.MAX_VALUE, 1e300};
        if (type == String.class) return new Object[] {null, "", "x".repeat(1000), "\u00e9\u0000\u20ac"};
        if (type == byte[].class) return new Object[] {null, new byte[0], new byte[1], new byte[4095]};
        if (type == int[].class) return new Object[] {null, new int[0], new int[1]};
        throw new IllegalArgumentException("no hostile values for " + type);
    }

    /**
     * Argument lists for m: every hostile value of each parameter once, the
     * others at their first (most ordinary) value, so the count stays small.
     */
    static List<Object[]> argumentLists(Method m) {
        Class<?>[] types = m.getParameterTypes();
        List<Object[]> lists = new ArrayList<>();
        Object[] base = new Object[types.length];
        for (int i = 0; i < types.length; i++) base[i] = of(types[i])[0];
        lists.add(base.clone());
        for (int i = 0; i < types.length; i++) {
            Object[] values = of(types[i]);
            for (int v = 1; v < values.length; v++) {
                Object[] args = base.clone();
                args[i] = values[v];
                lists.add(args);
            }
        }
        return lists;
    }
}
