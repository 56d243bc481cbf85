package lumo.applet;

/** A failure the bridge reports: its 32-bit code as a positive long. */
public class JNIException extends Exception {
    public final long code;

    public JNIException(long code, String message) {
        super(message);
        this.code = code;
    }
}
