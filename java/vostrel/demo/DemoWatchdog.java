package vostrel.demo;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import vostrel.acq.Watchdog;

/**
 * The watchdog side of the demo: a simulator of the watchdog process (when
 * the build has one) serving this process, and the application's client of
 * it, through which the recorder signals its heartbeat and sends alarms.
 */
final class DemoWatchdog {
    private final Watchdog client = new Watchdog();
    private final Process simulator;
    private final AtomicInteger heartbeatsSeen = new AtomicInteger();
    private final AtomicInteger alarmsSeen = new AtomicInteger();
    private final Thread listener;

    /** simulator and its output are both null when there is none. */
    private DemoWatchdog(Process simulator, BufferedReader output) {
        this.simulator = simulator;
        this.listener = new Thread(() -> listen(output), "watchdog-simulator");
        listener.setDaemon(true);
        if (output != null) listener.start();
        client.open();
    }

    /** Starts the simulator found in binDir (if any) and opens the heartbeat. */
    static DemoWatchdog start(Path binDir) throws IOException {
        Path sim = binDir == null ? null : binDir.resolve("watchdog_sim");
        if (sim == null || !Files.isExecutable(sim)) return new DemoWatchdog(null, null);
        Process p = new ProcessBuilder(sim.toString(), Long.toString(ProcessHandle.current().pid()))
                .redirectErrorStream(true).start();
        BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8));
        if (!"ready".equals(r.readLine())) {  // "ready" once its objects exist
            p.destroy();
            return new DemoWatchdog(null, null);
        }
        return new DemoWatchdog(p, r);
    }

    private void listen(BufferedReader output) {
        try {
            for (String line; (line = output.readLine()) != null; ) {
                if (line.equals("heartbeat")) heartbeatsSeen.incrementAndGet();
                if (line.startsWith("alarm ")) alarmsSeen.incrementAndGet();
            }
        } catch (IOException ignored) {
            // the simulator has gone
        }
    }

    boolean serving() {
        return simulator != null;
    }

    boolean heartbeat() {
        return client.hitWatchdog();
    }

    int alarm(int kind, int detail) {
        int rc = client.sendAlarm(kind, detail);
        if (rc == 0) alarmsSent.incrementAndGet();
        return rc;
    }

    String report() {
        if (simulator == null) return "no watchdog simulator in this build: heartbeats and alarms had no receiver";
        return String.format("the watchdog simulator saw %d heartbeats and %d alarms", heartbeatsSeen.get(),
                alarmsSeen.get());
    }

    private final AtomicInteger alarmsSent = new AtomicInteger();

    /** Waits (a few seconds at most) until the simulator has reported every alarm sent. */
    void settle() throws InterruptedException {
        if (simulator == null) return;
        for (int i = 0; i < 60 && alarmsSeen.get() < alarmsSent.get(); i++) Thread.sleep(50);
        Thread.sleep(100);  // and the heartbeats of the last moments
    }

    void close() throws InterruptedException {
        client.close();
        if (simulator == null) return;
        try (OutputStream in = simulator.getOutputStream()) {
            in.write("quit\n".getBytes(StandardCharsets.UTF_8));
        } catch (IOException ignored) {
            // already gone
        }
        if (!simulator.waitFor(2, TimeUnit.SECONDS)) simulator.destroy();
        if (listener.isAlive()) listener.join(1000);
    }
}
