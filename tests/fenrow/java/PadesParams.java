/** The PAdES parameter object as the applet fills it. */
public class PadesParams {
    public int signatureType;
    public int signaturePage;
    public float posX, posY, width, height;
    public String pdfSignLocation = "";
    public String pdfSignerName = "";
    public String pdfSignReason = "";
    public String description = "";
    public String signatureImageB64 = "";
    public String backgroundImageB64 = "";
}
