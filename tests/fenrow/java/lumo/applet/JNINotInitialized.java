package lumo.applet;

/** The bridge was used before its library was bound. */
public class JNINotInitialized extends Exception {
    public final long code;

    public JNINotInitialized(long code, String message) {
        super(message);
        this.code = code;
    }
}
