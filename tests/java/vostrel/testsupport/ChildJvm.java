package vostrel.testsupport;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * Runs a main class in a child JVM with this JVM's class path and library
 * path, so native writes to standard output, and native crashes, can be seen
 * from the test.
 */
public final class ChildJvm {
    public final int exitCode;
    public final String stdout;
    public final String stderr;

    private ChildJvm(int exitCode, String stdout, String stderr) {
        this.exitCode = exitCode;
        this.stdout = stdout;
        this.stderr = stderr;
    }

    public static Path javaExecutable() {
        return Paths.get(System.getProperty("java.home"), "bin", "java");
    }

    public static ChildJvm run(Class<?> main, String... args) throws IOException, InterruptedException {
        return run(60, main, args);
    }

    public static ChildJvm run(int timeoutSeconds, Class<?> main, String... args)
            throws IOException, InterruptedException {
        return run(null, timeoutSeconds, Map.of(), main, args);
    }

    /** As run, with the child's working directory at dir. */
    public static ChildJvm runIn(Path dir, int timeoutSeconds, Class<?> main, String... args)
            throws IOException, InterruptedException {
        return run(dir, timeoutSeconds, Map.of(), main, args);
    }

    /** As run, with these variables added to (or replaced in) the child's environment. */
    public static ChildJvm run(int timeoutSeconds, Map<String, String> environment, Class<?> main, String... args)
            throws IOException, InterruptedException {
        return run(null, timeoutSeconds, environment, main, args);
    }

    /** The child in working directory dir (null: this one's) with environment added to its own. */
    public static ChildJvm run(Path dir, int timeoutSeconds, Map<String, String> environment, Class<?> main,
            String... args)
            throws IOException, InterruptedException {
        List<String> cmd = new ArrayList<>();
        cmd.add(javaExecutable().toString());
        cmd.add("-Djava.library.path=" + System.getProperty("java.library.path"));
        cmd.add("-Dvostrel.lib.dir=" + System.getProperty("vostrel.lib.dir", ""));
        cmd.add("-Dvostrel.bin.dir=" + System.getProperty("vostrel.bin.dir", ""));
        cmd.add("-XX:-CreateCoredumpOnCrash");
        cmd.add("-XX:ErrorFile=/dev/null");
        cmd.add("-cp");
        cmd.add(System.getProperty("java.class.path"));
        cmd.add(main.getName());
        cmd.addAll(Arrays.asList(args));
        ProcessBuilder builder = new ProcessBuilder(cmd);
        if (dir != null) builder.directory(dir.toFile());
        builder.environment().putAll(environment);
        Process p = builder.start();
        p.getOutputStream().close();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        Thread o = pump(p.getInputStream(), out);
        Thread e = pump(p.getErrorStream(), err);
        if (!p.waitFor(timeoutSeconds, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            p.waitFor();
        }
        o.join();
        e.join();
        return new ChildJvm(p.exitValue(), out.toString(StandardCharsets.UTF_8), err.toString(StandardCharsets.UTF_8));
    }

    private static Thread pump(InputStream in, ByteArrayOutputStream sink) {
        Thread t = new Thread(() -> {
            try {
                in.transferTo(sink);
            } catch (IOException ignored) {
                // the child is gone; what arrived is kept
            }
        });
        t.start();
        return t;
    }

    @Override
    public String toString() {
        return "exit " + exitCode + "\n--- stdout\n" + stdout + "\n--- stderr\n" + stderr;
    }
}
