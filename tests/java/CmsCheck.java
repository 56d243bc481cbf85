// The second verifier of CMS signatures: BouncyCastle on the JVM, run by the
// JDK's source launcher (no build step):
//
//   java -cp bcprov.jar:bcpkix.jar:bcutil.jar CmsCheck.java SUBCOMMAND ...
//
// Subcommands:
//   verify [--certs PEM] SIG [CONTENT]
//       Verifies every SignerInfo of the DER signature SIG (CONTENT: the
//       detached content) against its certificate, looked up in the
//       signature's certificate set and then in PEM (certificates a
//       signature may leave out). Prints one line per signer:
//         signer <index> <subject>: OK | FAIL <reason>
//   verify-batch [--certs PEM] LIST
//       The same for each line of LIST, "SIG" or "SIG<TAB>CONTENT"; every
//       output line starts with SIG and a blank.
//
// Exit status: 0 every signer of every signature verifies, 1 a signer does
// not (or a signature has none), 2 bad arguments or unreadable input.
import java.io.FileInputStream;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.Security;
import java.security.cert.Certificate;
import java.security.cert.CertificateFactory;
import java.security.cert.X509Certificate;
import java.util.ArrayList;
import java.util.Collection;
import java.util.List;

import org.bouncycastle.cert.X509CertificateHolder;
import org.bouncycastle.cert.jcajce.JcaX509CertificateHolder;
import org.bouncycastle.cms.CMSProcessableByteArray;
import org.bouncycastle.cms.CMSSignedData;
import org.bouncycastle.cms.SignerId;
import org.bouncycastle.cms.SignerInformation;
import org.bouncycastle.cms.jcajce.JcaSimpleSignerInfoVerifierBuilder;
import org.bouncycastle.jce.provider.BouncyCastleProvider;
import org.bouncycastle.util.Store;

public class CmsCheck {
    private static final int BAD_ARGUMENTS = 2;

    public static void main(String[] args) {
        if (args.length < 1)
            usage("no subcommand");
        Security.addProvider(new BouncyCastleProvider());
        List<String> rest = new ArrayList<>(List.of(args).subList(1, args.length));
        List<X509CertificateHolder> extra = new ArrayList<>();
        if (!rest.isEmpty() && rest.get(0).equals("--certs")) {
            if (rest.size() < 2)
                usage("--certs needs a file");
            extra = readCertificates(rest.get(1));
            rest = rest.subList(2, rest.size());
        }
        int status;
        switch (args[0]) {
            case "verify":
                if (rest.size() < 1 || rest.size() > 2)
                    usage("verify takes SIG [CONTENT]");
                status = verify(rest.get(0), rest.size() == 2 ? rest.get(1) : null, extra, "");
                break;
            case "verify-batch":
                if (rest.size() != 1)
                    usage("verify-batch takes LIST");
                status = verifyBatch(rest.get(0), extra);
                break;
            default:
                usage("unknown subcommand " + args[0]);
                return;
        }
        System.exit(status);
    }

    private static void usage(String why) {
        System.err.println("CmsCheck: " + why);
        System.err.println("usage: CmsCheck verify [--certs PEM] SIG [CONTENT]");
        System.err.println("       CmsCheck verify-batch [--certs PEM] LIST");
        System.exit(BAD_ARGUMENTS);
    }

    private static byte[] read(String path) {
        try {
            return Files.readAllBytes(Paths.get(path));
        } catch (Exception e) {
            System.err.println("CmsCheck: cannot read " + path + ": " + e.getMessage());
            System.exit(BAD_ARGUMENTS);
            return null;
        }
    }

    private static List<X509CertificateHolder> readCertificates(String path) {
        List<X509CertificateHolder> out = new ArrayList<>();
        try (InputStream in = new FileInputStream(path)) {
            CertificateFactory factory = CertificateFactory.getInstance("X.509");
            for (Certificate c : factory.generateCertificates(in))
                out.add(new JcaX509CertificateHolder((X509Certificate) c));
        } catch (Exception e) {
            System.err.println("CmsCheck: cannot read certificates " + path + ": " + e.getMessage());
            System.exit(BAD_ARGUMENTS);
        }
        return out;
    }

    private static int verifyBatch(String list, List<X509CertificateHolder> extra) {
        int status = 0;
        String text = new String(read(list), StandardCharsets.UTF_8);
        for (String line : text.split("\n")) {
            if (line.isEmpty())
                continue;
            String[] parts = line.split("\t");
            int one = verify(parts[0], parts.length > 1 ? parts[1] : null, extra, parts[0] + " ");
            status = Math.max(status, one);
        }
        return status;
    }

    @SuppressWarnings("unchecked")
    private static X509CertificateHolder certificateOf(SignerId sid, Store<X509CertificateHolder> set,
                                                      List<X509CertificateHolder> extra) {
        Collection<X509CertificateHolder> matches = set.getMatches(sid);
        if (!matches.isEmpty())
            return matches.iterator().next();
        for (X509CertificateHolder c : extra)
            if (sid.match(c))
                return c;
        return null;
    }

    private static int verify(String sigPath, String contentPath, List<X509CertificateHolder> extra,
                              String prefix) {
        CMSSignedData data;
        try {
            byte[] sig = read(sigPath);
            data = contentPath == null ? new CMSSignedData(sig)
                                       : new CMSSignedData(new CMSProcessableByteArray(read(contentPath)), sig);
        } catch (Exception e) {
            System.out.println(prefix + "not a CMS signature: " + e.getMessage());
            return BAD_ARGUMENTS;
        }
        @SuppressWarnings("unchecked")
        Store<X509CertificateHolder> set = data.getCertificates();
        int index = 0;
        int failures = 0;
        for (SignerInformation signer : data.getSignerInfos().getSigners()) {
            X509CertificateHolder cert = certificateOf(signer.getSID(), set, extra);
            String verdict;
            if (cert == null) {
                verdict = "FAIL no certificate";
            } else {
                try {
                    boolean ok = signer.verify(new JcaSimpleSignerInfoVerifierBuilder().setProvider("BC").build(cert));
                    verdict = ok ? "OK" : "FAIL signature does not verify";
                } catch (Exception e) {
                    verdict = "FAIL " + e.getClass().getSimpleName() + ": " + e.getMessage();
                }
            }
            if (!verdict.equals("OK"))
                ++failures;
            System.out.println(prefix + "signer " + index + " " + (cert == null ? "?" : cert.getSubject()) + ": "
                               + verdict);
            ++index;
        }
        if (index == 0)
            System.out.println(prefix + "no signer");
        return failures == 0 && index > 0 ? 0 : 1;
    }
}
