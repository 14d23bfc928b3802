package vostrel.testsupport;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermission;
import java.util.Set;

/** The Linux folder where the watchdog client and its watchdog meet, found as the client finds it. */
public final class WatchdogPlace {
    private WatchdogPlace() {}

    /** $XDG_RUNTIME_DIR/watchdog when that is a private folder of this user, else ~/.watchdog. */
    public static Path folder() throws IOException {
        String xdg = System.getenv("XDG_RUNTIME_DIR");
        if (xdg != null && xdg.startsWith("/") && isPrivate(Paths.get(xdg))) return Paths.get(xdg, "watchdog");
        return Paths.get(System.getProperty("user.home"), ".watchdog");
    }

    private static boolean isPrivate(Path dir) throws IOException {
        if (!Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) return false;
        Path probe = Files.createTempFile("watchdog-uid", "");
        try {
            Object me = Files.getAttribute(probe, "unix:uid");
            Set<PosixFilePermission> perms = Files.getPosixFilePermissions(dir, LinkOption.NOFOLLOW_LINKS);
            return me.equals(Files.getAttribute(dir, "unix:uid", LinkOption.NOFOLLOW_LINKS))
                    && perms.stream().allMatch(p -> p.name().startsWith("OWNER_"));
        } finally {
            Files.delete(probe);
        }
    }
}
