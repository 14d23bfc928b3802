package vostrel.sys;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Run in a child JVM by the tests: drives a job along a path that would
 * crash a careless native side, and prints every result.
 *   failed: every operation on a job whose constructor found no printer
 *   twice:  a job released by end and then by finalize
 *   race:   one job used by four threads while a fifth releases and rebuilds it
 */
public final class PrinterJobProbe {
    private PrinterJobProbe() {}

    @SuppressWarnings({"deprecation", "removal"})
    public static void main(String[] args) throws InterruptedException {
        if (args[0].equals("race")) {
            race();
            return;
        }
        PrinterJob job = new PrinterJob();
        job.PrinterJobConstructor(false);
        StringBuilder out = new StringBuilder("constructor status=" + job.status);
        if (args[0].equals("failed")) {
            out.append(" startDoc=").append(job.startDoc()).append(" status=").append(job.status)
               .append(" startPage=").append(job.startPage())
               .append(" endPage=").append(job.endPage())
               .append(" endDoc=").append(job.endDoc())
               .append(" setFont=").append(job.setFont(10, true))
               .append(" restoreFont=").append(job.restoreFont())
               .append(" drawLine=").append(job.drawLine(0, 0, 10, 10));
            job.drawString(0, 0, "x");
            out.append(" width=").append(job.stringWidth("x"))
               .append(" height=").append(job.stringHeight("x"))
               .append(" caps=").append(job.getHpixels()).append(',').append(job.getVpixels())
               .append(',').append(job.getHsize()).append(',').append(job.getVsize());
        } else {
            job.setFont(10, false);
            job.setFont(12, true);
            job.startDoc();
            job.startPage();
            job.end();
            out.append(" fields=").append(job.pdlgHandle | job.pdcHandle | job.docInfoHandle
                                          | job.oldFontHandle | job.currentFontHandle);
        }
        job.end();
        job.finalize();
        out.append(" released");
        System.out.println(out);
    }

    private static volatile boolean stop;

    /** Prints the calls that found the job's device and the releases; no document is started. */
    private static void race() throws InterruptedException {
        PrinterJob job = new PrinterJob();
        job.PrinterJobConstructor(false);
        AtomicLong found = new AtomicLong();
        AtomicLong releases = new AtomicLong();
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < 4; ++t) {
            final int size = 8 + t;
            threads.add(new Thread(() -> {
                while (!stop) {
                    job.setFont(size, true);
                    if (job.stringWidth("Race") > 0) found.incrementAndGet();
                    job.stringHeight("Race");
                    job.drawString(10, 10, "Race");
                    job.drawLine(0, 0, 10, 10);
                    job.restoreFont();
                    job.getHpixels();
                }
            }));
        }
        threads.add(new Thread(() -> {
            while (!stop) {
                job.end();
                releases.incrementAndGet();
                Thread.yield();
                job.PrinterJobConstructor(false);
            }
        }));
        for (Thread t : threads) t.start();
        Thread.sleep(1500);
        stop = true;
        for (Thread t : threads) t.join();
        job.end();
        System.out.println(found.get() + " " + releases.get());
    }
}
