package vostrel.testsupport;

/**
 * The allocation failures of the test library preloaded into this VM
 * (VOSTREL_FAILING_ALLOCATIONS): once armed, the k-th operator new of the
 * arming thread fails with std::bad_alloc (null for the nothrow forms).
 */
public final class FailingAllocations {
    static {
        System.load(System.getenv("VOSTREL_FAILING_ALLOCATIONS"));
    }

    private FailingAllocations() {}

    /** The k-th allocation of this thread from now (0: the next) fails; only that one. */
    public static native void arm(int k);

    /** Ends the arming; the allocations this thread asked for since arm, the failed one included. */
    public static native int disarm();
}
