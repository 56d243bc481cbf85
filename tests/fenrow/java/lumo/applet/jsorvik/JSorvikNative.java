package lumo.applet.jsorvik;

import lumo.applet.JNIException;
import lumo.applet.JNINotInitialized;

/** The native methods of libfenrow. */
public class JSorvikNative {
    public native void Initialize(String directory) throws JNIException, JNINotInitialized;
    public native void UnInitialize() throws JNIException, JNINotInitialized;
    public native void InitializeLibrary(String directory) throws JNIException, JNINotInitialized;
    public native void FinalizeLibraryLibrary() throws JNIException, JNINotInitialized;
    public native String GetAbout() throws JNIException, JNINotInitialized;
    public native String CertificateLoadWindowsStore(boolean card) throws JNIException, JNINotInitialized;
    public native String CertificateLoadPkcs11Store() throws JNIException, JNINotInitialized;
    public native String CertificateLoadPkcs12Store(String data, String password)
            throws JNIException, JNINotInitialized;
    public native String SignCms(String t1, String t2) throws JNIException, JNINotInitialized;
    public native String SignCmsDetached(String t1, String t2) throws JNIException, JNINotInitialized;
    public native String CoSignCms(String t1, String t2) throws JNIException, JNINotInitialized;
    public native String CoSignCmsDetached(String t1, String t2, String t3) throws JNIException, JNINotInitialized;
    public native String SignCades(String t1, String t2, int n) throws JNIException, JNINotInitialized;
    public native String SignCadesDetached(String t1, String t2, int n) throws JNIException, JNINotInitialized;
    public native String CoSignCades(String t1, String t2, int n) throws JNIException, JNINotInitialized;
    public native String CoSignCadesDetached(String t1, String t2, String t3, int n)
            throws JNIException, JNINotInitialized;
    public native String SignPades(String t1, String t2, int option, Object parameters)
            throws JNIException, JNINotInitialized;
    public native String[] CAdESGetTimeStampSN(String cades) throws JNIException, JNINotInitialized;
    public native String[] PAdESGetTimeStampSN(String pdf) throws JNIException, JNINotInitialized;
}
