import static java.nio.charset.StandardCharsets.UTF_8;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.Objects;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import lumo.applet.JNIException;
import lumo.applet.JNINotInitialized;
import lumo.applet.jsorvik.JSorvikNative;

/**
 * Runs one scenario against libfenrow and a stand-in libSorvik in a real JVM.
 * Properties: fenrow (the bridge), stub and stubnoerr (the two stand-ins),
 * work (a folder for the scenario's own copy of the stand-in).
 */
public class FenrowE2E {
    static final long NOT_INITIALIZED = 0x87820001L;
    static final long JAVA_STRING = 0x87820005L;
    static final long NOT_LOADED = 0x87820006L;
    static final long ENTRY_MISSING = 0x87820007L;
    static final long JAVA_FIELD = 0x8782000aL;
    static final long UNSUPPORTED_OPTION = 0x87820011L;
    static final String TAG = "Fenrow $Name: V1800 $";

    static int passed;
    static int failed;
    static Path work;

    interface Body {
        Object run() throws Exception;
    }

    interface Scenario {
        void run() throws Exception;
    }

    // ---- checks -------------------------------------------------------------

    static void check(String what, boolean ok) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL: " + what);
        }
    }

    static void eq(String what, Object expected, Object actual) {
        boolean ok = Objects.equals(expected, actual);
        if (!ok)
            System.out.println("  " + what + ": expected <" + expected + "> got <" + actual + ">");
        check(what, ok);
    }

    static Object ok(String what, Body body) {
        try {
            Object r = body.run();
            passed++;
            return r;
        } catch (Exception e) {
            failed++;
            System.out.println("FAIL: " + what + ": " + e + " code=" + codeOf(e));
            return null;
        }
    }

    static long codeOf(Exception e) {
        if (e instanceof JNIException)
            return ((JNIException) e).code;
        if (e instanceof JNINotInitialized)
            return ((JNINotInitialized) e).code;
        return -1;
    }

    /** Expects `cls` with `code`, and `message` unless it is null. */
    static void fails(String what, Class<? extends Exception> cls, long code, String message, Body body) {
        try {
            Object r = body.run();
            check(what + ": expected " + cls.getSimpleName() + " but got <" + r + ">", false);
        } catch (Exception e) {
            eq(what + " class", cls, e.getClass());
            eq(what + " code", code, codeOf(e));
            if (message != null)
                eq(what + " message", message, e.getMessage());
        }
    }

    /** Expects a Java error (not an Exception) of exactly `cls` with `message`. */
    static void failsWithError(String what, Class<? extends Throwable> cls, String message, Body body) {
        try {
            Object r = body.run();
            check(what + ": expected " + cls.getSimpleName() + " but got <" + r + ">", false);
        } catch (Throwable e) {
            eq(what + " class", cls, e.getClass());
            eq(what + " message", message, e.getMessage());
        }
    }

    static void failsJni(String what, long code, String message, Body body) {
        fails(what, JNIException.class, code, message, body);
    }

    // ---- the stand-in's folder and log --------------------------------------

    static Path fresh(String name, String stubProperty, String script) throws IOException {
        Path dir = work.resolve(name);
        if (Files.exists(dir)) {
            try (Stream<Path> all = Files.walk(dir)) {
                for (Path p : all.sorted(Comparator.reverseOrder()).collect(Collectors.toList()))
                    Files.delete(p);
            }
        }
        Files.createDirectories(dir);
        Files.copy(Paths.get(System.getProperty(stubProperty)), dir.resolve("libSorvik.so"));
        Files.writeString(dir.resolve("stub-script.txt"), script, UTF_8);
        return dir;
    }

    static Path fresh(String name, String script) throws IOException {
        return fresh(name, "stub", script);
    }

    static List<String> log(Path dir) throws IOException {
        Path p = dir.resolve("stub-calls.log");
        return Files.exists(p) ? Files.readAllLines(p, UTF_8) : new ArrayList<>();
    }

    /** The log lines of one function, without sequence number and thread. */
    static List<String> calls(Path dir, String function) throws IOException {
        List<String> out = new ArrayList<>();
        for (String line : log(dir)) {
            String[] f = line.split(" ", 4);
            if (f.length >= 3 && f[2].equals(function))
                out.add(f.length == 4 ? f[2] + " " + f[3] : f[2]);
        }
        return out;
    }

    /** Index of the first log line containing `text` after line `from`, or -1. */
    static int find(List<String> lines, String text, int from) {
        for (int i = from + 1; i < lines.size(); i++)
            if (lines.get(i).contains(text))
                return i;
        return -1;
    }

    static String hex8(String s) {
        StringBuilder b = new StringBuilder();
        for (byte x : s.getBytes(UTF_8))
            b.append(String.format("%02x", x & 0xff));
        return b.toString();
    }

    static String hex16(String s) {
        StringBuilder b = new StringBuilder();
        for (char c : s.toCharArray())
            b.append(String.format("%04x", (int) c));
        return b.toString();
    }

    /** After UnInitialize: every buffer and handle came back, once, and no two calls overlapped. */
    static void books(Path dir) throws IOException {
        List<String> lines = log(dir);
        for (String bad : new String[] {"BAD_FREE", "BAD_HANDLE", "OVERLAP"})
            check(dir.getFileName() + ": no " + bad, lines.stream().noneMatch(l -> l.contains(bad)));
        List<String> leaks = lines.stream().filter(l -> l.contains("leaks=")).collect(Collectors.toList());
        check(dir.getFileName() + ": the stand-in was unloaded", leaks.stream().anyMatch(l -> l.contains("UNLOAD")));
        for (String l : leaks)
            check(dir.getFileName() + ": " + l, l.endsWith("leaks=0"));
    }

    static JSorvikNative bound(Path dir) throws Exception {
        JSorvikNative n = new JSorvikNative();
        n.Initialize(dir.toString());
        return n;
    }

    // ---- scenarios ------------------------------------------------------------

    static final Object[][] ONLY_AFTER_INITIALIZE = {
        {"GetAbout", (Body) () -> new JSorvikNative().GetAbout()},
        {"InitializeLibrary", (Body) () -> { new JSorvikNative().InitializeLibrary("/tmp"); return null; }},
        {"CertificateLoadWindowsStore", (Body) () -> new JSorvikNative().CertificateLoadWindowsStore(true)},
        {"CertificateLoadPkcs11Store", (Body) () -> new JSorvikNative().CertificateLoadPkcs11Store()},
        {"CertificateLoadPkcs12Store", (Body) () -> new JSorvikNative().CertificateLoadPkcs12Store("d", "p")},
        {"SignCms", (Body) () -> new JSorvikNative().SignCms("a", "b")},
        {"SignCmsDetached", (Body) () -> new JSorvikNative().SignCmsDetached("a", "b")},
        {"CoSignCms", (Body) () -> new JSorvikNative().CoSignCms("a", "b")},
        {"CoSignCmsDetached", (Body) () -> new JSorvikNative().CoSignCmsDetached("a", "b", "c")},
        {"SignCades", (Body) () -> new JSorvikNative().SignCades("a", "b", 1)},
        {"SignCadesDetached", (Body) () -> new JSorvikNative().SignCadesDetached("a", "b", 1)},
        {"CoSignCades", (Body) () -> new JSorvikNative().CoSignCades("a", "b", 1)},
        {"CoSignCadesDetached", (Body) () -> new JSorvikNative().CoSignCadesDetached("a", "b", "c", 1)},
        {"SignPades option 0", (Body) () -> new JSorvikNative().SignPades("a", "b", 0, new PadesParams())},
        {"CAdESGetTimeStampSN", (Body) () -> new JSorvikNative().CAdESGetTimeStampSN("a")},
        {"PAdESGetTimeStampSN", (Body) () -> new JSorvikNative().PAdESGetTimeStampSN("a")},
    };

    static void notInitialized() throws Exception {
        for (Object[] row : ONLY_AFTER_INITIALIZE)
            fails((String) row[0], JNINotInitialized.class, NOT_INITIALIZED, "jni not initialized", (Body) row[1]);
        JSorvikNative n = new JSorvikNative();
        ok("UnInitialize is silent", () -> { n.UnInitialize(); return null; });
        ok("FinalizeLibraryLibrary is silent", () -> { n.FinalizeLibraryLibrary(); return null; });
    }

    static void padesOptionFirst() throws Exception {
        JSorvikNative n = new JSorvikNative();
        failsJni("option 1 before Initialize", UNSUPPORTED_OPTION, "jni error",
                 () -> n.SignPades("a", "b", 1, new PadesParams()));
        Path dir = fresh("pades-option", "");
        n.Initialize(dir.toString());
        failsJni("option 2 when bound", UNSUPPORTED_OPTION, "jni error",
                 () -> n.SignPades("a", "b", 2, new PadesParams()));
        eq("nothing signed", 0, calls(dir, "SvkSignPades").size());
        n.UnInitialize();
        books(dir);
    }

    static void missingLibrary() throws Exception {
        // The working directory holds a libSorvik.so: a bare name must not
        // find it there.
        Path cwdLog = Paths.get("").toAbsolutePath().resolve("stub-calls.log");
        Files.deleteIfExists(cwdLog);
        check("the working directory holds a libSorvik.so",
              Files.exists(Paths.get("").toAbsolutePath().resolve("libSorvik.so")));
        JSorvikNative n = new JSorvikNative();
        failsJni("empty directory", NOT_LOADED, "jni error", () -> { n.Initialize(""); return null; });
        failsJni("null directory", NOT_LOADED, "jni error", () -> { n.Initialize(null); return null; });
        Path empty = work.resolve("no-library");
        Files.createDirectories(empty);
        failsJni("folder without the library", NOT_LOADED, "jni error",
                 () -> { n.Initialize(empty.toString()); return null; });
        fails("still not bound", JNINotInitialized.class, NOT_INITIALIZED, null, () -> n.GetAbout());
        // A library from the working directory would have logged a call.
        n.UnInitialize();
        check("nothing loaded from the working directory", !Files.exists(cwdLog));
    }

    static void missingEntry() throws Exception {
        Path dir = fresh("missing-entry", "stubnoerr", "");
        JSorvikNative n = new JSorvikNative();
        failsJni("first Initialize", ENTRY_MISSING, "jni error", () -> { n.Initialize(dir.toString()); return null; });
        failsJni("second Initialize", ENTRY_MISSING, "jni error", () -> { n.Initialize(dir.toString()); return null; });
        fails("GetAbout", JNINotInitialized.class, NOT_INITIALIZED, "jni not initialized", () -> n.GetAbout());
        fails("SignCms", JNINotInitialized.class, NOT_INITIALIZED, "jni not initialized", () -> n.SignCms("a", "b"));
        ok("UnInitialize is silent", () -> { n.UnInitialize(); return null; });
        ok("FinalizeLibraryLibrary is silent", () -> { n.FinalizeLibraryLibrary(); return null; });
        check("binding calls nothing", log(dir).stream().noneMatch(l -> l.contains(" Svk")));
    }

    static void directoryJoin() throws Exception {
        Path dir = fresh("join-žluť-😀", "SvkInitializeLibrary#3 rc=80002222\n");
        Path other = fresh("join-other", "");
        String d = dir.toString();
        JSorvikNative n = bound(dir);
        ok("a second Initialize with another folder", () -> { n.Initialize(other.toString()); return null; });
        ok("InitializeLibrary without '/'", () -> { n.InitializeLibrary(d); return null; });
        ok("InitializeLibrary with '/'", () -> { n.InitializeLibrary(d + "/"); return null; });
        failsJni("InitializeLibrary failing", 0x80002222L, "Stub error", () -> { n.InitializeLibrary(d); return null; });
        List<String> init = calls(dir, "SvkInitializeLibrary");
        List<String> font = calls(dir, "SvkSetPadesFont");
        eq("three InitializeLibrary calls", 3, init.size());
        for (String line : init)
            eq("one '/'", "SvkInitializeLibrary dir=u16:" + hex16(d + "/"), line);
        eq("a font only after a 0 result", 2, font.size());
        for (String line : font)
            eq("font path", "SvkSetPadesFont path=u16:" + hex16(d + "/FreeSans.ttf"), line);
        List<String> lines = log(dir);
        int first = find(lines, "SvkInitializeLibrary", -1);
        check("the font follows its InitializeLibrary", find(lines, "SvkSetPadesFont", first) == first + 1);
        check("the other folder was never loaded", log(other).isEmpty());
        n.FinalizeLibraryLibrary();
        n.UnInitialize();
        books(dir);
    }

    static void echoRoundTrip() throws Exception {
        Path dir = fresh("echo", "");
        JSorvikNative n = bound(dir);
        String s = "žluťoučký kůň 😀";
        String s2 = s + " 2";
        String s3 = s + " 3";
        Object[][] rows = {
            {"SvkSignCms", (Body) () -> n.SignCms(s, s2), false},
            {"SvkSignCmsDetached", (Body) () -> n.SignCmsDetached(s, s2), false},
            {"SvkCoSignCms", (Body) () -> n.CoSignCms(s, s2), false},
            {"SvkCoSignCmsDetached", (Body) () -> n.CoSignCmsDetached(s, s2, s3), true},
            {"SvkSignCades", (Body) () -> n.SignCades(s, s2, 7), false},
            {"SvkSignCadesDetached", (Body) () -> n.SignCadesDetached(s, s2, 7), false},
            {"SvkCoSignCades", (Body) () -> n.CoSignCades(s, s2, 7), false},
            {"SvkCoSignCadesDetached", (Body) () -> n.CoSignCadesDetached(s, s2, s3, 7), true},
        };
        for (Object[] row : rows) {
            String fn = (String) row[0];
            eq(fn + " result", s, ok(fn, (Body) row[1]));
            List<String> c = calls(dir, fn);
            eq(fn + " calls", 1, c.size());
            String line = c.isEmpty() ? "" : c.get(0);
            check(fn + " t1 as UTF-8", line.contains(" t1=u8:" + hex8(s) + " "));
            check(fn + " t2 as UTF-8", line.contains(" t2=u8:" + hex8(s2)));
            if ((Boolean) row[2])
                check(fn + " t3 as UTF-8", line.endsWith(" t3=u8:" + hex8(s3)));
            if (fn.contains("Cades"))
                check(fn + " number", line.contains(" n=7 "));
        }
        n.UnInitialize();
        books(dir);
    }

    static void badText() throws Exception {
        Path dir = fresh("bad-text", "");
        JSorvikNative n = bound(dir);
        String[] bad = {"a\uD800b", "\uDC00", "ab\uD83D", "a\u0000b"};
        for (String t : bad) {
            String name = hex16(t);
            failsJni("SignCms t1 " + name, JAVA_STRING, "jni error", () -> n.SignCms(t, "x"));
            failsJni("SignCades t2 " + name, JAVA_STRING, "jni error", () -> n.SignCades("x", t, 1));
            failsJni("CoSignCmsDetached t3 " + name, JAVA_STRING, "jni error", () -> n.CoSignCmsDetached("x", "y", t));
            failsJni("SignPades t1 " + name, JAVA_STRING, "jni error", () -> n.SignPades(t, "x", 0, new PadesParams()));
            failsJni("CAdESGetTimeStampSN " + name, JAVA_STRING, "jni error", () -> n.CAdESGetTimeStampSN(t));
            failsJni("Pkcs12 data " + name, JAVA_STRING, "jni error", () -> n.CertificateLoadPkcs12Store(t, "p"));
        }
        PadesParams image = new PadesParams();
        image.signatureType = 2;
        image.signatureImageB64 = "QUJD\uD800";
        failsJni("SignPades image field", JAVA_STRING, "jni error", () -> n.SignPades("x", "y", 0, image));
        List<String> reached = log(dir).stream()
            .filter(l -> l.matches("\\d+ \\d+ Svk(Sign|CoSign|OpenCades|OpenMemCertStore).*"))
            .collect(Collectors.toList());
        eq("nothing reached the library", List.of(), reached);
        n.UnInitialize();
        books(dir);
    }

    static void nullAndPassword() throws Exception {
        Path dir = fresh("null-password", "");
        JSorvikNative n = bound(dir);
        eq("null texts sign the empty text", "", ok("SignCms(null, null)", () -> n.SignCms(null, null)));
        check("\"\" reaches the library", calls(dir, "SvkSignCms").get(0).endsWith(" t1=u8: t2=u8:"));
        String[][] rows = {
            {null, "pwd=null"},
            {"", "pwd=null"},
            {"pässwörd-€", "pwd=u16:" + hex16("pässwörd-€")},
            {"😀", "pwd=u16:d83dde00"},
        };
        for (int i = 0; i < rows.length; i++) {
            String password = rows[i][0];
            ok("Pkcs12 store, password " + password, () -> n.CertificateLoadPkcs12Store("MIIB", password));
            String line = calls(dir, "SvkOpenMemCertStore").get(i);
            eq("password " + password, "SvkOpenMemCertStore data=u8:" + hex8("MIIB") + " " + rows[i][1], line);
        }
        n.UnInitialize();
        books(dir);
    }

    static void errorCodes() throws Exception {
        Path dir = fresh("error-codes",
            "SvkSignCms#1 rc=87820010\n"
            + "SvkSignCms#2 rc=80001234\nSvkGetErrorMessage#1 errmsg=text:Chyba podpisu ž\n"
            + "SvkSignCms#3 rc=80001234\nSvkGetErrorMessage#2 errmsg=fail\n"
            + "SvkSignCms#4 rc=80001234\nSvkGetErrorMessage#3 errmsg=null\n");
        JSorvikNative n = bound(dir);
        failsJni("a code inside the bridge's range", 0x87820010L, "jni error", () -> n.SignCms("a", "b"));
        eq("no message asked for it", 0, calls(dir, "SvkGetErrorMessage").size());
        Object[][] rows = {{"Chyba podpisu ž"}, {"jni error"}, {""}};
        for (Object[] row : rows)
            failsJni("message " + row[0], 0x80001234L, (String) row[0], () -> n.SignCms("a", "b"));
        List<String> asked = calls(dir, "SvkGetErrorMessage");
        eq("three lookups", 3, asked.size());
        for (String line : asked)
            eq("lookup", "SvkGetErrorMessage code=80001234 kind=2", line);
        n.UnInitialize();
        books(dir);
    }

    // Failures the bridge cannot report the ordinary way still reach Java as
    // a pending exception: a method that returns null with nothing pending
    // reads as a success.
    static void unreportedFailures() throws Exception {
        Path dir = fresh("unreported",
            "SvkSignCms#1 rc=80001234\nSvkGetErrorMessage#1 throw=bad_alloc\n"
            + "SvkSignCms#2 throw=error\n"
            + "SvkSignCms#3 throw=bad_alloc\n");
        JSorvikNative n = bound(dir);
        failsWithError("memory runs out while raising the library's error", OutOfMemoryError.class,
                       "jni error", () -> n.SignCms("a", "b"));
        failsWithError("the library throws", Error.class, "jni error", () -> n.SignCms("a", "b"));
        failsJni("memory runs out inside the call", JAVA_STRING, "jni error", () -> n.SignCms("a", "b"));
        eq("the bridge goes on", "a", ok("SignCms", () -> n.SignCms("a", "b")));
        n.UnInitialize();
        books(dir);
    }

    static void buffers() throws Exception {
        Path dir = fresh("buffers",
            "SvkSignCms#1 out=null\n"
            + "SvkSignCms#2 rc=80000001\nSvkSignCms#2 out=text:left behind\n"
            + "SvkGetVersionLibrary#1 rc=80000002\n"
            + "SvkOpenCades serials=0:AA,BB\nSvkGetTimeStampSerialNumHex#1 rc=80000003\n");
        JSorvikNative n = bound(dir);
        eq("0 with no buffer", "", ok("SignCms", () -> n.SignCms("a", "b")));
        failsJni("a failure with a buffer", 0x80000001L, "Stub error", () -> n.SignCms("a", "b"));
        failsJni("a failing version with a text", 0x80000002L, null, () -> n.GetAbout());
        eq("a serial that cannot be read is skipped", List.of("BB"),
           Arrays.asList((String[]) ok("CAdESGetTimeStampSN", () -> n.CAdESGetTimeStampSN("c"))));
        n.UnInitialize();
        books(dir);
    }

    static void pemEnum() throws Exception {
        Path dir = fresh("pem",
            "SvkGetCountCertificates count=3\nSvkGetCertificatePem pem.fail=1\n"
            + "SvkOpenPkcs11CertStore#2 rc=80003333\n");
        JSorvikNative n = bound(dir);
        eq("system store", "pem0\npem2", ok("system store", () -> n.CertificateLoadWindowsStore(false)));
        eq("card store", "pem0\npem2", ok("card store", () -> n.CertificateLoadWindowsStore(true)));
        eq("token store", "pem0\npem2", ok("token store", () -> n.CertificateLoadPkcs11Store()));
        eq("system store name", "SvkOpenWinCertStore name=u16:" + hex16("MY") + " flags=0",
           calls(dir, "SvkOpenWinCertStore").get(0));
        ok("SignCms on the token store", () -> n.SignCms("a", "b"));
        check("signs with the open store", calls(dir, "SvkSignCms").get(0).contains(" store=store3 "));
        failsJni("a token store that fails to open", 0x80003333L, null, () -> n.CertificateLoadPkcs11Store());
        ok("SignCms without a store", () -> n.SignCms("a", "b"));
        check("signs with no store", calls(dir, "SvkSignCms").get(1).contains(" store=null "));
        // Each store is closed before the next opens.
        List<String> lines = log(dir);
        int open1 = find(lines, "SvkOpenWinCertStore", -1);
        int close1 = find(lines, "SvkCloseCertStore store=store1", open1);
        int open2 = find(lines, "SvkOpenWinCardCertStore", open1);
        check("store 1 closed before store 2 opens", close1 > open1 && close1 < open2);
        int close2 = find(lines, "SvkCloseCertStore store=store2", open2);
        int open3 = find(lines, "SvkOpenPkcs11CertStore", open2);
        check("store 2 closed before store 3 opens", close2 > open2 && close2 < open3);
        eq("the token was prepared before each open", 2, calls(dir, "SvkInitializePkcs11").size());
        n.UnInitialize();
        books(dir);
    }

    static PadesParams pades(int type) {
        PadesParams p = new PadesParams();
        p.signatureType = type;
        p.signaturePage = 2;
        p.posX = 1.5f;
        p.posY = 2.5f;
        p.width = 100f;
        p.height = 50f;
        p.pdfSignLocation = "Praha";
        p.pdfSignerName = "Jan Novák";
        p.pdfSignReason = "Souhlas";
        p.description = "Popis";
        p.signatureImageB64 = "SIGB64";
        p.backgroundImageB64 = "BGB64";
        return p;
    }

    static void padesTable() throws Exception {
        Path dir = fresh("pades", "");
        JSorvikNative n = bound(dir);
        String common = " @0=0 @8=u16:" + hex16("Praha") + " @16=u16:" + hex16("Jan Novák")
            + " @24=u16:" + hex16("Souhlas") + " @32=0 @36=1 @40=0";
        String pos = " @48=0 @56=2 @60=1.5 @64=2.5 @68=100 @72=50 @76=0";
        String none = " @48=0 @56=0 @60=0 @64=0 @68=0 @72=0 @76=0";
        String desc = " @80=u16:" + hex16("Popis");
        String sig = " @88=u8:" + hex8("SIGB64");
        String bg = " @96=u8:" + hex8("BGB64");
        String[] expected = {
            common + " @44=1" + pos + desc + " @88=null" + bg,
            common + " @44=1" + pos + " @80=null" + sig + bg,
            common + " @44=1" + pos + desc + sig + bg,
            common + " @44=0" + none + " @80=null @88=null @96=null",
        };
        for (int type = 0; type <= 3; type++) {
            int t = type;
            eq("type " + type + " result", "pdf", ok("type " + type, () -> n.SignPades("pdf", "x", 0, pades(t))));
            List<String> c = calls(dir, "SvkSignPades");
            eq("type " + type + " block", "SvkSignPades" + expected[type] + " store=null t1=u8:" + hex8("pdf")
               + " t2=u8:" + hex8("x"), c.get(c.size() - 1));
        }
        // Fields the type does not read may be missing or null.
        Object[][] rows = {
            // type, parameters, expected code (0: signed)
            {3, new PadesParamsWithoutPosX(), 0L},
            {2, new PadesParamsWithoutPosX(), JAVA_FIELD},
            {0, new PadesParamsWithoutPosX(), JAVA_FIELD},
            {0, null, JAVA_FIELD},
            {0, "not parameters", JAVA_FIELD},
        };
        for (Object[] row : rows) {
            Object p = row[1];
            if (p instanceof PadesParamsWithoutPosX)
                ((PadesParamsWithoutPosX) p).signatureType = (Integer) row[0];
            run("type " + row[0] + " with " + (p == null ? "null" : p.getClass().getSimpleName()),
                (Long) row[2], () -> n.SignPades("pdf", "x", 0, p));
        }
        for (int type = 0; type <= 3; type++) {
            PadesParams p = pades(type);
            p.description = null;
            run("null description, type " + type, type == 1 || type == 3 ? 0L : JAVA_FIELD,
                () -> n.SignPades("pdf", "x", 0, p));
        }
        PadesParams emptyDescription = pades(2);
        emptyDescription.description = "";
        emptyDescription.pdfSignLocation = "";
        ok("empty description", () -> n.SignPades("pdf", "x", 0, emptyDescription));
        List<String> c = calls(dir, "SvkSignPades");
        String last = c.get(c.size() - 1);
        check("an empty description is a null pointer", last.contains(" @80=null "));
        check("an empty location is a null pointer", last.contains(" @8=null "));
        eq("signed only what could be read", 4 + 1 + 2 + 1, c.size());
        n.UnInitialize();
        books(dir);
    }

    static void run(String what, long expected, Body body) {
        if (expected == 0)
            ok(what, body);
        else
            failsJni(what, expected, "jni error", body);
    }

    static void serials() throws Exception {
        StringBuilder forty = new StringBuilder("0:");
        List<String> fortyList = new ArrayList<>();
        for (int i = 0; i < 40; i++) {
            String s = String.format("%04X", 0xA000 + i);
            fortyList.add(s);
            forty.append(i == 0 ? "" : ",").append(s);
        }
        Path dir = fresh("serials",
            "SvkOpenCades#1 serials=0:0A1B,FF00;1:\n"
            + "SvkOpenCades#2 serials=" + forty + "\n"
            + "SvkOpenCades#3 serials=0:;1:\n"
            + "SvkOpenCades#4 serials=0:AA;1:BB\n"
            + "SvkGetCadesSignatureCountTimeStamps#7 rc=80005555\n"
            + "SvkOpenPades serials=0:AB;1:;2:CD\n");
        JSorvikNative n = bound(dir);
        Object[][] rows = {
            {"two stamps, then none", List.of("0A1B", "FF00")},
            {"forty", fortyList},
            {"none", List.of()},
        };
        for (Object[] row : rows) {
            String[] got = (String[]) ok((String) row[0], () -> n.CAdESGetTimeStampSN("cades"));
            eq((String) row[0], row[1], got == null ? null : Arrays.asList(got));
        }
        failsJni("a failure at signature 1", 0x80005555L, null, () -> n.CAdESGetTimeStampSN("cades"));
        eq("every document closed", calls(dir, "SvkOpenCades").size(), calls(dir, "SvkCloseCades").size());
        String[] pdf = (String[]) ok("PAdES", () -> n.PAdESGetTimeStampSN("pdf"));
        eq("PAdES serials", List.of("AB", "CD"), pdf == null ? null : Arrays.asList(pdf));
        n.UnInitialize();
        books(dir);
    }

    static void threads() throws Exception {
        Path dir = fresh("threads", "SvkGetCountCertificates count=2\n");
        JSorvikNative n = bound(dir);
        List<Exception> errors = new ArrayList<>();
        Runnable signer = () -> {
            try {
                for (int i = 0; i < 200; i++)
                    if (!"x".equals(n.SignCms("x", "y")))
                        throw new IllegalStateException("wrong result");
            } catch (Exception e) {
                synchronized (errors) { errors.add(e); }
            }
        };
        Runnable loader = () -> {
            try {
                for (int i = 0; i < 200; i++)
                    if (!"pem0\npem1".equals(n.CertificateLoadWindowsStore(false)))
                        throw new IllegalStateException("wrong PEM");
            } catch (Exception e) {
                synchronized (errors) { errors.add(e); }
            }
        };
        Thread a = new Thread(signer);
        Thread b = new Thread(loader);
        a.start();
        b.start();
        a.join();
        b.join();
        eq("no failures", List.of(), errors);
        eq("every signature made", 200, calls(dir, "SvkSignCms").size());
        n.UnInitialize();
        books(dir);
    }

    static void version() throws Exception {
        Path dir = fresh("version", "SvkGetVersionLibrary#2 version=null\nSvkGetVersionLibrary#3 version=text:Štub 2\n");
        JSorvikNative n = bound(dir);
        eq("with a version", "Stub 1.0, " + TAG, ok("GetAbout", () -> n.GetAbout()));
        eq("without", TAG, ok("GetAbout", () -> n.GetAbout()));
        eq("non-ASCII", "Štub 2, " + TAG, ok("GetAbout", () -> n.GetAbout()));
        n.UnInitialize();
        books(dir);
    }

    static void finalizeFailure() throws Exception {
        Path dir = fresh("finalize", "SvkFinalizePkcs11#1 rc=80004444\n");
        JSorvikNative n = bound(dir);
        n.InitializeLibrary(dir.toString());
        ok("a failing finalise is silent", () -> { n.FinalizeLibraryLibrary(); return null; });
        eq("the library is not finalised after it", 0, calls(dir, "SvkFinalizeLibrary").size());
        ok("a second finalise", () -> { n.FinalizeLibraryLibrary(); return null; });
        eq("finalised now", 1, calls(dir, "SvkFinalizeLibrary").size());
        n.UnInitialize();
        eq("UnInitialize does not finalise again", 2, calls(dir, "SvkFinalizePkcs11").size());
        books(dir);
    }

    static void reload() throws Exception {
        Path dir = fresh("reload", "");
        JSorvikNative n = bound(dir);
        n.InitializeLibrary(dir.toString());
        n.CertificateLoadWindowsStore(false);
        n.UnInitialize();
        List<String> lines = log(dir);
        int close = find(lines, "SvkCloseCertStore", -1);
        int pkcs11 = find(lines, "SvkFinalizePkcs11", close);
        int library = find(lines, "SvkFinalizeLibrary", pkcs11);
        int unload = find(lines, "UNLOAD", library);
        check("store closed, finalised, then unloaded", close >= 0 && pkcs11 > close && library > pkcs11 && unload > library);
        ok("Initialize again", () -> { n.Initialize(dir.toString()); return null; });
        eq("GetAbout after the reload", "Stub 1.0, " + TAG, ok("GetAbout", () -> n.GetAbout()));
        lines = log(dir);
        check("a fresh load", find(lines, "LOAD pid", unload) > unload);
        n.UnInitialize();
        eq("nothing to finalise the second time", 1, calls(dir, "SvkFinalizeLibrary").size());
        books(dir);
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.out.println("usage: FenrowE2E <scenario>");
            System.exit(2);
        }
        work = Paths.get(System.getProperty("work"));
        Files.createDirectories(work);
        System.load(System.getProperty("fenrow"));
        Object[][] scenarios = {
            {"not_initialized", (Scenario) FenrowE2E::notInitialized},
            {"pades_option_first", (Scenario) FenrowE2E::padesOptionFirst},
            {"missing_library", (Scenario) FenrowE2E::missingLibrary},
            {"missing_entry", (Scenario) FenrowE2E::missingEntry},
            {"directory_join", (Scenario) FenrowE2E::directoryJoin},
            {"echo_round_trip", (Scenario) FenrowE2E::echoRoundTrip},
            {"bad_text", (Scenario) FenrowE2E::badText},
            {"null_and_password", (Scenario) FenrowE2E::nullAndPassword},
            {"error_codes", (Scenario) FenrowE2E::errorCodes},
            {"unreported_failures", (Scenario) FenrowE2E::unreportedFailures},
            {"buffers", (Scenario) FenrowE2E::buffers},
            {"pem_and_stores", (Scenario) FenrowE2E::pemEnum},
            {"pades_table", (Scenario) FenrowE2E::padesTable},
            {"serials", (Scenario) FenrowE2E::serials},
            {"threads", (Scenario) FenrowE2E::threads},
            {"version", (Scenario) FenrowE2E::version},
            {"finalize_failure", (Scenario) FenrowE2E::finalizeFailure},
            {"reload", (Scenario) FenrowE2E::reload},
        };
        Scenario chosen = null;
        for (Object[] s : scenarios)
            if (s[0].equals(args[0]))
                chosen = (Scenario) s[1];
        if (chosen == null) {
            System.out.println("unknown scenario " + args[0]);
            System.exit(2);
        }
        try {
            chosen.run();
        } catch (Exception e) {
            failed++;
            System.out.println("FAIL: scenario stopped: " + e + " code=" + codeOf(e));
            e.printStackTrace(System.out);
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
