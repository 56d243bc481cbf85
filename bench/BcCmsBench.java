// CMS signing and verification of 1 KiB with BouncyCastle and its own
// provider: the peer of cms_bench's velcor rows for bench/bc_compare.sh
// (not part of CI). For each key (RSA-2048, ECDSA P-256): sign embedded
// with SHA-256, the default signed attributes (content type, message
// digest, signing time, algorithm protection) and the signer certificate
// included, then encode; verify: parse that encoding and verify its signer
// with the included certificate, no chain check. Each loop runs 2 s to warm
// up, then 5 s measured, in one JVM (-Dbench.warmup=SECONDS and
// -Dbench.seconds=SECONDS change them).
//
//   java -cp bcprov.jar:bcpkix.jar:bcutil.jar BcCmsBench.java DIR
//
// DIR holds rsa.key.pem, rsa.cert.pem, ec.key.pem and ec.cert.pem (PKCS#8
// keys and PEM certificates); the program writes rsa.bc.p7m and ec.bc.p7m
// there (one signature each, for a check by another verifier) and prints
// the provider's version, then one line per loop: "bc <row> <operations
// per second> <operations per CPU second of the loop's thread> <JIT
// compilation ms during the measured loop>". The CPU figure holds up better
// on a loaded machine; compilation during the measured loop means the
// warm-up was too short for the JIT there (on a loaded machine its threads
// get little time), and the row measured partly interpreted code.
import java.io.FileReader;
import java.lang.management.CompilationMXBean;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.PrivateKey;
import java.security.Security;
import java.security.cert.X509Certificate;
import java.util.Collection;
import java.util.List;
import java.util.Locale;

import org.bouncycastle.asn1.pkcs.PrivateKeyInfo;
import org.bouncycastle.cert.X509CertificateHolder;
import org.bouncycastle.cert.jcajce.JcaCertStore;
import org.bouncycastle.cert.jcajce.JcaX509CertificateConverter;
import org.bouncycastle.cms.CMSProcessableByteArray;
import org.bouncycastle.cms.CMSSignedData;
import org.bouncycastle.cms.CMSSignedDataGenerator;
import org.bouncycastle.cms.SignerInformation;
import org.bouncycastle.cms.jcajce.JcaSimpleSignerInfoGeneratorBuilder;
import org.bouncycastle.cms.jcajce.JcaSimpleSignerInfoVerifierBuilder;
import org.bouncycastle.jce.provider.BouncyCastleProvider;
import org.bouncycastle.openssl.PEMParser;
import org.bouncycastle.openssl.jcajce.JcaPEMKeyConverter;
import org.bouncycastle.util.Store;

public class BcCmsBench {
    static final double WARM_UP_SECONDS =
            Double.parseDouble(System.getProperty("bench.warmup", "2"));
    static final double MEASURED_SECONDS =
            Double.parseDouble(System.getProperty("bench.seconds", "5"));

    interface Operation {
        void run() throws Exception;
    }

    // The content of cms_bench: 1 KiB of (i * 31 + 7) mod 256.
    static byte[] content() {
        byte[] bytes = new byte[1024];
        for (int i = 0; i < bytes.length; ++i)
            bytes[i] = (byte) (i * 31 + 7);
        return bytes;
    }

    static PrivateKey readKey(Path path) throws Exception {
        try (PEMParser parser = new PEMParser(new FileReader(path.toFile()))) {
            Object object = parser.readObject();
            if (!(object instanceof PrivateKeyInfo))
                throw new IllegalArgumentException(path + ": not a PKCS#8 private key");
            return new JcaPEMKeyConverter().setProvider("BC").getPrivateKey((PrivateKeyInfo) object);
        }
    }

    static X509Certificate readCertificate(Path path) throws Exception {
        try (PEMParser parser = new PEMParser(new FileReader(path.toFile()))) {
            Object object = parser.readObject();
            if (!(object instanceof X509CertificateHolder))
                throw new IllegalArgumentException(path + ": not a certificate");
            return new JcaX509CertificateConverter().setProvider("BC")
                    .getCertificate((X509CertificateHolder) object);
        }
    }

    static byte[] sign(byte[] content, PrivateKey key, X509Certificate cert, String algorithm)
            throws Exception {
        CMSSignedDataGenerator generator = new CMSSignedDataGenerator();
        generator.addSignerInfoGenerator(
                new JcaSimpleSignerInfoGeneratorBuilder().setProvider("BC").build(algorithm, key, cert));
        generator.addCertificates(new JcaCertStore(List.of(cert)));
        return generator.generate(new CMSProcessableByteArray(content), true).getEncoded();
    }

    @SuppressWarnings("unchecked")
    static void verify(byte[] signature) throws Exception {
        CMSSignedData signed = new CMSSignedData(signature);
        Store<X509CertificateHolder> certificates = signed.getCertificates();
        int verified = 0;
        for (SignerInformation signer : signed.getSignerInfos().getSigners()) {
            Collection<X509CertificateHolder> matches = certificates.getMatches(signer.getSID());
            if (matches.isEmpty())
                throw new IllegalStateException("no signer certificate");
            X509CertificateHolder cert = matches.iterator().next();
            if (!signer.verify(new JcaSimpleSignerInfoVerifierBuilder().setProvider("BC").build(cert)))
                throw new IllegalStateException("signature does not verify");
            ++verified;
        }
        if (verified != 1)
            throw new IllegalStateException("expected one signer");
    }

    static volatile int sink;

    static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();
    static final CompilationMXBean JIT = ManagementFactory.getCompilationMXBean();

    static long compilationMillis() {
        return JIT != null && JIT.isCompilationTimeMonitoringSupported()
                ? JIT.getTotalCompilationTime()
                : -1;
    }

    // Operations per second of `operation` after the warm-up, by the wall
    // clock and by this thread's CPU time, and the JIT's compilation time
    // during the measured loop (-1 when the JVM does not say).
    static double[] loop(Operation operation) throws Exception {
        long end = System.nanoTime() + (long) (WARM_UP_SECONDS * 1e9);
        while (System.nanoTime() < end)
            operation.run();
        long start = System.nanoTime();
        long cpuStart = THREADS.getCurrentThreadCpuTime();
        long jitStart = compilationMillis();
        end = start + (long) (MEASURED_SECONDS * 1e9);
        long count = 0;
        long now;
        do {
            operation.run();
            ++count;
            now = System.nanoTime();
        } while (now < end);
        long cpu = THREADS.getCurrentThreadCpuTime() - cpuStart;
        long jit = jitStart < 0 ? -1 : compilationMillis() - jitStart;
        return new double[] {count / ((now - start) / 1e9), count / (cpu / 1e9), jit};
    }

    static void print(String row, double[] rates) {
        System.out.printf(Locale.ROOT, "bc %s %.1f %.1f %.0f%n", row, rates[0], rates[1], rates[2]);
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.err.println("usage: BcCmsBench DIR");
            System.exit(2);
        }
        Security.addProvider(new BouncyCastleProvider());
        if (!THREADS.isCurrentThreadCpuTimeSupported())
            throw new IllegalStateException("no thread CPU time in this JVM");
        THREADS.setThreadCpuTimeEnabled(true);
        System.out.println("provider " + Security.getProvider("BC").getInfo());
        Path dir = Path.of(args[0]);
        byte[] content = content();
        String[][] keys = {{"rsa", "SHA256withRSA", "RSA"}, {"ec", "SHA256withECDSA", "ECDSA"}};
        for (String[] k : keys) {
            PrivateKey key = readKey(dir.resolve(k[0] + ".key.pem"));
            X509Certificate cert = readCertificate(dir.resolve(k[0] + ".cert.pem"));
            byte[] signature = sign(content, key, cert, k[1]);
            verify(signature);
            Files.write(dir.resolve(k[0] + ".bc.p7m"), signature);
            print("sign-" + k[2], loop(() -> sink += sign(content, key, cert, k[1]).length));
            print("verify-" + k[2], loop(() -> verify(signature)));
        }
    }
}
